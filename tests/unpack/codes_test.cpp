// SPDX-License-Identifier: MIT
// The twelve prefix codes and their lookup tables.
#include <gtest/gtest.h>

#include <cstring>

#include "support.h"

namespace {

struct StatedWord {
    int code;
    int symbol;
    uint16_t word;
};

// Code words as the code descriptions state them.
const StatedWord statedWords[] = {
    {ShortCodeA, 0, 0x0001},   {ShortCodeA, 8, 0xFF08},   {ShortCodeB, 8, 0xFC06},
    {ShortCodeC, 1, 0xA004},   {ShortCodeC, 14, 0xB004},  {ShortCodeD, 3, 0xA004},
    {ShortCodeD, 14, 0xB004},  {LengthUnaryCode, 0, 0x8001}, {LengthUnaryCode, 7, 0x0108},
    {LengthUnaryCode, 8, 0x0008},
    {RankCode4, 0, 0x0008},    {RankCode4, 254, 0xFE08},  {RankCode4, 255, 0xFF09},
    {RankCode4, 256, 0xFF89},  {RankCode2, 0, 0x0005},    {RankCode2, 1, 0x0805},
    {RankCode2, 2, 0x1006},    {RankCode2, 6, 0x2006},    {RankCode2, 233, 0xFA0A},
    {RankCode2, 256, 0xFFCA},  {RankCode0, 0, 0x0004},    {RankCode0, 256, 0xFFFC},
};

TEST(CodeTables, StatedCodeWords) {
    for (const StatedWord& stated : statedWords) {
        EXPECT_EQ(codeLists[stated.code][stated.symbol], stated.word)
            << "code " << stated.code << " symbol " << stated.symbol;
    }
}

// Complete prefix codes with the stated number of symbols and a closing zero word.
TEST(CodeTables, EveryCodeIsCompleteAndPrefixFree) {
    for (int code = 0; code < CodeCount; ++code) {
        SCOPED_TRACE(code);
        const uint16_t* list = codeLists[code];
        uint64_t kraft = 0;  // in units of 2^-16
        int n = 0;
        for (; list[n] != 0; ++n) {
            const int length = list[n] & 15;
            ASSERT_GE(length, 1);
            ASSERT_LE(length, codeIndexBits[code]);
            kraft += uint64_t{1} << (16 - length);
        }
        EXPECT_EQ(n, codeSymbols[code]);
        EXPECT_EQ(kraft, uint64_t{1} << 16);
        for (int a = 0; a < n; ++a) {
            for (int b = a + 1; b < n; ++b) {
                const int la = list[a] & 15, lb = list[b] & 15;
                const int l = la < lb ? la : lb;
                EXPECT_NE(list[a] >> (16 - l), list[b] >> (16 - l)) << a << " / " << b;
            }
        }
    }
}

// Every lookup entry is written and names the symbol whose code begins with its index.
TEST(CodeTables, LookupEntriesAndLengths) {
    WorkArea* work = AllocateWorkArea();
    ASSERT_NE(work, nullptr);
    std::memset(work->lookupTables, 0xA5, sizeof work->lookupTables);
    std::memset(work->lengthTables, 0xA5, sizeof work->lengthTables);
    BuildLookupTables(work);
    for (int code = 0; code < CodeCount; ++code) {
        SCOPED_TRACE(code);
        const int bits = codeIndexBits[code];
        const uint16_t* list = codeLists[code];
        for (int s = 0; list[s] != 0; ++s) EXPECT_EQ(LengthTable(work, code)[s], list[s] & 15);
        for (int index = 0; index < (1 << bits); ++index) {
            int owner = -1;
            for (int s = 0; list[s] != 0; ++s) {
                const int length = list[s] & 15;
                if ((index >> (bits - length)) == (list[s] >> (16 - length))) owner = s;
            }
            ASSERT_GE(owner, 0);
            ASSERT_EQ(LookupTable(work, code)[index], owner & 0xFF) << index;
        }
    }
    // The edge entries by name: ShortCodeA 0xxxxxxx and 11111111, RankCode0's all-ones code.
    EXPECT_EQ(LookupTable(work, ShortCodeA)[0x7F], 0);
    EXPECT_EQ(LookupTable(work, ShortCodeA)[0xFF], 8);
    EXPECT_EQ(LookupTable(work, RankCode0)[0xFFF], 0);
    EXPECT_EQ(LengthTable(work, RankCode0)[0], 4);
    ReleaseWorkArea(work);
}

}  // namespace
