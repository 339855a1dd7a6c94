// Extract and test: the header loop, the decision for each file, its data
// and its verdict.
#include "driver/extract.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <thread>
#include <utility>

#include "archive/archive.h"
#include "archive/hostfs.h"
#include "archive/pipe.h"
#include "archive/safefs.h"
#include "archive/stream.h"
#include "base/fatal.h"
#include "base/platform.h"
#include "base/text.h"
#include "driver/driver.h"
#include "driver/entry.h"
#include "driver/names.h"
#include "driver/prefetch.h"
#include "unpack/decode.h"

namespace {

bool IsDirectoryEntry(const FileEntryHeader& h) { return h.hostSystem == 0 && (h.fileAttributes & 0x10); }

// The stored name as a path below the destination: drive prefixes and
// leading separators are dropped; a ".." component makes it unusable.
std::string RelativeStoredName(const std::string& name, bool& unsafe) {
    std::size_t start = 0;
    for (;;) {
        if (name.size() >= start + 2 && name[start + 1] == ':' &&
            ((name[start] >= 'a' && name[start] <= 'z') || (name[start] >= 'A' && name[start] <= 'Z')))
            start += 2;
        else if (start < name.size() && name[start] == '\\')
            start += 1;
        else
            break;
    }
    std::string relative = name.substr(start);
    std::size_t pos = 0;
    while (pos <= relative.size()) {
        std::size_t end = relative.find('\\', pos);
        if (end == std::string::npos) end = relative.size();
        if (relative.compare(pos, end - pos, "..") == 0) unsafe = true;
        pos = end + 1;
    }
    return relative;
}

void BuildTargetName(Run& run) {
    ExtractState& extract = run.extract;
    const std::string& fileName = run.archive.fileName;
    // A stored name with a ".." component is refused for e as well, although
    // e would only use its name part: such a name is never trusted.
    extract.targetUnsafe = false;
    std::string relative = RelativeStoredName(fileName, extract.targetUnsafe);
    if (run.args.commandLetter == 'E') relative = fileName.substr(BaseName(fileName));
    bool namePartUnsafe = false;
    extract.targetRelative = RelativeStoredName(relative, namePartUnsafe);
    extract.targetName = run.args.destinationPath + extract.targetRelative;
    extract.targetUnsafe = extract.targetUnsafe || namePartUnsafe;
    extract.targetTyped = false;
}

void AnnounceCreated(const Run& run, std::string_view path) {
    ConsolePrint(*run.platform, "\n Creating    %s", DisplayField(path, 55).c_str());
}

// The destination as typed (links in it followed), its missing levels made
// and announced; held once, then every target of the run is made below it.
int DestinationDirectory(Run& run) {
    HeldDirectory& held = run.extract.destination;
    if (held.descriptor < 0) {
        const std::string& typed = run.args.destinationPath;
        HoldDirectory(held, HostPath(typed), true,
                      [&](std::size_t length) { AnnounceCreated(run, std::string_view(typed).substr(0, length)); });
    }
    return held.descriptor;
}

// The directory that holds the current target, reached from the destination
// one component at a time, made where missing, never through a link; -1 when
// it cannot be had. `leaf` receives the target's last component.
int TargetDirectory(Run& run, std::string& leaf) {
    const ExtractState& extract = run.extract;
    std::string host = HostPath(extract.targetRelative);
    while (host.size() > 1 && host.back() == '/') host.pop_back();  // "dir\\" names dir
    std::string_view directory, name;
    SplitLastComponent(host, directory, name);
    leaf = std::string(name);
    int base = DestinationDirectory(run);
    if (base < 0) return -1;
    return OpenDirectoryBelow(base, directory, true, [&](std::size_t length) {
        AnnounceCreated(run, run.args.destinationPath + extract.targetRelative.substr(0, length));
    });
}

// A Rename answer is a path as typed: links in its directory part are
// followed, like the typed destination; its last component is replaced as a
// name.
int TypedTargetDirectory(const std::string& typed, std::string& leaf) {
    std::string host = HostPath(typed);
    std::string_view directory, name;
    SplitLastComponent(host, directory, name);
    leaf = std::string(name);
    HeldDirectory held;
    HoldDirectory(held, directory, false);
    return held.descriptor;
}

// A target that cannot be made is an error of the run: counted, so the
// summary never reads "All OK" after it. `systemError` is the system's
// reason, 0 when the name itself is refused.
void ReportCannotCreate(Run& run, int systemError = 0) {
    std::string shown = DisplayPath(run.extract.targetName);
    ConsolePrint(*run.platform, "\n Cannot create %s", shown.c_str());
    if (systemError && run.platform->reportReason) run.platform->reportReason("create", shown.c_str(), systemError);
    run.exitCode = 1;
    run.extract.errorCount += 1;
    run.extract.extractCurrent = 0;
}

void ProcessDirectoryEntry(Run& run) {
    const Platform& platform = *run.platform;
    const ExtractState& extract = run.extract;
    const std::string& fileName = run.archive.fileName;
    if (run.args.commandLetter == 'E') return;
    if (extract.skipping) {
        ConsolePrint(platform, "\n Skipping    %s Ok", DisplayField(fileName, 55).c_str());
    } else if (run.args.commandLetter == 'T') {
        ConsolePrint(platform, "\n Testing     %s Ok", DisplayField(fileName, 55).c_str());
    } else if (extract.targetUnsafe) {
        ReportCannotCreate(run);
    } else {
        std::string leaf;
        HeldDirectory parent;
        parent.descriptor = TargetDirectory(run, leaf);
        bool created = false;
        if (parent.descriptor < 0 || !MakeDirectoryAt(parent.descriptor, leaf, created))
            ReportCannotCreate(run, errno);
        else if (created)
            ConsolePrint(platform, "\n Creating    %s", DisplayField(fileName, 55).c_str());
        ReleaseDirectory(parent);
    }
}

// Decoding ahead went wrong for this file, or its unnamed file cannot be
// named where the target goes: this file and every later one are done here,
// as one thread does them; whatever was done ahead is dropped.
void GiveUpPrefetch(Run& run, std::shared_ptr<PrefetchJob>& job) {
    job.reset();
    StopPrefetch(*run.prefetcher);
    run.prefetcher = nullptr;
}

// The current file as decoded ahead, or nullptr.
std::shared_ptr<PrefetchJob> TakeJob(Run& run) {
    std::shared_ptr<PrefetchJob> job = TakePrefetched(*run.prefetcher, run.archive, run.workArea);
    if (job && job->failed) GiveUpPrefetch(run, job);
    return job;
}

// The target's file, unnamed, in the target's directory: an existing target
// stays untouched until the data is complete, and is then replaced by name.
// A file decoded ahead into an unnamed file, its data complete, takes the
// target's name at once when nothing has it (the link is then the one look
// at the name); otherwise the target is made as for any file (questions,
// refusals) and its file then gives way to the job's.
void OpenOutputFile(Run& run, std::shared_ptr<PrefetchJob>& job) {
    ExtractState& extract = run.extract;
    const OverwriteFlags& overwriteFlags = run.overwrite;
    if (extract.targetUnsafe) {
        ReportCannotCreate(run);
        return;
    }
    std::string leaf;
    HeldDirectory directory;
    directory.descriptor = TargetDirectory(run, leaf);
    if (directory.descriptor < 0) {
        ReportCannotCreate(run, errno);
        return;
    }
    if (job && job->output == JobOutput::File) {
        switch (NameUnnamedFile(directory.descriptor, leaf, job->file, extract.links)) {
            case EarlyName::Named:
                if (!AdoptNamedTarget(directory.descriptor, leaf, std::exchange(job->file, -1), run.output.target))
                    ReportCannotCreate(run, errno);
                return;
            case EarlyName::CrossDevice: GiveUpPrefetch(run, job); break;  // a mount below the destination
            case EarlyName::Standing:
            case EarlyName::Failed: break;  // the target is made as one thread makes it, then takes the file
        }
    }
    EntryKind standing = EntryAt(directory.descriptor, leaf);
    if (standing != EntryKind::None && !overwriteFlags.overwriteExisting) {
        if (overwriteFlags.updateExisting)
            CheckUpdate(run, directory.descriptor, leaf);
        else if (overwriteFlags.preserveExisting)
            extract.extractCurrent = 0;
        else
            ConflictQuery(run, directory.descriptor, leaf);
        ReleaseDirectory(directory);
        if (!extract.extractCurrent) return;
        // Walked again: whatever was swapped in while the question waited is
        // met as it is now.
        directory.descriptor =
            extract.targetTyped ? TypedTargetDirectory(extract.targetName, leaf) : TargetDirectory(run, leaf);
        if (directory.descriptor < 0) {
            ReportCannotCreate(run, errno);
            return;
        }
        standing = EntryAt(directory.descriptor, leaf);
    }
    // Replacing is allowed from here: by a flag, by the answer, or (a renamed
    // target) without a further question. The target takes the descriptor.
    if (!CreateTarget(directory.descriptor, leaf, run.output.target, standing, extract.links)) {
        ReportCannotCreate(run, errno);
        return;
    }
    // Unnamed files written ahead take room one thread would not use yet: the
    // run never writes while they are held, so a full device fails where it
    // would for one thread. A file that cannot take the job's file is decoded
    // here, after the rest are dropped.
    if (job && job->output == JobOutput::File) {
        if (TakeUnnamedFile(run.output.target, job->file))
            job->file = -1;
        else
            GiveUpPrefetch(run, job);
    }
}

// The data is complete (whatever its verdict): the file takes the target's
// name, dated first when the stored times are wanted.
void CommitOutputFile(Run& run) {
    TargetFile& target = run.output.target;
    if (run.storedTimes) SetDescriptorDosStamp(target.descriptor, run.archive.fileHeader.dosDateTime);
    switch (CommitTarget(target, run.extract.links)) {
        case CommitResult::Committed: break;
        case CommitResult::CloseFailed: AbortRunWithReason(CloseError, 2, errno, run.extract.targetName);
        case CommitResult::RenameFailed: ReportCannotCreate(run, errno); break;
    }
}

void ProcessFileData(Run& run, std::shared_ptr<PrefetchJob> job) {
    ArchiveReader& archive = run.archive;
    OutputSink& output = run.output;
    ExtractState& extract = run.extract;
    const FileEntryHeader& fileHeader = archive.fileHeader;
    if (job) {
        // Decoded ahead: bytes kept in memory go out now, in archive order;
        // those of an unnamed file are in the target already.
        if (fileHeader.packingMethod != '0') extract.decoderUsed = 1;
        output.dataChecksum = 0xFFFFFFFFu;
        output.plainCount = 0;
        if (job->output != JobOutput::Memory || output.discardOutput) {
            output.dataChecksum = job->dataChecksum;
            output.plainCount = job->plainCount;
        } else if (WritePlain(output, job->plain.data(), uint32_t(job->plain.size())) < 0)
            AbortStreamFailure(output);
        archive.packedLeft = 0;
        SeekArchive(archive, archive.nextBlockPos);
    } else {
        int continueSolid = 0;
        if (fileHeader.packingMethod != '0') {
            continueSolid = archive.solid && extract.decoderUsed;
            extract.decoderUsed = 1;
        }
        // A large file decoded here: its CRC-32 and writes run beside the
        // decoder. (Stored data only moves: a second thread would cost more
        // than it saves.)
        constexpr uint32_t kPipedFrom = 1u << 20;
        output.dataChecksum = 0xFFFFFFFFu;
        if (fileHeader.packingMethod != '0' && fileHeader.originalSize >= kPipedFrom && run.writePipe)
            StartPipedFile(*run.writePipe, output);
        UnpackFileData(archive, output, run.workArea, continueSolid);
        if (FinishPipedFile(output) == -1) AbortStreamFailure(output);
    }
    // A file is whole when its checksum, its size and its parts all agree.
    bool whole = ~output.dataChecksum == fileHeader.fileChecksum && output.plainCount == fileHeader.originalSize &&
                 !archive.splitBroken;
    if (whole) {
        ConsolePrint(*run.platform, " Ok");
    } else {
        ConsolePrint(*run.platform, "\n %s : CRC failed", DisplayField(archive.fileName, 15).c_str());
        run.exitCode = 3;
        extract.errorCount += 1;
    }
    if (!output.discardOutput && TargetOpen(output.target)) CommitOutputFile(run);
    output.discardOutput = 0;
}

// The file is not processed: it counts as an error of the run.
void RefuseFile(Run& run, const char* reason) {
    ConsolePrint(*run.platform, "\n %s: %s", DisplayPath(run.archive.fileName).c_str(), reason);
    run.extract.extractCurrent = 0;
    run.extract.errorCount += 1;
    run.exitCode = 1;
}

void ProcessFile(Run& run) {
    const Platform& platform = *run.platform;
    ArchiveReader& archive = run.archive;
    OutputSink& output = run.output;
    ExtractState& extract = run.extract;
    const FileEntryHeader& fileHeader = archive.fileHeader;
    const std::string& fileName = archive.fileName;
    char command = run.args.commandLetter;
    if (!(IsSelected(fileName, run.args.masks, 0) == 1 && !(fileHeader.blockFlags & continuedFromPrevious))) {
        if (!archive.solid) {
            SeekArchive(archive, archive.nextBlockPos);
            return;
        }
        extract.skipping = 1;
    }
    BuildTargetName(run);
    extract.extractCurrent = !extract.skipping;
    if (fileHeader.versionNeeded != 15) RefuseFile(run, "unknown method");
    if (fileHeader.blockFlags & encrypted) {
        if (archive.solid) {
            ConsolePrint(platform, "\n %s: cannot process encrypted file", DisplayPath(fileName).c_str());
            AbortRun(Quiet, 2);
        }
        RefuseFile(run, "cannot process encrypted file");
    }
    if (IsDirectoryEntry(fileHeader)) {
        ProcessDirectoryEntry(run);
        SeekArchive(archive, archive.nextBlockPos);
        return;
    }
    if (command == 'T' && extract.extractCurrent) output.discardOutput = 1;
    std::shared_ptr<PrefetchJob> job;
    if (extract.extractCurrent && run.prefetcher) job = TakeJob(run);
    if ((command == 'X' || command == 'E') && extract.extractCurrent) OpenOutputFile(run, job);
    if (!extract.extractCurrent && archive.solid) {
        extract.extractCurrent = 1;
        output.discardOutput = 1;
        extract.skipping = 1;
    }
    if (!extract.extractCurrent) {
        SeekArchive(archive, archive.nextBlockPos);
        return;
    }
    if (extract.skipping) {
        ConsolePrint(platform, "\n Skipping   %s", DisplayField(fileName, 50).c_str());
    } else {
        extract.filesDone += 1;
        if (command == 'T')
            ConsolePrint(platform, "\n Testing    %s", DisplayField(fileName, 50).c_str());
        else
            ConsolePrint(platform, "\n Extracting %s", DisplayField(extract.targetName, 50).c_str());
    }
    ProcessFileData(run, std::move(job));
}

// The directory `path` as typed (links followed), or when it is still to be
// made the nearest level of it that stands: a directory made below that lies
// on its file system.
bool HoldStandingLevel(HeldDirectory& held, std::string path) {
    for (;;) {
        if (HoldDirectory(held, path, false)) return true;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (path.empty() || path == "/") return false;  // nothing above
        std::string_view above, leaf;
        SplitLastComponent(path, above, leaf);  // "a" lies in "", "/a" in "/"
        path = std::string(above);
    }
}

// Decoding workers: as asked, or one per available core up to 16 (each holds
// a work area of about half a megabyte).
int WorkerCount(int asked) {
    if (asked > 0) return asked;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores > 16 ? 16 : int(cores);
}

// The text of a move to the next volume depends on the command.
void AnnounceVolume(const Run& run, const ArchiveReader& archive) {
    ConsolePrint(*run.platform, run.args.commandLetter == 'T' ? "\n\n Testing archive %s" : "\n\n Extracting from %s",
                 DisplayPath(archive.volumeName).c_str());
}

}  // namespace

void CheckUpdate(Run& run, int directory, const std::string& leaf) {
    std::time_t modified = 0;
    bool known = RegularFileTime(directory, leaf, modified);
    uint32_t existing = known ? DosStamp(modified) : 0;
    uint32_t archived = run.archive.fileHeader.dosDateTime;
    uint16_t existingDate = uint16_t(existing >> 16), existingTime = uint16_t(existing);
    uint16_t archivedDate = uint16_t(archived >> 16), archivedTime = uint16_t(archived);
    bool older = known && (existingDate < archivedDate || (existingDate == archivedDate && existingTime < archivedTime));
    // A target whose time cannot be read is kept: nothing is replaced unasked.
    if (older) {
        ConsolePrint(*run.platform, "\n Existing file was older");
        run.extract.extractCurrent = 1;
    } else {
        ConsolePrint(*run.platform, "\n Existing file was same or newer");
        run.extract.extractCurrent = 0;
    }
}

void ConflictQuery(Run& run, int directory, const std::string& leaf) {
    const Platform& platform = *run.platform;
    ExtractState& extract = run.extract;
    const ConflictQuestion question{extract.targetName, DisplayPath(extract.targetName)};
    ConflictReply reply = platform.askConflict(question);
    switch (reply.answer) {
        case ConflictAnswer::Rename: {
            ConsolePrint(platform, "\n Renaming %s to ", question.shown.c_str());
            // The name left as shown is the file that is there: its shown form
            // may differ from its real name, which stays the target.
            if (reply.newName == question.shown || reply.newName == question.target) {
                ConsolePrint(platform, "%s", question.shown.c_str());
                break;
            }
            // At most 59 bytes, never ending inside a UTF-8 sequence.
            std::string renamed = InternalSeparators(reply.newName.substr(0, Utf8CutLength(reply.newName, 59)));
            extract.targetName = renamed;
            extract.targetTyped = true;
            ConsolePrint(platform, "%s", DisplayPath(renamed).c_str());
            break;
        }
        case ConflictAnswer::Overwrite: break;
        case ConflictAnswer::Skip: extract.extractCurrent = 0; break;
        case ConflictAnswer::Update: CheckUpdate(run, directory, leaf); break;
        case ConflictAnswer::Cancel: EndRun(66);
    }
}

void ExtractCommand(Run& run) {
    const Platform& platform = *run.platform;
    ArchiveReader& archive = run.archive;
    const FileEntryHeader& fileHeader = archive.fileHeader;
    ExtractState& extract = run.extract;
    extract = ExtractState{};
    archive.volumeName = run.args.archiveName;
    archive.volumeOpened = [&run](const ArchiveReader& opened) { AnnounceVolume(run, opened); };
    // Damage the reader reports is an error of the run, never a success.
    archive.damageFound = [&run] {
        run.extract.errorCount += 1;
        run.exitCode = 3;
    };
    // A library run comes with its first volume open.
    if (!archive.archiveStream) archive.archiveStream = OpenArchiveFile(archive.volumeName);
    if (!archive.archiveStream) AbortRunWithReason(OpenError, 2, errno, archive.volumeName);
    RequireArchiveStart(archive);
    BuildLookupTables(run.workArea);
    archive.continuesInNext = 0;
    // Files of an archive that is not solid share no decoder state: they are
    // decoded ahead on worker threads, and everything else stays in order here.
    Prefetcher prefetcher;
    if (!archive.solid && WorkerCount(run.threads) > 1 &&
        StartPrefetch(prefetcher, archive, WorkerCount(run.threads), run.args.masks, run.args.commandLetter != 'T')) {
        run.prefetcher = &prefetcher;
        // Files decoded ahead go to unnamed files on the destination's file
        // system: in the destination, or in the level of it that stands.
        HeldDirectory standing;
        if (run.args.commandLetter != 'T' && HoldStandingLevel(standing, HostPath(run.args.destinationPath)))
            OfferSpoolDirectory(prefetcher, standing.descriptor);
        ReleaseDirectory(standing);
    }
    WritePipe writePipe;
    if (WorkerCount(run.threads) > 1) run.writePipe = &writePipe;
    struct Forget {
        Run& run;
        ~Forget() {
            run.prefetcher = nullptr;
            run.writePipe = nullptr;
            run.output.pipe = nullptr;
        }
    } forget{run};
    if (run.args.commandLetter == 'T') {
        ConsolePrint(platform, "\n Testing archive %s\n", DisplayPath(run.args.archiveName).c_str());
        platform.setExitBehaviour(ExitBehaviour::Keep);
    } else {
        ConsolePrint(platform, "\n Extracting from %s\n", DisplayPath(run.args.archiveName).c_str());
    }
    for (;;) {
        if (run.prefetcher) {
            OfferSpoolDirectory(*run.prefetcher, extract.destination.descriptor);
            PrefetchAhead(*run.prefetcher, archive);
        }
        int got = TakePendingHeader(archive) ? 1 : ReadNextFileHeader(archive);
        if (got == 0 && !archive.continuesInNext) break;
        if (got > 0 && (fileHeader.blockFlags & continuedFromPrevious) && archive.solid) {
            ConsolePrint(platform, "\nSolid archive: first volume required");
            AbortRun(Quiet, 2);
        }
        if (got == 0) {
            SwitchToNextVolume(archive, 0);
            // A next volume without a file header ends the archive there.
            if (fileHeader.blockType != kFileBlock) break;
        }
        archive.splitBroken = false;
        TakeContinuation(archive);
        SeekArchive(archive, FileDataStart(archive));
        extract.extractCurrent = 0;
        run.output.discardOutput = 0;
        extract.skipping = 0;
        ProcessFile(run);
        if (run.entryDone) run.entryDone(run);
    }
    CloseArchive(archive);
    if (extract.filesDone == 0) {
        ConsolePrint(platform, "\n No files");
        run.exitCode = 1;
    } else if (extract.errorCount == 0) {
        ConsolePrint(platform, "\n  All OK");
    } else {
        ConsolePrint(platform, "\n  Total errors: %ld", extract.errorCount);
    }
}
