// Packed bytes of the current file as one stream across volumes, and the
// checked output with its running CRC-32.
#include "archive/stream.h"

#include "archive/crc32.h"
#include "archive/pipe.h"
#include "base/fatal.h"

#include <cerrno>
#include <vector>

#include <unistd.h>

int32_t ReadPacked(DataStream& data, uint8_t* buffer, uint32_t count) {
    ArchiveReader& archive = *data.archive;
    uint32_t total = 0;
    if (count == 0) return 0;
    for (;;) {
        uint32_t n = count < archive.packedLeft ? count : archive.packedLeft;
        if (n > 0) {
            std::size_t got = archive.archiveStream->Read(buffer + total, n);
            if (got < n && archive.archiveStream->Failed()) {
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
        // A write that failed before this point ends the file first.
        if (DrainPipe(*data.output) == -1) return -1;
        SwitchToNextVolume(archive, 1);
        if (count == 0) return int32_t(total);
    }
}

int32_t WritePlain(OutputSink& output, const uint8_t* buffer, uint32_t count) {
    if (output.pipe) return PipeWrite(output, buffer, count);
    if (!output.discardOutput && count > 0) {
        if (output.deliver) {
            if (!output.deliver(buffer, count)) return -1;
        } else if (!WriteTarget(output.target, buffer, count)) {
            // Written at once: a full device fails here, as a write error.
            output.systemError = errno;
            return -1;
        }
    }
    output.plainCount += count;
    output.dataChecksum = Crc32Update(output.dataChecksum, buffer, count);
    return int32_t(count);
}

namespace {
// Stored data moves through a buffer of its own: the decoder window must stay
// as the last compressed file left it for the next file of a solid archive.
// 32 KiB: reads of it go past the stream's buffer straight into it, and it
// stays in the first-level cache between the read, the CRC-32 and the write.
constexpr uint32_t kCopyBufferSize = 32u << 10;

// Reads the rest of the current file's packed data; `write` hands it to the
// output as plain data.
void PumpPackedData(DataStream& data, bool write) {
    std::vector<uint8_t>& buffer = data.output->copyBuffer;
    if (buffer.size() < kCopyBufferSize) buffer.resize(kCopyBufferSize);
    uint8_t* copyBuffer = buffer.data();
    for (;;) {
        int32_t got = ReadPacked(data, copyBuffer, kCopyBufferSize);
        if (got < 0) AbortStreamFailure(*data.output);
        if (got == 0) return;
        if (write && WritePlain(*data.output, copyBuffer, uint32_t(got)) < 0) AbortStreamFailure(*data.output);
    }
}
}  // namespace

void CopyStoredData(DataStream& data) { PumpPackedData(data, true); }

void DrainPackedData(DataStream& data) { PumpPackedData(data, false); }

void AbortStreamFailure(OutputSink& output) {
    FinishPipedFile(output);
    if (output.packedReadFailed) AbortRunWithReason(ReadError, 2, output.systemError);
    AbortRunWithReason(WriteError, 5, output.systemError);
}
