// Extract and test: the header loop, the decision for each file, its data
// and its verdict.
#include "extract.h"

#include <algorithm>

#include "../archive/archive.h"
#include "../archive/hostfs.h"
#include "../archive/stream.h"
#include "../unpack/decode.h"
#include "driver.h"
#include "names.h"
#include "platform.h"

ExtractState extract;

namespace {

int32_t ReadPackedFromArchive(void*, uint8_t* buffer, uint32_t count) { return ReadPacked(buffer, count); }
int32_t WritePlainToOutput(void*, const uint8_t* buffer, uint32_t count) { return WritePlain(buffer, count); }

bool IsDirectoryEntry() { return fileHeader.hostSystem == 0 && (fileHeader.fileAttributes & 0x10); }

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

void BuildTargetName() {
    // A stored name with a ".." component is refused for e as well, although
    // e would only use its name part: such a name is never trusted.
    extract.targetUnsafe = false;
    std::string relative = RelativeStoredName(fileName, extract.targetUnsafe);
    if (driver.commandLetter == 'E') relative = fileName.substr(BaseName(fileName));
    bool namePartUnsafe = false;
    extract.targetName = driver.destinationPath + RelativeStoredName(relative, namePartUnsafe);
    extract.targetUnsafe = extract.targetUnsafe || namePartUnsafe;
}

void CloseArchive() {
    std::FILE* stream = archive.archiveStream;
    archive.archiveStream = nullptr;
    CheckedClose(stream);
}

// A target that cannot be made is an error of the run: counted, so the
// summary never reads "All OK" after it.
void ReportCannotCreate() {
    ConsolePrint("\n Cannot create %s", DisplayPath(extract.targetName).c_str());
    driver.exitCode = 1;
    extract.errorCount += 1;
    extract.extractCurrent = 0;
}

void ProcessDirectoryEntry() {
    if (driver.commandLetter == 'E') return;
    if (extract.skipping) {
        ConsolePrint("\n Skipping    %-55s Ok", DisplayPath(fileName).c_str());
    } else if (driver.commandLetter == 'T') {
        ConsolePrint("\n Testing     %-55s Ok", DisplayPath(fileName).c_str());
    } else if (extract.targetUnsafe) {
        ReportCannotCreate();
    } else {
        MakeParentDirectories(extract.targetName);
        if (MakeDirectory(extract.targetName) == 0) ConsolePrint("\n Creating    %-55s", DisplayPath(fileName).c_str());
    }
}

void OpenOutputFile() {
    if (extract.targetUnsafe) {
        ReportCannotCreate();
        return;
    }
    MakeParentDirectories(extract.targetName);
    bool exists = PathExists(extract.targetName);
    if (exists && !overwriteFlags.overwriteExisting) {
        if (overwriteFlags.updateExisting)
            CheckUpdate(extract.targetName);
        else if (overwriteFlags.preserveExisting)
            extract.extractCurrent = 0;
        else
            ConflictQuery();
        if (!extract.extractCurrent) return;
    }
    // Past this point replacing is allowed: by a flag, by the answer, or (a
    // renamed target) without a further question.
    output.outputFile = CreateHostFile(extract.targetName, PathExists(extract.targetName));
    if (!output.outputFile) ReportCannotCreate();
}

void ProcessFileData() {
    output.dataChecksum = 0xFFFFFFFFu;
    archive.packedLeft = FileDataSize();
    if (fileHeader.packingMethod == '0') {
        CopyStoredData();
    } else {
        int continueSolid = archive.solid && extract.decoderUsed;
        extract.decoderUsed = 1;
        PackedStream stream{ReadPackedFromArchive, WritePlainToOutput, nullptr};
        if (DecodeFile(workArea, stream, continueSolid, int64_t(fileHeader.originalSize)) < 0)
            AbortStreamFailure();
        DrainPackedData();
    }
    // Whatever the data held, the next header is read at the next block.
    SeekArchive(archive.nextBlockPos);
    if (~output.dataChecksum == fileHeader.fileChecksum) {
        ConsolePrint(" Ok");
    } else {
        ConsolePrint("\n %-15s : CRC failed", DisplayPath(fileName).c_str());
        driver.exitCode = 3;
        extract.errorCount += 1;
    }
    if (!output.discardOutput && output.outputFile) {
        std::FILE* file = output.outputFile;
        output.outputFile = nullptr;
        CheckedClose(file);
    }
    output.discardOutput = 0;
}

void ProcessFile() {
    char command = driver.commandLetter;
    if (!(IsSelected(0) == 1 && !(fileHeader.blockFlags & continuedFromPrevious))) {
        if (!archive.solid) {
            SeekArchive(archive.nextBlockPos);
            return;
        }
        extract.skipping = 1;
    }
    BuildTargetName();
    extract.extractCurrent = !extract.skipping;
    if (fileHeader.versionNeeded != 15) {
        ConsolePrint("\n %s: unknown method", DisplayPath(fileName).c_str());
        extract.extractCurrent = 0;
        extract.errorCount += 1;
        driver.exitCode = 1;
    }
    if (fileHeader.blockFlags & encrypted) {
        ConsolePrint("\n %s: cannot process encrypted file", DisplayPath(fileName).c_str());
        if (archive.solid) AbortRun(Quiet, 2);
        extract.extractCurrent = 0;
        extract.errorCount += 1;
        driver.exitCode = 1;
    }
    if (IsDirectoryEntry()) {
        ProcessDirectoryEntry();
        SeekArchive(archive.nextBlockPos);
        return;
    }
    if (command == 'T' && extract.extractCurrent) output.discardOutput = 1;
    if ((command == 'X' || command == 'E') && extract.extractCurrent) OpenOutputFile();
    if (!extract.extractCurrent && archive.solid) {
        extract.extractCurrent = 1;
        output.discardOutput = 1;
        extract.skipping = 1;
    }
    if (!extract.extractCurrent) {
        SeekArchive(archive.nextBlockPos);
        return;
    }
    if (extract.skipping) {
        ConsolePrint("\n Skipping   %-50s", DisplayPath(fileName).c_str());
    } else {
        extract.filesDone += 1;
        if (command == 'T')
            ConsolePrint("\n Testing    %-50s", DisplayPath(fileName).c_str());
        else
            ConsolePrint("\n Extracting %-50s", DisplayPath(extract.targetName).c_str());
    }
    ProcessFileData();
}

}  // namespace

void CheckUpdate(const std::string& path) {
    uint32_t existing = 0;
    bool known = ReadDosStamp(path, existing);
    uint32_t archived = fileHeader.dosDateTime;
    uint16_t existingDate = uint16_t(existing >> 16), existingTime = uint16_t(existing);
    uint16_t archivedDate = uint16_t(archived >> 16), archivedTime = uint16_t(archived);
    bool older = known && (existingDate < archivedDate || (existingDate == archivedDate && existingTime < archivedTime));
    // A target whose time cannot be read is kept: nothing is replaced unasked.
    if (older) {
        ConsolePrint("\n Existing file was older");
        extract.extractCurrent = 1;
    } else {
        ConsolePrint("\n Existing file was same or newer");
        extract.extractCurrent = 0;
    }
}

void ConflictQuery() {
    ConflictReply reply = platform.askConflict(DisplayPath(extract.targetName));
    switch (reply.answer) {
        case ConflictAnswer::Rename: {
            ConsolePrint("\n Renaming %s to ", DisplayPath(extract.targetName).c_str());
            // At most 59 bytes, never ending inside a UTF-8 sequence.
            std::size_t keep = std::min<std::size_t>(reply.newName.size(), 59);
            if (keep < reply.newName.size())
                while (keep > 0 && (uint8_t(reply.newName[keep]) & 0xC0) == 0x80) --keep;
            std::string renamed = reply.newName.substr(0, keep);
            for (char& c : renamed)
                if (c == '/') c = '\\';
            extract.targetName = renamed;
            ConsolePrint("%s", DisplayPath(renamed).c_str());
            break;
        }
        case ConflictAnswer::Overwrite: break;
        case ConflictAnswer::Skip: extract.extractCurrent = 0; break;
        case ConflictAnswer::Update: CheckUpdate(extract.targetName); break;
        case ConflictAnswer::Cancel: EndProcess(66);
    }
}

void ExtractCommand() {
    extract = ExtractState{};
    archive.archiveStream = OpenHostFile(driver.archiveName, "rb");
    if (!archive.archiveStream) AbortRun(OpenError, 2);
    RequireArchiveStart();
    BuildLookupTables(workArea);
    archive.continuesInNext = 0;
    if (driver.commandLetter == 'T') {
        ConsolePrint("\n Testing archive %s\n", DisplayPath(driver.archiveName).c_str());
        platform.setExitBehaviour(ExitBehaviour::Keep);
    } else {
        ConsolePrint("\n Extracting from %s\n", DisplayPath(driver.archiveName).c_str());
    }
    for (;;) {
        int got = ReadNextFileHeader();
        if (got == 0 && !archive.continuesInNext) break;
        if (got > 0 && (fileHeader.blockFlags & continuedFromPrevious) && archive.solid) {
            ConsolePrint("\nSolid archive: first volume required");
            AbortRun(Quiet, 2);
        }
        if (got == 0) {
            SwitchToNextVolume(0);
            // A next volume without a file header ends the archive there.
            if (fileHeader.blockType != kFileBlock) break;
        }
        archive.continuesInNext = fileHeader.blockFlags & continuedInNext;
        SeekArchive(FileDataStart());
        extract.extractCurrent = 0;
        output.discardOutput = 0;
        extract.skipping = 0;
        ProcessFile();
    }
    CloseArchive();
    if (extract.filesDone == 0) {
        ConsolePrint("\n No files");
        driver.exitCode = 1;
    } else if (extract.errorCount == 0) {
        ConsolePrint("\n  All OK");
    } else {
        ConsolePrint("\n  Total errors: %ld", extract.errorCount);
    }
}

void ResetExtractState() { extract = ExtractState{}; }
