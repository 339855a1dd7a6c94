// SPDX-License-Identifier: MIT
// Volume names and the move from one volume to the next.
#include "archive/archive.h"
#include "archive/stream.h"
#include "base/fatal.h"
#include "base/platform.h"
#include "base/text.h"

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

void AdvanceVolumeName(std::string& name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {  // the default extension guarantees a dot; be safe anyway
        name += ".v00";
        return;
    }
    std::size_t e1 = dot + 1;
    if (name.size() >= e1 + 3 && IsDigit(name[e1 + 1]) && IsDigit(name[e1 + 2])) {
        for (std::size_t pos = e1 + 2;; --pos) {
            char was = name[pos];
            name[pos] = char(was + 1);
            if (was != '9') break;
            if (pos == e1) {
                name[pos] = 'A';
                break;
            }
            name[pos] = '0';
        }
        return;
    }
    if (name.size() == e1) name += 'v';  // "a." has no first extension character to keep
    name.resize(e1 + 1);
    name += "00";
}

namespace {

std::unique_ptr<ArchiveStream> OpenVolume(ArchiveReader& archive) {
    return archive.openVolume ? archive.openVolume(archive.volumeName) : OpenArchiveFile(archive.volumeName);
}

// Opens the next volume, asking while it is missing. With no person at the
// input, one retry that finds nothing ends the run as a refusal would; in
// the recovery mode a refusal leaves the stream closed instead (false).
bool OpenNextVolume(ArchiveReader& archive) {
    const Platform& platform = *archive.platform;
    for (int retries = 0;; ++retries) {
        archive.archiveStream = OpenVolume(archive);
        if (archive.archiveStream) return true;
        ConsolePrint(platform, "\n Disk with %s required. Continue ? ", DisplayPath(archive.volumeName).c_str());
        bool refused = retries > 0 && platform.personAnswers && !platform.personAnswers();
        if (!refused) {
            int answer = platform.readConsoleChar();
            StopIfAsked(platform);  // a stop asked for while the prompt waited
            // The end of standard input can never bring the volume: it counts as no.
            refused = answer == 'N' || answer == 'n' || answer < 0;
        }
        if (refused && archive.recover) return false;
        if (refused) AbortRun(VolumeRefused);
    }
}

// The recovery mode passes over a volume that is missing or is none of this
// set: reported, counted, and the next one that is there is read instead
// (at most a few names on). False when none is.
constexpr int kVolumesPassedOver = 3;
bool OpenNextVolumeThatIsThere(ArchiveReader& archive) {
    bool opened = OpenNextVolume(archive);
    for (int passed = 0;; ++passed) {
        if (opened && StartVolume(archive)) return true;
        ConsolePrint(*archive.platform, "\n Volume %s %s: passed over", DisplayPath(archive.volumeName).c_str(),
                     opened ? "is none of this set" : "is missing");
        if (archive.damageFound) archive.damageFound();
        archive.volumeLost = true;
        if (archive.archiveStream) archive.archiveStream->Close();
        archive.archiveStream.reset();
        if (passed == kVolumesPassedOver) return false;
        AdvanceVolumeName(archive.volumeName);
        archive.archiveStream = OpenVolume(archive);
        opened = archive.archiveStream != nullptr;
    }
}

// The archive ended before the volume it went on into: a file continuing
// there ends, and no header follows.
void EndContinuation(ArchiveReader& archive, int showContinuation) {
    archive.continuesInNext = 0;
    archive.packedLeft = 0;
    if (showContinuation) {
        archive.splitBroken = true;
        archive.partsLost = true;
    } else {
        archive.fileHeader = FileEntryHeader{};
    }
}

void StandAtData(ArchiveReader& archive) {
    TakeContinuation(archive);
    SeekArchive(archive, FileDataStart(archive));
    archive.packedLeft = FileDataSize(archive);
}

}  // namespace

void SwitchToNextVolume(ArchiveReader& archive, int showContinuation) {
    CloseArchive(archive);
    AdvanceVolumeName(archive.volumeName);
    if (archive.recover) {
        archive.volumeLost = false;
        if (!OpenNextVolumeThatIsThere(archive)) {
            // Nothing more to read: the archive ends here, a file going on
            // into the volumes passed over is lost.
            archive.archiveStream = MemoryArchiveStream({});
            archive.volumeEnded = true;
            EndContinuation(archive, showContinuation);
            return;
        }
        if (archive.volumeOpened) archive.volumeOpened(archive);
    } else {
        OpenNextVolume(archive);
        if (archive.volumeOpened) archive.volumeOpened(archive);
        RequireArchiveStart(archive);
    }
    if (!showContinuation) {
        // Passing over: the header loop decides what the first header is.
        ReadNextFileHeader(archive);
        StandAtData(archive);
        return;
    }
    ArchiveReader::HeaderRecord continued{archive.fileHeader, archive.fileName, archive.storedName,
                                         archive.headerIntact, archive.nextBlockPos};
    int got = ReadNextFileHeader(archive);
    // After a volume passed over, a continuation there is another file's.
    const bool partsLost = archive.recover && archive.volumeLost;
    if (got == 0 || !(archive.fileHeader.blockFlags & continuedFromPrevious) || partsLost) {
        // No continuation: the file's data ends here and it stays the current
        // file for its verdict; a header found is the next file.
        if (got > 0) {
            archive.pending = {archive.fileHeader, archive.fileName, archive.storedName, archive.headerIntact,
                               archive.nextBlockPos};
            archive.pendingHeader = true;
        }
        archive.fileHeader = continued.fileHeader;
        archive.fileName = continued.fileName;
        archive.storedName = continued.storedName;
        archive.headerIntact = continued.headerIntact;
        archive.splitBroken = true;
        archive.partsLost = partsLost;
        archive.continuesInNext = 0;
        archive.packedLeft = 0;
        return;
    }
    ConsolePrint(*archive.platform, "\n     ...     %s", DisplayField(archive.fileName, 55).c_str());
    StandAtData(archive);
}

std::vector<FileIdentity> ProtectedVolumes(const ArchiveReader& archive) {
    std::vector<FileIdentity> volumes = archive.volumesRead;
    if (archive.openVolume) return volumes;  // further volumes are no host files by name
    // Every further volume of the set that is there, as far as the names go
    // on without a gap (a set has at most .v00 to .w00 and a few beyond).
    std::string name = archive.volumeName;
    for (int i = 0; i < 1100; ++i) {
        AdvanceVolumeName(name);
        FileIdentity identity;
        if (!HostFileIdentity(name, identity)) break;
        volumes.push_back(identity);
    }
    return volumes;
}
