// Internals of the decompressor, shared by its source files and its tests.
#pragma once

#include <cstdint>

#include "decode.h"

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

// The code lists: one CodeWord per symbol (code bits left-aligned, length in
// the low 4 bits), ended by a zero word. The canonical ones are filled by
// BuildCodeTables.
extern const uint16_t* const codeLists[CodeCount];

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

inline constexpr uint32_t windowSize = 65536;
inline constexpr uint32_t inputBufferSize = 8192;
// A step starts a refill once this much of the buffer is used.
inline constexpr uint32_t refillThreshold = 8180;
// Free window space below which pending output is handed over first.
inline constexpr uint32_t flushMargin = 272;

struct WorkArea {
    uint8_t window[windowSize];
    DecoderState state;
    uint8_t lookupTables[lookupTablesSize];
    uint8_t lengthTables[lengthTablesSize];
    uint8_t inputBuffer[inputBufferSize];
    // Peeks read up to three bytes at the read position; damaged streams may
    // peek past the buffer end before the bound stops them.
    uint8_t inputSlack[16];
};

inline const uint8_t* LookupTable(const WorkArea* work, int code) {
    return work->lookupTables + LookupOffset(code);
}
inline const uint8_t* LengthTable(const WorkArea* work, int code) {
    return work->lengthTables + LengthOffset(code);
}

// Per-call working state of one DecodeFile.
struct Decoder {
    WorkArea* work;
    DecoderState* state;
    PackedStream stream;
    uint16_t windowPos;
    uint16_t inputPos;
    uint16_t bitOffset;
    uint8_t flagByte;
    int16_t flagBitsLeft;
    int16_t repeatRun;
    int64_t unpackedLeft;     // bytes still to produce, less one
    int64_t consumedBefore;   // packed bytes moved out of the buffer by refills
    int64_t delivered;        // packed bytes ReadPacked has delivered for this file
};

// Bit input and window (frame.cpp).
uint16_t PeekBits(const Decoder& dec);
void SkipBits(Decoder& dec, int n);
enum FillMode { FillFirst, FillRefill };
int FillInput(Decoder& dec, FillMode mode);
void CopyMatch(Decoder& dec, uint16_t distance, uint16_t length);
int FlushWindow(Decoder& dec);
void ResetDecoder(Decoder& dec, int continueSolid);
bool StreamOverrun(const Decoder& dec);

// Codes (codes.cpp).
void ExpandCode(const uint16_t* codeList, uint8_t* lookupTable, uint8_t* lengthTable, int indexBits);
int DecodeSymbol(Decoder& dec, int code);

// Rank tables (ranks.cpp).
void InitRankTables(DecoderState& state);
int PromoteRank(uint16_t* table, uint8_t* tagStart, int r, int limit);
void RescaleRanks(uint16_t* table, uint8_t* tagStart);
int PromoteShortDistance(DecoderState& state, int p);
void ReadFlagByte(Decoder& dec);

// Steps (decode.cpp).
void DecodeLiteral(Decoder& dec);
void DecodeShortMatch(Decoder& dec);
void DecodeLongMatch(Decoder& dec);
