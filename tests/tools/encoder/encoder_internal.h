// SPDX-License-Identifier: MIT
// Counters of the steps the encoder wrote, for tests that check that the
// varied mode reaches every decoder path.
#pragma once

#include <cstdint>

#include "encoder.h"

struct EncoderStats {
    uint64_t flagBytes = 0;
    uint64_t literals = 0;             // outside literal-run mode
    uint64_t literalsByFlag1 = 0;      // flag code 1 (literal has the higher score)
    uint64_t literalsByFlag01 = 0;     // flag code 01
    uint64_t literalRankCode[5] = {};  // RankCode0..4 chosen by literalAverage
    uint64_t runModeEntries = 0;
    uint64_t runLiterals = 0;
    uint64_t runLiteralsSymbol256 = 0; // rank 255 inside literal-run mode
    uint64_t runEscapeMatches[2] = {}; // length 3, length 4
    uint64_t runEscapeExits = 0;
    uint64_t shortMatches = 0;         // short codes 0..8
    uint64_t shortCodeUsed[4] = {};    // ShortCodeA..D
    uint64_t repeats = 0;              // short code 9
    uint64_t repeatBitOnes = 0;        // repeat by the one-bit test
    uint64_t repeatBitZeros = 0;       // one-bit test failed, a short code follows
    uint64_t recentMatches[4] = {};    // short codes 10..13
    uint64_t shortCodeToggles = 0;     // short code 10 with LengthCodeA 255
    uint64_t farMatches = 0;           // short code 14
    uint64_t longMatches = 0;
    uint64_t longByFlag1 = 0;
    uint64_t longByFlag01 = 0;
    uint64_t longLengthUnary = 0;
    uint64_t longLengthUnaryEscape = 0; // eight zero bits and the symbol
    uint64_t longLengthCodeA = 0;
    uint64_t longLengthCodeB = 0;
    uint64_t longLengthMax = 0;         // length symbol 255
    uint64_t longLengthSymbols[256] = {}; // long matches by length symbol
    uint64_t distanceRankCode[3] = {};  // RankCode0..2 chosen by distanceAverage
};

// Counters accumulated over every EncodeFile call of the session.
const EncoderStats& SessionStats(const EncoderSession& session);
