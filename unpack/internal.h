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

// The window is kept linear: the 65536 bytes before `outputOffset` are the
// circular window's contents, so a match source never wraps. Once the output
// passes `windowSlideAt` the last part moves down by `windowSlideBy` (a
// multiple of 65536, so positions keep their value modulo 65536).
inline constexpr uint32_t windowSlideAt = 3 * windowSize;
inline constexpr uint32_t windowSlideBy = 2 * windowSize;
// Room past `windowSlideAt` for the longest step and word-sized copies.
inline constexpr uint32_t windowSlack = 1024;
// Longest output of one step, and most bits one step reads (a flag byte of up
// to 10 bits and a long match of up to 35).
inline constexpr uint32_t maxStepOutput = 266;
inline constexpr uint32_t maxStepBits = 46;
// Plain bytes handed to WritePlain in one call at most.
inline constexpr uint32_t maxWriteCount = 65535;

struct WorkArea {
    uint8_t window[windowSlideAt + windowSlack];
    uint32_t outputOffset;  // window index of the next output byte
    DecoderState state;
    uint8_t lookupTables[lookupTablesSize];
    uint8_t lengthTables[lengthTablesSize];
    // Both in one: entry = lookup byte | its code length << 8, one load per symbol.
    uint16_t symbolTables[lookupTablesSize];
    uint8_t inputBuffer[inputBufferSize];
    // The bit reader loads 8 bytes at a time, up to a few bytes past the
    // buffer's end; a damaged stream may read them before the bound stops it.
    uint8_t inputSlack[16];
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
    uint8_t flagByte;
    int flagBitsLeft;
    int repeatRun;
    int64_t unpackedLeft;    // bytes still to produce, less one
    int64_t consumedBefore;  // packed bytes moved out of the buffer by refills
    int64_t delivered;       // packed bytes ReadPacked has delivered for this file
};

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
