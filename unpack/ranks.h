// SPDX-License-Identifier: MIT
// Promotion in the adaptive rank tables: once per literal, long match and flag byte.
#pragma once

#include "internal.h"

inline int PromoteRank(uint16_t* table, uint8_t* tagStart, int r, int limit) {
    for (;;) {
        const uint16_t e = table[r];
        const int t = rankWeight(e);
        const int p = tagStart[t];
        tagStart[t] = static_cast<uint8_t>(p + 1);
        if (t + 1 > limit) [[unlikely]] {
            // The weights start over; the entry keeps its place and value.
            RescaleRanks(table, tagStart);
            continue;
        }
        table[r] = table[p];
        table[p] = static_cast<uint16_t>(e + 1);  // same value, weight t + 1
        return rankValue(e);
    }
}

inline int PromoteShortDistance(DecoderState& state, int p) {
    const uint8_t d = state.shortDistanceOrder[p];
    if (p > 0) {
        state.shortDistanceOrder[p] = state.shortDistanceOrder[p - 1];
        state.shortDistanceOrder[p - 1] = d;
    }
    return d;
}

inline void ReadFlagByte(Decoder& dec) {
    DecoderState& st = *dec.state;
    const int s = DecodeSymbol(dec, RankCode2);
    dec.flagBits = FlagBitsOf(static_cast<uint8_t>(rankValue(st.flagRanks[s])));
    PromoteRank(st.flagRanks, st.flagTagStart, s, rankWeightLimit);
}
