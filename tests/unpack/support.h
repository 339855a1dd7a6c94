// SPDX-License-Identifier: MIT
// Test helpers: in-memory packed streams and a most-significant-bit-first bit writer.
#pragma once

#include <cstdint>
#include <vector>

#include "internal.h"

struct MemoryStream {
    std::vector<uint8_t> packed;
    size_t readPos = 0;
    std::vector<uint8_t> plain;
    int readCalls = 0;
    int writeCalls = 0;
    bool failRead = false;
    bool failWrite = false;
};

inline int32_t MemoryRead(void* context, uint8_t* buffer, uint32_t count) {
    auto* s = static_cast<MemoryStream*>(context);
    ++s->readCalls;
    if (s->failRead) return -1;
    const size_t left = s->packed.size() - s->readPos;
    const size_t n = count < left ? count : left;
    for (size_t i = 0; i < n; ++i) buffer[i] = s->packed[s->readPos + i];
    s->readPos += n;
    return static_cast<int32_t>(n);
}

inline int32_t MemoryWrite(void* context, const uint8_t* buffer, uint32_t count) {
    auto* s = static_cast<MemoryStream*>(context);
    ++s->writeCalls;
    if (s->failWrite) return -1;
    s->plain.insert(s->plain.end(), buffer, buffer + count);
    return static_cast<int32_t>(count);
}

inline PackedStream StreamOf(MemoryStream& s) { return PackedStream{MemoryRead, MemoryWrite, &s}; }

// A WorkArea with its tables built, released at the end of the scope.
struct WorkAreaHolder {
    WorkArea* work;
    WorkAreaHolder() : work(AllocateWorkArea()) {
        BuildLookupTables(work);
    }
    ~WorkAreaHolder() { ReleaseWorkArea(work); }
    WorkAreaHolder(const WorkAreaHolder&) = delete;
    WorkAreaHolder& operator=(const WorkAreaHolder&) = delete;
};

struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 8;  // bits used in the last byte
    void Bits(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> used);
            ++used;
        }
    }
    // The code of symbol s, taken from the code list.
    void Symbol(int code, int s) {
        const uint16_t w = codeLists[code][s];
        const int length = w & 15;
        Bits(w >> (16 - length), length);
    }
};
