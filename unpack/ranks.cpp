// SPDX-License-Identifier: MIT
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

