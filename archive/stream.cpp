// Packed bytes of the current file as one stream across volumes, and the
// checked output with its running CRC-32.
#include "stream.h"

#include "archive.h"
#include "crc32.h"

#include "../driver/driver.h"


OutputState output;

int32_t ReadPacked(uint8_t* buffer, uint32_t count) {
    uint32_t total = 0;
    if (count == 0) return 0;
    for (;;) {
        uint32_t n = count < archive.packedLeft ? count : archive.packedLeft;
        if (n > 0) {
            std::size_t got = std::fread(buffer + total, 1, n, archive.archiveStream);
            if (got < n && std::ferror(archive.archiveStream)) {
                output.packedReadFailed = 1;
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
        SwitchToNextVolume(1);
        if (count == 0) return int32_t(total);
    }
}

int32_t WritePlain(const uint8_t* buffer, uint32_t count) {
    if (!output.discardOutput) {
        // Flushed at once: a full device must fail here, as a write error,
        // not later at the close.
        if (count > 0 && (std::fwrite(buffer, 1, count, output.outputFile) < count || std::fflush(output.outputFile) != 0))
            return -1;
    }
    output.dataChecksum = Crc32Update(output.dataChecksum, buffer, count);
    return int32_t(count);
}

namespace {
// Stored data moves through a buffer of its own: the decoder window must stay
// as the last compressed file left it for the next file of a solid archive.
uint8_t copyBuffer[0x7F00];
}  // namespace

void CopyStoredData() {
    for (;;) {
        int32_t got = ReadPacked(copyBuffer, sizeof copyBuffer);
        if (got < 0) AbortStreamFailure();
        if (got == 0) return;
        if (WritePlain(copyBuffer, uint32_t(got)) < 0) AbortStreamFailure();
    }
}

void DrainPackedData() {
    for (;;) {
        int32_t got = ReadPacked(copyBuffer, sizeof copyBuffer);
        if (got < 0) AbortStreamFailure();
        if (got == 0) return;
    }
}

void AbortStreamFailure() {
    if (output.packedReadFailed) AbortRun(ReadError, 2);
    AbortRun(WriteError, 5);
}

void ResetOutputState() {
    if (output.outputFile) std::fclose(output.outputFile);
    output = OutputState{};
}
