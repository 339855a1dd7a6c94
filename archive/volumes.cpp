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

void SwitchToNextVolume(ArchiveReader& archive, int showContinuation) {
    const Platform& platform = *archive.platform;
    CloseArchive(archive);
    AdvanceVolumeName(archive.volumeName);
    for (;;) {
        archive.archiveStream =
            archive.openVolume ? archive.openVolume(archive.volumeName) : OpenArchiveFile(archive.volumeName);
        if (archive.archiveStream) break;
        ConsolePrint(platform, "\n Disk with %s required. Continue ? ", DisplayPath(archive.volumeName).c_str());
        int answer = platform.readConsoleChar();
        // The end of standard input can never bring the volume: it counts as no.
        if (answer == 'N' || answer == 'n' || answer < 0) AbortRun(Quiet, 255);
    }
    if (archive.volumeOpened) archive.volumeOpened(archive);
    RequireArchiveStart(archive);
    ReadNextFileHeader(archive);
    if (showContinuation) ConsolePrint(platform, "\n     ...     %s", DisplayField(archive.fileName, 55).c_str());
    archive.continuesInNext = archive.fileHeader.blockFlags & continuedInNext;
    SeekArchive(archive, FileDataStart(archive));
    archive.packedLeft = FileDataSize(archive);
}
