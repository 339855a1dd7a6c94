#include "crc32.h"

#include <array>
#include <cstring>

namespace {

// Eight tables: crc32Table[0] is the classic byte table; table k advances a
// byte that sits k positions further on, so eight bytes take one step.
using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

SliceTables BuildCrc32Tables() {
    SliceTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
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
    while (count >= 8) {
        uint32_t lo = LoadLe32(bytes) ^ c;
        uint32_t hi = LoadLe32(bytes + 4);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        bytes += 8;
        count -= 8;
    }
    while (count--) c = (c >> 8) ^ t[0][(c ^ *bytes++) & 0xFF];
    return c;
}
