// SPDX-License-Identifier: MIT
// Packed bytes of the current file as one stream across volumes.
#include "archive/stream.h"

#include <cerrno>

int32_t ReadPacked(ArchiveReader& archive, uint8_t* buffer, uint32_t count) {
    uint32_t total = 0;
    if (count == 0) return 0;
    for (;;) {
        uint32_t n = count < archive.packedLeft ? count : archive.packedLeft;
        if (n > 0) {
            std::size_t got = archive.archiveStream->Read(buffer + total, n);
            if (got < n && archive.archiveStream->Failed()) {
                archive.readFailed = true;
                archive.readError = errno;
                return -1;
            }
            // The archive ends early: hand over what came and stop; the file's
            // checksum will tell.
            total += uint32_t(got);
            count -= uint32_t(got);
            archive.packedLeft -= uint32_t(got);
            if (got < n) return int32_t(total);
        }
        if (archive.packedLeft != 0) return int32_t(total);
        if (!archive.continuesInNext) return int32_t(total);
        // A write that failed before this point ends the file first.
        if (archive.mayLeaveVolume && !archive.mayLeaveVolume()) return -1;
        SwitchToNextVolume(archive, 1);
        if (count == 0) return int32_t(total);
    }
}
