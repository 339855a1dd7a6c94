// SPDX-License-Identifier: MIT
#include "driver/entry.h"

#include <vector>

#include "archive/stream.h"
#include "base/fatal.h"
#include "output/pipe.h"
#include "unpack/decode.h"

namespace {

int32_t ReadPackedFromArchive(void* context, uint8_t* buffer, uint32_t count) {
    const DataStream& data = *static_cast<DataStream*>(context);
    const int32_t got = ReadPacked(*data.archive, buffer, count);
    if (data.progress) (*data.progress)();
    return got;
}
int32_t WritePlainToOutput(void* context, const uint8_t* buffer, uint32_t count) {
    return WritePlain(*static_cast<DataStream*>(context)->output, buffer, count);
}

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
        int32_t got = ReadPacked(*data.archive, copyBuffer, kCopyBufferSize);
        if (data.progress) (*data.progress)();
        if (got < 0) AbortStreamFailure(data);
        if (got == 0) return;
        if (write && WritePlain(*data.output, copyBuffer, uint32_t(got)) < 0) AbortStreamFailure(data);
    }
}

}  // namespace

void UnpackFileData(ArchiveReader& archive, OutputSink& output, WorkArea* workArea, int continueSolid,
                    const std::function<void()>* progress) {
    DataStream data{&archive, &output, progress};
    StartPlainData(output);
    archive.packedLeft = FileDataSize(archive);
    // A file going on in the next volume waits there for its writes so far.
    archive.mayLeaveVolume = [&output] { return DrainPipe(output) == 0; };
    if (archive.fileHeader.packingMethod == '0') {
        PumpPackedData(data, true);
    } else {
        PackedStream stream{ReadPackedFromArchive, WritePlainToOutput, &data};
        if (DecodeFile(workArea, stream, continueSolid, int64_t(archive.fileHeader.originalSize)) < 0)
            AbortStreamFailure(data);
        // A damaged stream may stop before its end: the header loop goes on
        // at the next block all the same.
        PumpPackedData(data, false);
    }
    archive.mayLeaveVolume = nullptr;
    // Whatever the data held, the next header is read at the next block.
    SeekArchive(archive, archive.nextBlockPos);
}

void AbortStreamFailure(DataStream& data) {
    data.archive->mayLeaveVolume = nullptr;
    if (FinishPipedFile(*data.output) == -1 || !data.archive->readFailed)
        AbortRunWithReason(WriteError, data.output->systemError);
    AbortRunWithReason(ReadError, data.archive->readError);
}
