// Adaptive rank tables: decoded ranks become values, used values move forward.
#include "internal.h"

void InitRankTables(DecoderState& state) {
    for (int i = 0; i < 256; ++i) {
        state.literalRanks[i] = static_cast<uint16_t>(i << 8);
        state.shortDistanceOrder[i] = static_cast<uint8_t>(i);
        state.distanceRanks[i] = static_cast<uint16_t>(i << 8);
        state.flagRanks[i] = static_cast<uint16_t>(((256 - i) & 0xFF) << 8);
        state.literalTagStart[i] = 0;
        state.distanceTagStart[i] = 0;
        state.flagTagStart[i] = 0;
    }
    RescaleRanks(state.distanceRanks, state.distanceTagStart);
}

void RescaleRanks(uint16_t* table, uint8_t* tagStart) {
    for (int i = 0; i < 256; ++i) {
        table[i] = static_cast<uint16_t>((table[i] & 0xFF00) | (7 - i / 32));
    }
    for (int t = 0; t < 256; ++t) tagStart[t] = 0;
    for (int t = 0; t <= 6; ++t) tagStart[t] = static_cast<uint8_t>(32 * (7 - t));
}

int PromoteRank(uint16_t* table, uint8_t* tagStart, int r, int limit) {
    for (;;) {
        const uint16_t e = table[r];
        const int t = rankWeight(e);
        const int p = tagStart[t];
        tagStart[t] = static_cast<uint8_t>(p + 1);
        if (t + 1 > limit) {
            // The weights start over; the entry keeps its place and value.
            RescaleRanks(table, tagStart);
            continue;
        }
        table[r] = table[p];
        table[p] = static_cast<uint16_t>((e & 0xFF00) | (t + 1));
        return rankValue(e);
    }
}

int PromoteShortDistance(DecoderState& state, int p) {
    const uint8_t d = state.shortDistanceOrder[p];
    if (p > 0) {
        state.shortDistanceOrder[p] = state.shortDistanceOrder[p - 1];
        state.shortDistanceOrder[p - 1] = d;
    }
    return d;
}

void ReadFlagByte(Decoder& dec) {
    DecoderState& st = *dec.state;
    const int s = DecodeSymbol(dec, RankCode2);
    dec.flagByte = static_cast<uint8_t>(rankValue(st.flagRanks[s]));
    PromoteRank(st.flagRanks, st.flagTagStart, s, 255);
}
