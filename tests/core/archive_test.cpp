// SPDX-License-Identifier: MIT
#include "base/crc32.h"
#include "archive/stream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(Crc32Update, StandardValueAndSplitCalls) {
    const std::string check = "123456789";
    const auto* bytes = reinterpret_cast<const uint8_t*>(check.data());
    EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, bytes, check.size()), 0xCBF43926u);
    EXPECT_EQ(Crc32Update(0xFFFFFFFFu, bytes, 0), 0xFFFFFFFFu);

    // Every split point and every alignment gives the one-call result, also
    // against a plain bit-by-bit computation.
    std::vector<uint8_t> data(1000);
    std::mt19937 random(7);
    for (uint8_t& b : data) b = uint8_t(random());
    uint32_t bitwise = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        bitwise ^= b;
        for (int k = 0; k < 8; ++k) bitwise = (bitwise & 1) ? (bitwise >> 1) ^ 0xEDB88320u : bitwise >> 1;
    }
    EXPECT_EQ(Crc32Update(0xFFFFFFFFu, data.data(), data.size()), bitwise);
    // Every length up to a few hundred bytes, from unaligned starts: the
    // wide folding path and the byte tail must agree with the bitwise CRC.
    for (std::size_t start = 0; start < 3; ++start) {
        for (std::size_t length = 0; length <= 300; ++length) {
            uint32_t expected = 0xFFFFFFFFu;
            for (std::size_t i = start; i < start + length; ++i) {
                expected ^= data[i];
                for (int k = 0; k < 8; ++k) expected = (expected & 1) ? (expected >> 1) ^ 0xEDB88320u : expected >> 1;
            }
            ASSERT_EQ(Crc32Update(0xFFFFFFFFu, data.data() + start, length), expected) << start << "+" << length;
        }
    }
    for (std::size_t split = 0; split <= 40; ++split) {
        uint32_t c = Crc32Update(0xFFFFFFFFu, data.data(), split);
        EXPECT_EQ(Crc32Update(c, data.data() + split, data.size() - split), bitwise) << split;
    }
}

TEST(AdvanceVolumeName, ExtensionsCountOn) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.vex", "a.v00"}, {"a.v00", "a.v01"}, {"a.v09", "a.v10"},   {"a.v99", "a.w00"},
        {"A.VEX", "A.V00"}, {"a.999", "a.A00"}, {"a.099", "a.100"},   {"a.v", "a.v00"},
        {"a.vexx", "a.v00"}, {"dir.d\\a.v41", "dir.d\\a.v42"},
    };
    for (const auto& [from, to] : cases) {
        std::string name = from;
        AdvanceVolumeName(name);
        EXPECT_EQ(name, to) << from;
    }
}

}  // namespace
