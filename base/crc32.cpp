// SPDX-License-Identifier: MIT
#include "base/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DEVEX_CRC_CLMUL 1
#endif

namespace {

// Sixteen tables: crc32Table[0] is the classic byte table; table k advances
// a byte that sits k positions further on, so sixteen bytes take one step.
constexpr int kSlices = 16;
using SliceTables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr SliceTables BuildCrc32Tables() {
    SliceTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < kSlices; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr SliceTables kCrc32Tables = BuildCrc32Tables();  // built by the compiler

const SliceTables& crc32Table() { return kCrc32Tables; }

inline uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t Crc32Tables(uint32_t crc, const uint8_t* bytes, std::size_t count);

#ifdef DEVEX_CRC_CLMUL
// Carry-less multiplication folds 64 bytes per step, then a Barrett
// reduction brings the 128-bit remainder down to 32 bits. Takes and returns
// the running value like the table version; `count` is a multiple of 16, at
// least 64.
#define DEVEX_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))
DEVEX_CLMUL_TARGET inline __m128i LoadBlock(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
DEVEX_CLMUL_TARGET inline __m128i FoldBlock(__m128i x, __m128i k, __m128i next) {
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

DEVEX_CLMUL_TARGET uint32_t Crc32Fold(uint32_t crc, const uint8_t* bytes, std::size_t count) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
    const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);

    __m128i x1 = _mm_xor_si128(LoadBlock(bytes), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = LoadBlock(bytes + 16), x3 = LoadBlock(bytes + 32), x4 = LoadBlock(bytes + 48);
    bytes += 64;
    count -= 64;
    while (count >= 64) {
        x1 = FoldBlock(x1, k1k2, LoadBlock(bytes));
        x2 = FoldBlock(x2, k1k2, LoadBlock(bytes + 16));
        x3 = FoldBlock(x3, k1k2, LoadBlock(bytes + 32));
        x4 = FoldBlock(x4, k1k2, LoadBlock(bytes + 48));
        bytes += 64;
        count -= 64;
    }
    x1 = FoldBlock(x1, k3k4, x2);
    x1 = FoldBlock(x1, k3k4, x3);
    x1 = FoldBlock(x1, k3k4, x4);
    while (count >= 16) {
        x1 = FoldBlock(x1, k3k4, LoadBlock(bytes));
        bytes += 16;
        count -= 16;
    }
    // 128 bits to 64.
    __m128i t = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask32);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k5, 0x00), t);
    // Barrett reduction to 32 bits.
    t = _mm_and_si128(x1, mask32);
    t = _mm_clmulepi64_si128(t, poly, 0x10);
    t = _mm_and_si128(t, mask32);
    t = _mm_clmulepi64_si128(t, poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return uint32_t(_mm_extract_epi32(x1, 1));
}

bool HaveClmul() {
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}
#endif

}  // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, std::size_t count) {
#ifdef DEVEX_CRC_CLMUL
    if (count >= 64 && HaveClmul()) {
        std::size_t folded = count & ~std::size_t(15);
        crc = Crc32Fold(crc, bytes, folded);
        bytes += folded;
        count -= folded;
    }
#endif
    return Crc32Tables(crc, bytes, count);
}

namespace {

uint32_t Crc32Tables(uint32_t crc, const uint8_t* bytes, std::size_t count) {
    const SliceTables& t = crc32Table();
    uint32_t c = crc;
    while (count >= 16) {
        uint32_t w0 = LoadLe32(bytes) ^ c;
        uint32_t w1 = LoadLe32(bytes + 4);
        uint32_t w2 = LoadLe32(bytes + 8);
        uint32_t w3 = LoadLe32(bytes + 12);
        c = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
            t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
            t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
            t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
        bytes += 16;
        count -= 16;
    }
    while (count--) c = (c >> 8) ^ t[0][(c ^ *bytes++) & 0xFF];
    return c;
}

}  // namespace
