// The l and v listings: one entry per selected file header of one volume.
#include "list.h"

#include "../archive/archive.h"
#include "../archive/hostfs.h"
#include "driver.h"
#include "names.h"
#include "platform.h"

#include <string>

int PercentRatio(int64_t packed, int64_t unpacked) {
    // The division by 100 first is part of the result (10001 of 20000 is 50%).
    if (packed > 10000) {
        packed /= 100;
        unpacked /= 100;
    }
    if (unpacked == 0) return 0;
    if (packed > unpacked) return 100;
    return int(packed * 100 / unpacked);
}

namespace {

struct ListTotals {
    long files = 0;
    long long unpacked = 0;
    long long packed = 0;
};

void PrintEntry(char command) {
    const FileEntryHeader& h = fileHeader;
    ConsolePrint("\n%c", (h.blockFlags & encrypted) ? '*' : ' ');
    std::string shown = DisplayPath(fileName);
    if (command == 'V') {
        ConsolePrint("%-s", shown.c_str());
        ConsolePrint("\n%12s ", "");
    } else {
        ConsolePrint("%-12s", shown.c_str() + BaseName(fileName));
    }
    ConsolePrint(" %8lu %8lu ", (unsigned long)h.originalSize, (unsigned long)h.compressedSize);
    if (h.blockFlags & (continuedFromPrevious | continuedInNext))
        ConsolePrint(" Split");
    else
        ConsolePrint(" %3d%% ", PercentRatio(h.compressedSize, h.originalSize));
    unsigned date = h.dosDateTime >> 16, time = h.dosDateTime & 0xFFFF;
    ConsolePrint(" %02u-%02u-%02u %02u:%02u ", date & 0x1F, (date >> 5) & 0x0F, ((date >> 9) + 1980) % 100,
                 time >> 11, (time >> 5) & 0x3F);
    if (h.hostSystem == 0) {
        uint32_t a = h.fileAttributes;
        ConsolePrint("%c%c%c%c%c", (a & 0x10) ? 'D' : '.', (a & 0x01) ? 'R' : '.', (a & 0x02) ? 'H' : '.',
                     (a & 0x04) ? 'S' : '.', (a & 0x20) ? 'A' : '.');
    } else {
        ConsolePrint("     ");
    }
    ConsolePrint(" %8.8lX  m%d  %d.%d", (unsigned long)h.fileChecksum, h.packingMethod - '0', h.versionNeeded / 10,
                 h.versionNeeded % 10);
}

void PrintRule() { ConsolePrint("%s", std::string(77, '-').c_str()); }

}  // namespace

void ListCommand() {
    archive.archiveStream = OpenHostFile(driver.archiveName, "rb");
    if (!archive.archiveStream) AbortRun(OpenError, 2);
    RequireArchiveStart();
    bool isMulti = archive.volumeHeader.archiveFlags & multiVolume;
    ConsolePrint("\n ");
    if (archive.solid) ConsolePrint("Solid ");
    if (isMulti)
        ConsolePrint("%colume ", archive.solid ? 'v' : 'V');
    else
        ConsolePrint("%crchive ", archive.solid ? 'a' : 'A');
    ConsolePrint("%s\n", DisplayPath(driver.archiveName).c_str());
    if (driver.commandLetter == 'V')
        ConsolePrint("\n Pathname/Comment\n%12.12s", "");
    else
        ConsolePrint("\n Name       ");
    ConsolePrint("      Size   Packed  Ratio   Date   Time  Attr   CRC-32  Meth Ver\n");
    PrintRule();
    ListTotals totals;
    while (ReadNextFileHeader() > 0) {
        if (IsSelected(1) == 1) {
            PrintEntry(driver.commandLetter);
            if (fileHeader.blockFlags & continuedFromPrevious) {
                totals.packed += fileHeader.compressedSize;
            } else {
                totals.files += 1;
                totals.unpacked += fileHeader.originalSize;
                totals.packed += fileHeader.compressedSize;
            }
        }
        SeekArchive(archive.nextBlockPos);
    }
    ConsolePrint("\n");
    PrintRule();
    ConsolePrint("\n%5ld %16lld %8lld %4d%%\n", totals.files, totals.unpacked, totals.packed,
                 PercentRatio(totals.packed, totals.unpacked));
    std::FILE* stream = archive.archiveStream;
    archive.archiveStream = nullptr;
    CheckedClose(stream);
}
