// SPDX-License-Identifier: MIT
// Bit input, symbol decoding and match copies: the decoder's hot path.
#pragma once

#include <cstring>

#include "internal.h"

inline uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Tops the bit buffer up to at least 56 valid bits; a step reads at most
// `maxStepBits`, so one top-up per step is enough.
inline void RefillBits(Decoder& dec) {
    dec.bitBuffer |= LoadBigEndian64(dec.inputNext) >> dec.bitCount;
    dec.inputNext += (63 - dec.bitCount) >> 3;
    dec.bitCount |= 56;
}

// The next 16 bits of the packed stream, the next bit in bit 15.
inline uint16_t PeekBits(const Decoder& dec) { return static_cast<uint16_t>(dec.bitBuffer >> 48); }

inline void SkipBits(Decoder& dec, int n) {
    dec.bitBuffer <<= n;
    dec.bitCount -= n;
}

// Bits consumed from the start of `inputBuffer`.
inline int64_t BufferBitsConsumed(const Decoder& dec) {
    return (dec.inputNext - dec.work->inputBuffer) * 8 - dec.bitCount;
}

// True once more bits have been consumed than ReadPacked delivered: the
// stream is damaged and decoding must stop.
inline bool StreamOverrun(const Decoder& dec) {
    return dec.consumedBefore * 8 + BufferBitsConsumed(dec) > dec.delivered * 8;
}

inline int DecodeSymbol(Decoder& dec, int code) {
    const uint16_t v = PeekBits(dec);
    const unsigned entry = SymbolTable(dec.work, code)[v >> (16 - codeIndexBits[code])];
    SkipBits(dec, static_cast<int>(entry >> 8));
    return static_cast<int>(entry & 0xFF);
}

// Appends `length` bytes from `distance` back (0 means 65536: each byte is
// copied onto its own position of the circular window).
inline void CopyMatch(Decoder& dec, uint16_t distance, uint16_t length) {
    dec.unpackedLeft -= length;
    uint8_t* out = dec.out;
    const uint8_t* src = out - (distance ? distance : windowSize);
    dec.out = out + length;
    if (distance == 0 || distance >= 16) {
        // Whole 16-byte pieces; the source is always 16 or more bytes behind.
        // Most matches are short: the first four pieces go without a test.
        static_assert(matchCopyAhead == 4 * matchCopyPiece && matchCopyPiece == 16);
        std::memcpy(out, src, 16);
        std::memcpy(out + 16, src + 16, 16);
        std::memcpy(out + 32, src + 32, 16);
        std::memcpy(out + 48, src + 48, 16);
        for (unsigned i = matchCopyAhead; i < length; i += matchCopyPiece) std::memcpy(out + i, src + i, 16);
    } else if (distance >= 8) {
        for (unsigned i = 0; i < length; i += 8) std::memcpy(out + i, src + i, 8);
    } else if (distance == 1) {
        std::memset(out, *src, length);
    } else {
        // Distances 2 to 7 repeat a short pattern; any multiple of the
        // distance repeats it too, so after the first bytes the copy can run
        // in 8-byte pieces from a multiple of at least 8.
        unsigned period = distance;
        while (period < 8) period += distance;
        unsigned i = 0;
        for (; i < period && i < length; ++i) out[i] = src[i];
        for (; i < length; i += 8) std::memcpy(out + i, out + i - period, 8);
    }
}
