// SPDX-License-Identifier: MIT
// The l and v listings: one entry per selected file header of one volume.
#include "driver/list.h"

#include "archive/archive.h"
#include "base/dostime.h"
#include "base/fatal.h"
#include "base/platform.h"
#include "base/text.h"
#include "driver/driver.h"
#include "driver/names.h"

#include <cerrno>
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

void PrintEntry(const Run& run, const ArchiveReader& archive, const Command& command) {
    if (run.settings.quiet) return;
    const Platform& platform = *run.platform;
    const FileEntryHeader& h = archive.fileHeader;
    const std::string& fileName = archive.fileName;
    ConsolePrint(platform, "\n%c", (h.blockFlags & encrypted) ? '*' : ' ');
    if (command.verbose) {
        ConsolePrint(platform, "%-s", DisplayPath(fileName).c_str());
        ConsolePrint(platform, "\n%12s ", "");
    } else {
        // "%-12s" in columns; the name part is cut from the stored name, whose
        // offsets the escapes of the shown form do not keep.
        ConsolePrint(platform, "%s", DisplayField(std::string_view(fileName).substr(BaseName(fileName)), 12).c_str());
    }
    ConsolePrint(platform, " %8lu %8lu ", (unsigned long)h.originalSize, (unsigned long)h.compressedSize);
    if (h.blockFlags & (continuedFromPrevious | continuedInNext))
        ConsolePrint(platform, " Split");
    else
        ConsolePrint(platform, " %3d%% ", PercentRatio(h.compressedSize, h.originalSize));
    const DosTime stamp = SplitDosStamp(h.dosDateTime);
    ConsolePrint(platform, " %02d-%02d-%02d %02d:%02d ", stamp.day, stamp.month, stamp.year % 100, stamp.hour,
                 stamp.minute);
    if (h.hostSystem == 0) {
        uint32_t a = h.fileAttributes;
        ConsolePrint(platform, "%c%c%c%c%c", (a & 0x10) ? 'D' : '.', (a & 0x01) ? 'R' : '.', (a & 0x02) ? 'H' : '.',
                     (a & 0x04) ? 'S' : '.', (a & 0x20) ? 'A' : '.');
    } else {
        ConsolePrint(platform, "     ");
    }
    ConsolePrint(platform, " %8.8lX  m%d  %d.%d", (unsigned long)h.fileChecksum, h.packingMethod - '0', h.versionNeeded / 10,
                 h.versionNeeded % 10);
}

void PrintRule(const Run& run) { Chatter(run, "%s", std::string(77, '-').c_str()); }

}  // namespace

void ListCommand(Run& run) {
    const Platform& platform = *run.platform;
    ArchiveReader& archive = run.archive;
    const Arguments& args = run.args;
    const FileEntryHeader& fileHeader = archive.fileHeader;
    archive.volumeName = args.archiveName;
    archive.archiveStream = OpenArchiveFile(args.archiveName);
    if (!archive.archiveStream) AbortRunWithReason(OpenError, errno, args.archiveName);
    RequireArchiveStart(archive);
    bool isMulti = archive.volumeHeader.archiveFlags & multiVolume;
    if (run.reporter) run.reporter->Volume(archive.volumeName);
    Chatter(run, "\n ");
    if (archive.solid) Chatter(run, "Solid ");
    if (isMulti)
        Chatter(run, "%colume ", archive.solid ? 'v' : 'V');
    else
        Chatter(run, "%crchive ", archive.solid ? 'a' : 'A');
    Chatter(run, "%s\n", DisplayPath(args.archiveName).c_str());
    if (run.command->verbose)
        Chatter(run, "\n Pathname/Comment\n%12.12s", "");
    else
        Chatter(run, "\n Name       ");
    Chatter(run, "      Size   Packed  Ratio   Date   Time  Attr   CRC-32  Meth Ver\n");
    PrintRule(run);
    Run::Listed& totals = run.listed;
    while (ReadNextFileHeader(archive) > 0) {
        StopIfAsked(platform);
        if (IsTaken(archive.fileName, args.masks, run.settings.excludes, 1)) {
            PrintEntry(run, archive, *run.command);
            if (run.reporter) run.reporter->Entry({fileHeader, archive.fileName, archive.storedName});
            if (fileHeader.blockFlags & continuedFromPrevious) {
                totals.packed += fileHeader.compressedSize;
            } else {
                totals.files += 1;
                totals.size += fileHeader.originalSize;
                totals.packed += fileHeader.compressedSize;
            }
        }
        SeekArchive(archive, archive.nextBlockPos);
    }
    Chatter(run, "\n");
    PrintRule(run);
    ConsolePrint(platform, "\n%5ld %16lld %8lld %4d%%\n", totals.files, totals.size, totals.packed,
                 PercentRatio(totals.packed, totals.size));
    CloseArchive(archive);
}
