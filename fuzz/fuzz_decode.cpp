// SPDX-License-Identifier: MIT
// DecodeFile straight over arbitrary packed bytes: one file or a solid
// sequence of up to four, with bounded sizes, reads delivered in pieces, and
// callbacks that fail on request (decode_input.h). Checks the contract: -1
// exactly when a callback failed, and no more output than the window can hold
// beyond the size asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode_input.h"
#include "unpack/decode.h"

namespace {

struct FuzzStream {
    const DecodeFileInput* file;
    const DecodeInput* input;
    std::size_t delivered;
    int64_t written;
    int readCalls;
    int writeCalls;
    bool callbackFailed;
    uint32_t sum;  // reads every byte handed over, so that a bad buffer shows
};

int32_t FuzzReadPacked(void* context, uint8_t* buffer, uint32_t count) {
    FuzzStream& stream = *static_cast<FuzzStream*>(context);
    if (++stream.readCalls == stream.input->failReadAt) {
        stream.callbackFailed = true;
        return -1;
    }
    std::size_t left = stream.file->packedSize - stream.delivered;
    std::size_t n = count < left ? count : left;
    if (stream.input->chunkLimit != 0 && n > stream.input->chunkLimit) n = stream.input->chunkLimit;
    if (n > 0) std::memcpy(buffer, stream.file->packed + stream.delivered, n);
    stream.delivered += n;
    return int32_t(n);
}

int32_t FuzzWritePlain(void* context, const uint8_t* buffer, uint32_t count) {
    FuzzStream& stream = *static_cast<FuzzStream*>(context);
    if (++stream.writeCalls == stream.input->failWriteAt) {
        stream.callbackFailed = true;
        return -1;
    }
    for (uint32_t i = 0; i < count; ++i) stream.sum = stream.sum * 31 + buffer[i];
    stream.written += count;
    return int32_t(count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const DecodeInput input = ParseDecodeInput(data, size);
    WorkArea* workArea = AllocateWorkArea();
    if (workArea == nullptr) std::abort();
    BuildLookupTables(workArea);
    for (std::size_t i = 0; i < input.files.size(); ++i) {
        const DecodeFileInput& file = input.files[i];
        FuzzStream stream{&file, &input, 0, 0, 0, 0, false, 0};
        PackedStream packed{FuzzReadPacked, FuzzWritePlain, &stream};
        const int result = DecodeFile(workArea, packed, i > 0 ? 1 : 0, file.originalSize);
        if (result != (stream.callbackFailed ? -1 : 0)) std::abort();
        if (stream.written > file.originalSize + 65536) std::abort();
        if (result < 0) break;  // the caller ends the run here
    }
    ReleaseWorkArea(workArea);
    return 0;
}
