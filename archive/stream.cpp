// Packed bytes of the current file as one stream across volumes, and the
// checked output with its running CRC-32.
#include "archive/stream.h"

#include "archive/crc32.h"
#include "base/fatal.h"

#include <cerrno>

int32_t ReadPacked(DataStream& data, uint8_t* buffer, uint32_t count) {
    ArchiveReader& archive = *data.archive;
    uint32_t total = 0;
    if (count == 0) return 0;
    for (;;) {
        uint32_t n = count < archive.packedLeft ? count : archive.packedLeft;
        if (n > 0) {
            std::size_t got = std::fread(buffer + total, 1, n, archive.archiveStream);
            if (archive.streamPos >= 0) archive.streamPos += int64_t(got);
            if (got < n && std::ferror(archive.archiveStream)) {
                data.output->packedReadFailed = 1;
                data.output->systemError = errno;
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
        SwitchToNextVolume(archive, 1);
        if (count == 0) return int32_t(total);
    }
}

int32_t WritePlain(OutputSink& output, const uint8_t* buffer, uint32_t count) {
    if (!output.discardOutput) {
        // Flushed at once: a full device must fail here, as a write error,
        // not later at the close.
        if (count > 0 && (std::fwrite(buffer, 1, count, output.outputFile) < count || std::fflush(output.outputFile) != 0)) {
            output.systemError = errno;
            return -1;
        }
    }
    output.dataChecksum = Crc32Update(output.dataChecksum, buffer, count);
    return int32_t(count);
}

namespace {
// Stored data moves through a buffer of its own: the decoder window must stay
// as the last compressed file left it for the next file of a solid archive.
constexpr uint32_t kCopyBufferSize = 0x7F00;

// Reads the rest of the current file's packed data; `write` hands it to the
// output as plain data.
void PumpPackedData(DataStream& data, bool write) {
    uint8_t copyBuffer[kCopyBufferSize];
    for (;;) {
        int32_t got = ReadPacked(data, copyBuffer, sizeof copyBuffer);
        if (got < 0) AbortStreamFailure(*data.output);
        if (got == 0) return;
        if (write && WritePlain(*data.output, copyBuffer, uint32_t(got)) < 0) AbortStreamFailure(*data.output);
    }
}
}  // namespace

void CopyStoredData(DataStream& data) { PumpPackedData(data, true); }

void DrainPackedData(DataStream& data) { PumpPackedData(data, false); }

void AbortStreamFailure(const OutputSink& output) {
    if (output.packedReadFailed) AbortRunWithReason(ReadError, 2, output.systemError);
    AbortRunWithReason(WriteError, 5, output.systemError);
}
