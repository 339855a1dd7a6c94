#include "crc32.h"

#include <array>
#include <cstring>

namespace {

// Sixteen tables: crc32Table[0] is the classic byte table; table k advances
// a byte that sits k positions further on, so sixteen bytes take one step.
constexpr int kSlices = 16;
using SliceTables = std::array<std::array<uint32_t, 256>, kSlices>;

SliceTables BuildCrc32Tables() {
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

const SliceTables& crc32Table() {
    static const SliceTables tables = BuildCrc32Tables();  // built on first use
    return tables;
}

inline uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, std::size_t count) {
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
