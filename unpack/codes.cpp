// SPDX-License-Identifier: MIT
// The twelve fixed prefix codes and their lookup tables.
#include <cstring>

#include "internal.h"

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

