// SPDX-License-Identifier: MIT
// Internals of the decompressor, shared by its source files and its tests.
#pragma once

#include <cstdint>

#include "codes.h"
#include "decode.h"

constexpr int LookupOffset(int code) {
    int offset = 0;
    for (int i = 0; i < code; ++i) offset += 1 << codeIndexBits[i];
    return offset;
}
constexpr int LengthOffset(int code) {
    int offset = 0;
    for (int i = 0; i < code; ++i) offset += codeLengthEntries[i];
    return offset;
}
inline constexpr int lookupTablesSize = LookupOffset(CodeCount);  // 20736
inline constexpr int lengthTablesSize = LengthOffset(CodeCount);  // 2117

// A RankEntry is value << 8 | weight.
inline constexpr int rankValue(uint16_t entry) { return entry >> 8; }
inline constexpr int rankWeight(uint16_t entry) { return entry & 0xFF; }

// Survives from one file to the next of a solid archive.
struct DecoderState {
    uint16_t literalRanks[256];
    uint8_t literalTagStart[256];
    uint8_t shortDistanceOrder[256];
    uint16_t distanceRanks[256];
    uint8_t distanceTagStart[256];
    uint16_t flagRanks[256];
    uint8_t flagTagStart[256];
    uint16_t literalAverage;
    uint16_t distanceAverage;
    uint16_t shortLengthAverage;
    uint16_t longLengthAverage;
    uint16_t nearMatchCount;
    uint8_t literalRun;
    uint8_t literalRunMode;
    uint16_t literalScore;
    uint16_t matchScore;
    uint16_t farDistanceLimit;
    uint8_t altShortCodes;
    uint16_t flushedPos;
    uint16_t prevMatchDistance;
    uint16_t prevMatchLength;
    uint16_t recentDistances[4];
    uint16_t recentIndex;
};

// The model: start values of a fresh DecoderState, the averages' thresholds
// that choose a code, and the rules that adjust lengths.
inline constexpr uint16_t literalAverageStart = 0x3500;
inline constexpr uint16_t scoreStart = 0x80;
inline constexpr uint16_t scoreStep = 16;         // a literal or long match adds this to its score
inline constexpr uint16_t scoreMax = 255;         // past it the score restarts and the other halves
inline constexpr uint16_t scoreRestart = 0x90;
// literalAverage from which RankCode1, 2, 3 and 4 code a literal.
inline constexpr uint16_t literalRankCodeFrom[4] = {0x0E00, 0x3600, 0x5E00, 0x7600};
// distanceAverage from which RankCode1 and 2 code a distance rank.
inline constexpr uint16_t distanceRankCodeFrom[2] = {0x0700, 0x2900};
inline constexpr uint16_t shortCodeBFrom = 37;    // shortLengthAverage: ShortCodeB (or D)
inline constexpr uint16_t longLengthCodeAFrom = 64;   // longLengthAverage: LengthCodeA
inline constexpr uint16_t longLengthCodeBFrom = 122;  // longLengthAverage: LengthCodeB
// Decay of the running averages: each step subtracts the sum shifted by this.
inline constexpr int literalAverageShift = 8;
inline constexpr int distanceAverageShift = 8;
inline constexpr int shortLengthAverageShift = 4;
inline constexpr int longLengthAverageShift = 5;
inline constexpr int nearMatchCountShift = 8;
// farDistanceLimit: usually low; high after many near matches, or on literal-rich
// data coded with short long-match lengths.
inline constexpr uint16_t farDistanceLimitLow = 0x2001;
inline constexpr uint16_t farDistanceLimitHigh = 0x7F00;
inline constexpr uint16_t manyNearMatches = 176;         // nearMatchCount above it
inline constexpr uint16_t literalRichAverage = 0x2A00;   // literalAverage at or above it
inline constexpr uint8_t literalRunModeAfter = 16;       // literals since the last match
inline constexpr int literalWeightLimit = 161;
inline constexpr int rankWeightLimit = 255;              // distance and flag ranks
// Match lengths: a base added to the length symbol, and bonuses by distance.
inline constexpr uint16_t nearDistance = 256;            // long match at or below: + nearBonus
inline constexpr uint16_t nearBonus = 8;
inline constexpr uint16_t shortMatchBase = 2;
inline constexpr uint16_t recentMatchBase = 2;
inline constexpr uint16_t farMatchBase = 5;
inline constexpr uint16_t longMatchBase = 3;
inline constexpr uint16_t farMatchDistance = 0x8000;     // plus the next 15 bits
inline constexpr uint16_t farBonus = 1;                  // beyond nearDistance or farDistanceLimit
inline constexpr uint16_t escapeShortLength = 3;         // escape length bit 0; 1 gives one more
inline constexpr int shortLengthSymbols = 9;             // symbols 0-8 of a short code are lengths

// Most bytes one step produces, by kind; a repeat copies an earlier match.
inline constexpr int maxLengthSymbol = codeSymbols[LengthCodeB] - 1;
static_assert(codeSymbols[LengthCodeA] - 1 == maxLengthSymbol && (1 << 8) - 1 == maxLengthSymbol,
              "LengthCodeA, LengthCodeB and the unary escape share the length symbols");
static_assert(farDistanceLimitLow > nearDistance, "a long match gets the near or the far bonus, not both");
inline constexpr int maxShortMatchOutput = shortLengthSymbols - 1 + shortMatchBase;
inline constexpr int maxRecentMatchOutput = maxLengthSymbol + recentMatchBase + 2 * farBonus;
inline constexpr int maxFarMatchOutput = maxLengthSymbol + farMatchBase;
inline constexpr int maxLongMatchOutput = maxLengthSymbol + longMatchBase + std::max(nearBonus, farBonus);
inline constexpr int maxEscapeOutput = escapeShortLength + 1;
inline constexpr uint32_t maxStepOutput =
    std::max({maxShortMatchOutput, maxRecentMatchOutput, maxFarMatchOutput, maxLongMatchOutput, maxEscapeOutput});

inline constexpr uint32_t windowSize = 65536;
inline constexpr uint32_t inputBufferSize = 8192;
// A step starts a refill once this much of the buffer is used; the steps before
// it find all their bits inside the buffer.
inline constexpr uint32_t refillThreshold = 8180;
static_assert(refillThreshold * 8 + maxStepBits <= inputBufferSize * 8, "a step's bits must lie in the buffer");

// The bit reader: a 64-bit buffer topped up to at least `bitsAfterRefill`
// bits once per step, by one 8-byte load that starts at most 7 bytes past the
// consumed bits. A step that starts before the refill point thus reads at most
// `inputPadding` bytes past the buffer's end; they are part of the array.
inline constexpr int bitsAfterRefill = 56;
inline constexpr uint32_t bitLoadBytes = 8;
inline constexpr uint32_t inputPadding = 16;
static_assert(maxStepBits <= bitsAfterRefill, "one top-up per step must hold the whole step");
static_assert(refillThreshold + 7 + bitLoadBytes <= inputBufferSize + inputPadding,
              "the last load before a refill must stay inside the padded buffer");

// The window is kept linear: the 65536 bytes before `outputOffset` are the
// circular window's contents, so a match source never wraps. Once the output
// passes `windowSlideAt` the last part moves down by `windowSlideBy` (a
// multiple of 65536, so positions keep their value modulo 65536). A slide
// copies one window's worth; a longer array would make slides rarer, but
// every decoding thread has one.
inline constexpr uint32_t windowSlideAt = 3 * windowSize;
inline constexpr uint32_t windowSlideBy = 2 * windowSize;
// A match copy writes whole pieces: at most this many bytes past its length.
// The widest case copies `matchCopyAhead` bytes before it tests the length.
inline constexpr uint32_t matchCopyPiece = 16;
inline constexpr uint32_t matchCopyAhead = 4 * matchCopyPiece;
inline constexpr uint32_t maxCopyOverrun = 64;
static_assert(matchCopyAhead <= maxCopyOverrun && matchCopyPiece <= maxCopyOverrun,
              "the pieces a copy writes unasked must fit its overrun");
// Room past `windowSlideAt` for the longest step begun before it, with its overrun.
inline constexpr uint32_t windowSlack = 1024;
static_assert(windowSlack >= maxStepOutput + maxCopyOverrun, "the last step must fit the window's slack");
static_assert(windowSlideAt - windowSlideBy >= windowSize, "a slide keeps the whole circular window");
static_assert(windowSlideAt + windowSlack - windowSlideBy <= windowSlideBy, "a slide copies between disjoint parts");
// Plain bytes handed to WritePlain in one call at most: all that a slide
// hands over, so that the output goes out in large writes.
inline constexpr uint32_t maxWriteCount = 1u << 20;
static_assert(maxWriteCount >= windowSlideAt + windowSlack - windowSize, "a slide hands its output over in one call");

struct WorkArea {
    uint8_t window[windowSlideAt + windowSlack];
    uint32_t outputOffset;  // window index of the next output byte
    bool windowStartDirty;  // a slide wrote below the first output position since it was cleared
    DecoderState state;
    uint8_t lookupTables[lookupTablesSize];
    uint8_t lengthTables[lengthTablesSize];
    // Both in one: entry = lookup byte | its code length << 8, one load per symbol.
    uint16_t symbolTables[lookupTablesSize];
    // ReadPacked fills the first inputBufferSize bytes; the bit reader's last
    // loads may reach into the padding (stale bytes, never used as bits).
    uint8_t inputBuffer[inputBufferSize + inputPadding];
};

inline const uint8_t* LookupTable(const WorkArea* work, int code) {
    return work->lookupTables + LookupOffset(code);
}
inline const uint8_t* LengthTable(const WorkArea* work, int code) {
    return work->lengthTables + LengthOffset(code);
}
inline const uint16_t* SymbolTable(const WorkArea* work, int code) {
    return work->symbolTables + LookupOffset(code);
}

// Per-call working state of one DecodeFile.
struct Decoder {
    WorkArea* work;
    DecoderState* state;
    PackedStream stream;
    // Bit input: the next bit is bit 63 of `bitBuffer`; `bitCount` bits are
    // valid; `inputNext` is the next byte of `inputBuffer` to load.
    uint64_t bitBuffer;
    int bitCount;
    const uint8_t* inputNext;
    uint8_t* out;      // where the next output byte goes (the window position)
    uint8_t* flushed;  // first byte not yet handed to WritePlain
    // Flag bits still to use, from bit 31 down, then a stop bit: one register
    // for the bits and their count. Only the stop bit left: none left.
    uint32_t flagBits;
    int repeatRun;
    int64_t unpackedLeft;    // bytes still to produce, less one
    int64_t consumedBefore;  // packed bytes moved out of the buffer by refills
    int64_t delivered;       // packed bytes ReadPacked has delivered for this file
};

inline constexpr uint32_t noFlagBits = 1u << 31;
// A fresh flag byte: its eight bits, then the stop bit.
inline constexpr uint32_t FlagBitsOf(uint8_t flagByte) { return uint32_t{flagByte} << 24 | 1u << 23; }

// Frame (frame.cpp).
enum FillMode { FillFirst, FillRefill };
int FillInput(Decoder& dec, FillMode mode);
int FlushWindow(Decoder& dec);
int SlideWindow(Decoder& dec);
void ResetDecoder(Decoder& dec, int continueSolid);

// Codes (codes.cpp).
void ExpandCode(const uint16_t* codeList, uint8_t* lookupTable, uint8_t* lengthTable, int indexBits);

// Rank tables (ranks.cpp).
void InitRankTables(DecoderState& state);
void RescaleRanks(uint16_t* table, uint8_t* tagStart);

// The hot operations, inline.
#include "bits.h"
#include "ranks.h"
