// SPDX-License-Identifier: MIT
// The twelve fixed prefix codes as compile-time lists, and the most bits and
// bytes one decoding step can take from them. The fast loop's limits are
// derived here and checked by the compiler.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

// The twelve fixed prefix codes, in the order of their lookup tables.
enum CodeId : int {
    ShortCodeA,
    ShortCodeB,
    ShortCodeC,
    ShortCodeD,
    LengthUnaryCode,
    LengthCodeA,
    LengthCodeB,
    RankCode0,
    RankCode1,
    RankCode2,
    RankCode3,
    RankCode4,
    CodeCount
};

// Lookup index width of each code (top bits of a 16-bit peek).
inline constexpr int codeIndexBits[CodeCount] = {8, 8, 8, 8, 8, 12, 12, 12, 12, 10, 10, 10};
// Symbols of each code (= entries of its length table).
inline constexpr int codeSymbols[CodeCount] = {14, 14, 15, 15, 9, 256, 256, 257, 257, 257, 257, 257};
// Length-table sizes as laid out in the WorkArea.
inline constexpr int codeLengthEntries[CodeCount] = {16, 16, 16, 16, 256, 256, 256, 257, 257, 257, 257, 257};
inline constexpr int maxCodeLength = 12;

// A code list: one CodeWord per symbol (code bits left-aligned, length in the
// low 4 bits), ended by a zero word.
inline constexpr uint16_t shortCodeAList[] = {0x0001, 0xA003, 0xD004, 0xE004, 0xF005, 0xF806, 0xFC07, 0xFE08,
                                              0xFF08, 0xC004, 0x8004, 0x9005, 0x9806, 0x9C06, 0};
inline constexpr uint16_t shortCodeBList[] = {0x0002, 0x4003, 0x6003, 0xA003, 0xD004, 0xE004, 0xF005, 0xF806,
                                              0xFC06, 0xC004, 0x8004, 0x9005, 0x9806, 0x9C06, 0};
inline constexpr uint16_t shortCodeCList[] = {0x0001, 0xA004, 0xD004, 0xE004, 0xF005, 0xF806, 0xFC07, 0xFE08,
                                              0xFF08, 0xC004, 0x8004, 0x9005, 0x9806, 0x9C06, 0xB004, 0};
inline constexpr uint16_t shortCodeDList[] = {0x0002, 0x4003, 0x6003, 0xA004, 0xD004, 0xE004, 0xF005, 0xF806,
                                              0xFC06, 0xC004, 0x8004, 0x9005, 0x9806, 0x9C06, 0xB004, 0};
inline constexpr uint16_t lengthUnaryList[] = {0x8001, 0x4002, 0x2003, 0x1004, 0x0805,
                                               0x0406, 0x0207, 0x0108, 0x0008, 0};

// The canonical code with counts[L - 1] symbols of each length L: codes of one
// length are consecutive, and each length starts where the shorter ones end.
template <int Symbols>
constexpr std::array<uint16_t, Symbols + 1> CanonicalList(const std::array<uint8_t, maxCodeLength>& counts) {
    std::array<uint16_t, Symbols + 1> list{};
    unsigned code = 0;
    int symbol = 0;
    for (int length = 1; length <= maxCodeLength; ++length) {
        code <<= 1;
        for (int i = 0; i < counts[length - 1]; ++i) {
            list[symbol++] = static_cast<uint16_t>((code << (16 - length)) + length);
            ++code;
        }
    }
    list[symbol] = 0;
    return list;
}

inline constexpr auto lengthCodeAList = CanonicalList<256>({0, 2, 1, 2, 2, 4, 5, 4, 4, 8, 0, 224});
inline constexpr auto lengthCodeBList = CanonicalList<256>({0, 0, 5, 2, 2, 4, 5, 4, 4, 8, 2, 220});
inline constexpr auto rankCode0List = CanonicalList<257>({0, 0, 0, 8, 8, 8, 9, 0, 0, 0, 0, 224});
inline constexpr auto rankCode1List = CanonicalList<257>({0, 0, 0, 0, 4, 40, 16, 16, 4, 0, 47, 130});
inline constexpr auto rankCode2List = CanonicalList<257>({0, 0, 0, 0, 2, 5, 46, 64, 116, 24, 0, 0});
inline constexpr auto rankCode3List = CanonicalList<257>({0, 0, 0, 0, 0, 2, 14, 202, 33, 6, 0, 0});
inline constexpr auto rankCode4List = CanonicalList<257>({0, 0, 0, 0, 0, 0, 0, 255, 2, 0, 0, 0});

inline constexpr const uint16_t* codeLists[CodeCount] = {
    shortCodeAList,         shortCodeBList,         shortCodeCList,        shortCodeDList,
    lengthUnaryList,        lengthCodeAList.data(), lengthCodeBList.data(), rankCode0List.data(),
    rankCode1List.data(),   rankCode2List.data(),   rankCode3List.data(),  rankCode4List.data(),
};

// The longest code word of a list.
constexpr int MaxCodeBits(int code) {
    int most = 0;
    for (const uint16_t* w = codeLists[code]; *w != 0; ++w) most = (*w & 15) > most ? (*w & 15) : most;
    return most;
}

constexpr int MaxCodeBits(std::initializer_list<int> codes) {
    int most = 0;
    for (int code : codes) most = MaxCodeBits(code) > most ? MaxCodeBits(code) : most;
    return most;
}

constexpr bool FitsItsIndex() {
    for (int code = 0; code < CodeCount; ++code)
        if (MaxCodeBits(code) > codeIndexBits[code]) return false;
    return true;
}
static_assert(FitsItsIndex(), "a lookup index must hold the longest code of its list");

// Every code is complete (its lengths fill the code space exactly) and has its
// stated number of symbols, so every lookup entry belongs to one symbol.
constexpr bool EveryCodeComplete() {
    for (int code = 0; code < CodeCount; ++code) {
        uint32_t space = 0;
        int symbols = 0;
        for (const uint16_t* w = codeLists[code]; *w != 0; ++w, ++symbols) space += 0x10000u >> (*w & 15);
        if (space != 0x10000u || symbols != codeSymbols[code]) return false;
    }
    return true;
}
static_assert(EveryCodeComplete(), "every code list must be a complete code of its symbols");

// Raw bit fields of the stream, besides the coded symbols.
inline constexpr int repeatTestBits = 1;       // the repeat bit after two repeat codes
inline constexpr int farDistanceBits = 15;     // low bits of a far short-match distance
inline constexpr int longDistanceBits = 7;     // low bits of a long-match distance
inline constexpr int unaryEscapeBits = 16;     // eight zero bits, then an 8-bit length symbol
inline constexpr int escapeEndBits = 1;        // leaves literal-run mode when 1
inline constexpr int escapeLengthBits = 1;     // length 3 or 4 of an escape's match
inline constexpr int escapeDistanceBits = 5;   // low bits of an escape's distance

// Most bits each kind of step reads. A step outside literal-run mode may first
// decode one flag byte: its first flag bit can use up a byte, but the byte
// read then has seven more bits for the second.
inline constexpr int maxFlagByteBits = MaxCodeBits(RankCode2);
inline constexpr int maxLiteralBits = MaxCodeBits({RankCode0, RankCode1, RankCode2, RankCode3, RankCode4});
inline constexpr int maxEscapeBits =
    maxLiteralBits + escapeEndBits + escapeLengthBits + MaxCodeBits(RankCode2) + escapeDistanceBits;
inline constexpr int maxShortMatchBits =
    repeatTestBits + MaxCodeBits({ShortCodeA, ShortCodeB, ShortCodeC, ShortCodeD}) +
    std::max({MaxCodeBits(RankCode2), MaxCodeBits(LengthCodeA), MaxCodeBits(LengthCodeB) + farDistanceBits});
inline constexpr int maxLongMatchBits =
    std::max({MaxCodeBits(LengthCodeA), MaxCodeBits(LengthCodeB), unaryEscapeBits}) +
    MaxCodeBits({RankCode0, RankCode1, RankCode2}) + longDistanceBits;
inline constexpr int maxStepBits =
    std::max(maxEscapeBits, maxFlagByteBits + std::max({maxLiteralBits, maxShortMatchBits, maxLongMatchBits}));
