// SPDX-License-Identifier: MIT
// The layout of a fuzz_decode input, shared with the seed generator:
//   byte 0   files in the solid sequence, less one (low 2 bits)
//   byte 1   largest count one ReadPacked call delivers: 0 = all asked, else n * 64
//   byte 2   0xF0-0xFF: ReadPacked fails at its call (n - 0xEF);
//            0xE0-0xEF: WritePlain fails at its call (n - 0xDF); otherwise no failure
//   then per file: originalSize (3 bytes, little-endian, taken modulo maxDecodeSize + 1),
//   for every file but the last a packed length (3 bytes), then that many packed bytes;
//   the last file's packed data is the rest of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint32_t maxDecodeSize = 1u << 20;
inline constexpr std::size_t decodeControlBytes = 3;

struct DecodeFileInput {
    int64_t originalSize;
    const uint8_t* packed;
    std::size_t packedSize;
};

struct DecodeInput {
    unsigned chunkLimit = 0;  // 0: no limit
    int failReadAt = 0;       // 1-based call number, 0: never
    int failWriteAt = 0;
    std::vector<DecodeFileInput> files;
};

inline uint32_t TakeUint24(const uint8_t*& at, const uint8_t* end) {
    uint32_t value = 0;
    for (int shift = 0; shift < 24; shift += 8)
        if (at < end) value |= uint32_t(*at++) << shift;
    return value;
}

inline DecodeInput ParseDecodeInput(const uint8_t* data, std::size_t size) {
    DecodeInput input;
    const uint8_t* end = data + size;
    const uint8_t* at = data;
    const unsigned fileCount = (at < end ? *at++ & 3u : 0u) + 1;
    input.chunkLimit = (at < end ? *at++ : 0u) * 64u;
    const unsigned failure = at < end ? *at++ : 0u;
    if (failure >= 0xF0) input.failReadAt = int(failure - 0xEF);
    else if (failure >= 0xE0) input.failWriteAt = int(failure - 0xDF);
    for (unsigned i = 0; i < fileCount; ++i) {
        DecodeFileInput file;
        file.originalSize = TakeUint24(at, end) % (maxDecodeSize + 1);
        std::size_t packedSize = i + 1 < fileCount ? TakeUint24(at, end) : std::size_t(end - at);
        if (packedSize > std::size_t(end - at)) packedSize = std::size_t(end - at);
        file.packed = at;
        file.packedSize = packedSize;
        at += packedSize;
        input.files.push_back(file);
    }
    return input;
}

// The inverse, for the seed generator.
inline void PutUint24(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 24; shift += 8) out.push_back(uint8_t(value >> shift));
}
