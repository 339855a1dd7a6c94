// SPDX-License-Identifier: MIT
// The x command's run for the library interface.
#include "driver/library.h"

#include "base/fatal.h"
#include "base/text.h"
#include "driver/extract.h"
#include "driver/names.h"
#include "unpack/decode.h"

int RunLibraryExtraction(LibraryExtraction& request, const Platform& platform) {
    Run run;
    run.platform = &platform;
    run.archive.platform = &platform;
    run.overwrite = request.overwrite;
    run.storedTimes = request.storedTimes;
    run.threads = request.threads;
    if (request.entryDone)
        run.entryDone = [&request](const Run& done) {
            request.entryDone(done, IsSelected(done.archive.fileName, done.args.masks, 0) == 1);
        };
    run.args.commandLetter = 'X';
    run.command = FindCommand(run.args.commandLetter);
    run.args.archiveName = request.archiveName;
    std::string destination = InternalSeparators(request.destination);
    if (destination.empty() || destination.back() != '\\') destination += '\\';
    run.args.destinationPath = destination;
    for (const std::string& mask : request.masks) run.args.masks.push_back(InternalSeparators(mask));
    if (run.args.masks.empty()) run.args.masks.push_back("*.*");
    run.archive.archiveStream = std::move(request.firstVolume);
    run.archive.openVolume = std::move(request.openVolume);
    try {
        run.workArea = AllocateWorkArea();
        if (!run.workArea) AbortRun(NoMemory);
        ExtractCommand(run);
    } catch (...) {
        Cleanup(run, closeFiles | releaseWorkArea);
        throw;
    }
    Cleanup(run, closeFiles | releaseWorkArea);
    return run.exitCode;
}
