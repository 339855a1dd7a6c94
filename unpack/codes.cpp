// The twelve fixed prefix codes and their lookup tables.
#include <cstring>

#include "internal.h"

namespace {

constexpr uint16_t shortCodeAList[] = {0x0001, 0xA003, 0xD004, 0xE004, 0xF005, 0xF806, 0xFC07, 0xFE08,
                                       0xFF08, 0xC004, 0x8004, 0x9005, 0x9806, 0x9C06, 0};
constexpr uint16_t shortCodeBList[] = {0x0002, 0x4003, 0x6003, 0xA003, 0xD004, 0xE004, 0xF005, 0xF806,
                                       0xFC06, 0xC004, 0x8004, 0x9005, 0x9806, 0x9C06, 0};
constexpr uint16_t shortCodeCList[] = {0x0001, 0xA004, 0xD004, 0xE004, 0xF005, 0xF806, 0xFC07, 0xFE08,
                                       0xFF08, 0xC004, 0x8004, 0x9005, 0x9806, 0x9C06, 0xB004, 0};
constexpr uint16_t shortCodeDList[] = {0x0002, 0x4003, 0x6003, 0xA004, 0xD004, 0xE004, 0xF005, 0xF806,
                                       0xFC06, 0xC004, 0x8004, 0x9005, 0x9806, 0x9C06, 0xB004, 0};
constexpr uint16_t lengthUnaryList[] = {0x8001, 0x4002, 0x2003, 0x1004, 0x0805,
                                        0x0406, 0x0207, 0x0108, 0x0008, 0};

uint16_t lengthCodeAList[257];
uint16_t lengthCodeBList[257];
uint16_t rankCode0List[258];
uint16_t rankCode1List[258];
uint16_t rankCode2List[258];
uint16_t rankCode3List[258];
uint16_t rankCode4List[258];

// How many symbols have each code length from 1 to 12 bits.
struct CanonicalCode {
    uint16_t* list;
    uint8_t counts[12];
};

const CanonicalCode canonicalCodes[] = {
    {lengthCodeAList, {0, 2, 1, 2, 2, 4, 5, 4, 4, 8, 0, 224}},
    {lengthCodeBList, {0, 0, 5, 2, 2, 4, 5, 4, 4, 8, 2, 220}},
    {rankCode0List, {0, 0, 0, 8, 8, 8, 9, 0, 0, 0, 0, 224}},
    {rankCode1List, {0, 0, 0, 0, 4, 40, 16, 16, 4, 0, 47, 130}},
    {rankCode2List, {0, 0, 0, 0, 2, 5, 46, 64, 116, 24, 0, 0}},
    {rankCode3List, {0, 0, 0, 0, 0, 2, 14, 202, 33, 6, 0, 0}},
    {rankCode4List, {0, 0, 0, 0, 0, 0, 0, 255, 2, 0, 0, 0}},
};

}  // namespace

const uint16_t* const codeLists[CodeCount] = {
    shortCodeAList, shortCodeBList, shortCodeCList, shortCodeDList, lengthUnaryList, lengthCodeAList,
    lengthCodeBList, rankCode0List, rankCode1List, rankCode2List, rankCode3List, rankCode4List,
};

void BuildCodeTables() {
    for (const CanonicalCode& canonical : canonicalCodes) {
        unsigned code = 0;
        int symbol = 0;
        for (int length = 1; length <= 12; ++length) {
            code <<= 1;
            for (int i = 0; i < canonical.counts[length - 1]; ++i) {
                canonical.list[symbol] = static_cast<uint16_t>((code << (16 - length)) + length);
                ++code;
                ++symbol;
            }
        }
        canonical.list[symbol] = 0;
    }
}

void ExpandCode(const uint16_t* codeList, uint8_t* lookupTable, uint8_t* lengthTable, int indexBits) {
    for (int s = 0; codeList[s] != 0; ++s) {
        const unsigned w = codeList[s];
        const unsigned length = w & 15;
        lengthTable[s] = static_cast<uint8_t>(length);
        const unsigned first = w >> (16 - indexBits);
        const unsigned count = 1u << (indexBits - length);
        std::memset(lookupTable + first, s & 0xFF, count);
    }
}

void BuildLookupTables(WorkArea* workArea) {
    for (int code = 0; code < CodeCount; ++code) {
        ExpandCode(codeLists[code], workArea->lookupTables + LookupOffset(code),
                   workArea->lengthTables + LengthOffset(code), codeIndexBits[code]);
        const uint8_t* lookup = LookupTable(workArea, code);
        const uint8_t* length = LengthTable(workArea, code);
        uint16_t* both = workArea->symbolTables + LookupOffset(code);
        for (int i = 0; i < (1 << codeIndexBits[code]); ++i) {
            both[i] = static_cast<uint16_t>(lookup[i] | length[lookup[i]] << 8);
        }
    }
}

