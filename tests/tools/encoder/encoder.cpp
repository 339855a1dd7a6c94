// SPDX-License-Identifier: MIT
// Encoder for the 1.5 method. It keeps a mirror of the whole decoder state and,
// for every step it chooses, writes exactly the bits the decoder will read and
// updates the mirror exactly as the decoder will.
//
// Flag bits live in flag bytes that are coded in the stream ahead of the steps
// that use them, and a flag byte's value is only known once its eighth bit has
// been chosen. The bits of the steps that follow an open flag byte are
// therefore held back and written after the flag byte's code.
#include "encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "encoder_internal.h"

namespace {

// ---------------------------------------------------------------------------
// The twelve prefix codes.

enum CodeId {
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

struct PrefixCode {
    uint16_t bits[257];    // code value, right-aligned
    uint8_t lengths[257];  // 0 for symbols the code does not have
};

struct CodeSet {
    PrefixCode codes[CodeCount];
};

const uint16_t shortCodeAWords[] = {0x0001, 0xA003, 0xD004, 0xE004, 0xF005, 0xF806, 0xFC07,
                                    0xFE08, 0xFF08, 0xC004, 0x8004, 0x9005, 0x9806, 0x9C06, 0};
const uint16_t shortCodeBWords[] = {0x0002, 0x4003, 0x6003, 0xA003, 0xD004, 0xE004, 0xF005,
                                    0xF806, 0xFC06, 0xC004, 0x8004, 0x9005, 0x9806, 0x9C06, 0};
const uint16_t shortCodeCWords[] = {0x0001, 0xA004, 0xD004, 0xE004, 0xF005, 0xF806,
                                    0xFC07, 0xFE08, 0xFF08, 0xC004, 0x8004, 0x9005,
                                    0x9806, 0x9C06, 0xB004, 0};
const uint16_t shortCodeDWords[] = {0x0002, 0x4003, 0x6003, 0xA004, 0xD004, 0xE004,
                                    0xF005, 0xF806, 0xFC06, 0xC004, 0x8004, 0x9005,
                                    0x9806, 0x9C06, 0xB004, 0};
const uint16_t lengthUnaryWords[] = {0x8001, 0x4002, 0x2003, 0x1004, 0x0805,
                                     0x0406, 0x0207, 0x0108, 0x0008, 0};

// Symbols per code length 1..12 of the canonical codes.
struct CanonicalDescriptor {
    CodeId code;
    uint16_t counts[12];
};
const CanonicalDescriptor canonicalCodes[] = {
    {LengthCodeA, {0, 2, 1, 2, 2, 4, 5, 4, 4, 8, 0, 224}},
    {LengthCodeB, {0, 0, 5, 2, 2, 4, 5, 4, 4, 8, 2, 220}},
    {RankCode0, {0, 0, 0, 8, 8, 8, 9, 0, 0, 0, 0, 224}},
    {RankCode1, {0, 0, 0, 0, 4, 40, 16, 16, 4, 0, 47, 130}},
    {RankCode2, {0, 0, 0, 0, 2, 5, 46, 64, 116, 24, 0, 0}},
    {RankCode3, {0, 0, 0, 0, 0, 2, 14, 202, 33, 6, 0, 0}},
    {RankCode4, {0, 0, 0, 0, 0, 0, 0, 255, 2, 0, 0, 0}},
};

void SetFromWords(PrefixCode& code, const uint16_t* words) {
    for (int s = 0; words[s] != 0; ++s) {
        int length = words[s] & 15;
        code.lengths[s] = uint8_t(length);
        code.bits[s] = uint16_t(words[s] >> (16 - length));
    }
}

CodeSet BuildCodes() {
    CodeSet set{};
    SetFromWords(set.codes[ShortCodeA], shortCodeAWords);
    SetFromWords(set.codes[ShortCodeB], shortCodeBWords);
    SetFromWords(set.codes[ShortCodeC], shortCodeCWords);
    SetFromWords(set.codes[ShortCodeD], shortCodeDWords);
    SetFromWords(set.codes[LengthUnaryCode], lengthUnaryWords);
    for (const CanonicalDescriptor& d : canonicalCodes) {
        PrefixCode& code = set.codes[d.code];
        uint32_t value = 0;
        int symbol = 0;
        for (int length = 1; length <= 12; ++length) {
            value <<= 1;
            for (int i = 0; i < d.counts[length - 1]; ++i) {
                code.bits[symbol] = uint16_t(value);
                code.lengths[symbol] = uint8_t(length);
                ++value;
                ++symbol;
            }
        }
    }
    return set;
}

const CodeSet& Codes() {
    static const CodeSet set = BuildCodes();
    return set;
}

int CodeLength(CodeId code, int symbol) { return Codes().codes[code].lengths[symbol]; }

// ---------------------------------------------------------------------------
// Adaptive rank tables, with the inverse map the encoder needs.

struct RankTable {
    uint16_t entries[256];  // value in the high byte, weight in the low byte
    uint8_t tagStart[256];
    uint8_t position[256];  // value -> index of its entry
};

void RescaleRanks(RankTable& table) {
    for (int i = 0; i < 256; ++i)
        table.entries[i] = uint16_t((table.entries[i] & 0xFF00) | (7 - i / 32));
    std::memset(table.tagStart, 0, sizeof table.tagStart);
    for (int t = 0; t <= 6; ++t) table.tagStart[t] = uint8_t(32 * (7 - t));
}

uint8_t PromoteRank(RankTable& table, int r, int limit) {
    for (;;) {
        uint16_t e = table.entries[r];
        int weight = e & 0xFF;
        uint8_t p = table.tagStart[weight];
        table.tagStart[weight] = uint8_t(p + 1);
        if (weight + 1 > limit) {
            RescaleRanks(table);
            continue;
        }
        uint16_t moved = table.entries[p];
        table.entries[r] = moved;
        table.position[moved >> 8] = uint8_t(r);
        table.entries[p] = uint16_t((e & 0xFF00) | (weight + 1));
        table.position[e >> 8] = p;
        return uint8_t(e >> 8);
    }
}

void FillRankTable(RankTable& table, bool reversed) {
    for (int i = 0; i < 256; ++i) {
        int value = reversed ? (256 - i) & 255 : i;
        table.entries[i] = uint16_t(value << 8);
        table.position[value] = uint8_t(i);
    }
    std::memset(table.tagStart, 0, sizeof table.tagStart);
}

// ---------------------------------------------------------------------------
// The mirrored DecoderState.

struct DecoderMirror {
    RankTable literalRanks;
    RankTable distanceRanks;
    RankTable flagRanks;
    uint8_t shortDistanceOrder[256];
    uint8_t shortDistancePosition[256];  // distance less one -> position
    uint16_t literalAverage;
    uint16_t distanceAverage;
    uint16_t shortLengthAverage;
    uint16_t longLengthAverage;
    uint16_t nearMatchCount;
    uint8_t literalRun;
    bool literalRunMode;
    uint16_t literalScore;
    uint16_t matchScore;
    uint16_t farDistanceLimit;
    bool altShortCodes;
    uint16_t prevMatchDistance;
    uint16_t prevMatchLength;
    uint16_t recentDistances[4];
    uint16_t recentIndex;
};

void ResetFresh(DecoderMirror& s) {
    std::memset(&s, 0, sizeof s);
    s.literalAverage = 0x3500;
    s.farDistanceLimit = 0x2001;
    s.matchScore = 0x80;
    s.literalScore = 0x80;
    FillRankTable(s.literalRanks, false);
    FillRankTable(s.distanceRanks, false);
    RescaleRanks(s.distanceRanks);
    FillRankTable(s.flagRanks, true);
    for (int i = 0; i < 256; ++i) {
        s.shortDistanceOrder[i] = uint8_t(i);
        s.shortDistancePosition[i] = uint8_t(i);
    }
}

uint8_t PromoteShortDistance(DecoderMirror& s, int p) {
    uint8_t d = s.shortDistanceOrder[p];
    if (p > 0) {
        uint8_t before = s.shortDistanceOrder[p - 1];
        s.shortDistanceOrder[p] = before;
        s.shortDistancePosition[before] = uint8_t(p);
        s.shortDistanceOrder[p - 1] = d;
        s.shortDistancePosition[d] = uint8_t(p - 1);
    }
    return d;
}

CodeId LiteralCode(const DecoderMirror& s) {
    if (s.literalAverage >= 0x7600) return RankCode4;
    if (s.literalAverage >= 0x5E00) return RankCode3;
    if (s.literalAverage >= 0x3600) return RankCode2;
    if (s.literalAverage >= 0x0E00) return RankCode1;
    return RankCode0;
}

CodeId ShortCode(const DecoderMirror& s) {
    if (!s.altShortCodes) return s.shortLengthAverage < 37 ? ShortCodeA : ShortCodeB;
    return s.shortLengthAverage < 37 ? ShortCodeC : ShortCodeD;
}

CodeId DistanceCode(const DecoderMirror& s) {
    if (s.distanceAverage >= 0x2900) return RankCode2;
    if (s.distanceAverage >= 0x0700) return RankCode1;
    return RankCode0;
}

void RecordMatch(DecoderMirror& s, uint16_t distance, uint16_t length, bool recent) {
    if (recent) {
        s.recentDistances[s.recentIndex] = distance;
        s.recentIndex = uint16_t((s.recentIndex + 1) & 3);
    }
    s.prevMatchDistance = distance;
    s.prevMatchLength = length;
}

// ---------------------------------------------------------------------------
// Bit output with the held-back bits of an open flag byte.

struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t acc = 0;
    int count = 0;
};

void PutBits(BitWriter& w, uint32_t value, int length) {
    w.acc = (w.acc << length) | (value & ((1u << length) - 1));
    w.count += length;
    while (w.count >= 8) {
        w.count -= 8;
        w.bytes.push_back(uint8_t(w.acc >> w.count));
    }
}

void FinishBits(BitWriter& w) {
    if (w.count > 0) w.bytes.push_back(uint8_t(w.acc << (8 - w.count)));
    w.count = 0;
}

struct HeldBits {
    uint16_t value;
    uint8_t length;
};

// Per-call state of the decoder that the encoder must follow, and the output.
struct StepWriter {
    BitWriter out;
    std::vector<HeldBits> held;  // bits after the code of the open flag byte
    bool flagOpen = false;       // a flag byte is being filled; its code is not written
    uint8_t flagValue = 0;
    int flagCount = 0;
    int flagBitsLeft = 0;  // as the decoder's flagBitsLeft
    int repeatRun = 0;     // as the decoder's repeatRun
};

void Emit(StepWriter& w, uint32_t value, int length) {
    if (length == 0) return;
    if (w.flagOpen)
        w.held.push_back({uint16_t(value), uint8_t(length)});
    else
        PutBits(w.out, value, length);
}

void EmitSymbol(StepWriter& w, CodeId code, int symbol) {
    const PrefixCode& c = Codes().codes[code];
    Emit(w, c.bits[symbol], c.lengths[symbol]);
}

void OpenFlagByte(StepWriter& w) {
    w.flagOpen = true;
    w.flagValue = 0;
    w.flagCount = 0;
    w.held.clear();
}

// The flag byte is complete: its code goes first, then what the decoder reads
// after it.
void CloseFlagByte(StepWriter& w, DecoderMirror& s, EncoderStats& stats) {
    int rank = s.flagRanks.position[w.flagValue];
    const PrefixCode& c = Codes().codes[RankCode2];
    PutBits(w.out, c.bits[rank], c.lengths[rank]);
    PromoteRank(s.flagRanks, rank, 255);
    for (const HeldBits& h : w.held) PutBits(w.out, h.value, h.length);
    w.held.clear();
    w.flagOpen = false;
    ++stats.flagBytes;
}

void TakeFlagBit(StepWriter& w, DecoderMirror& s, EncoderStats& stats, int bit) {
    --w.flagBitsLeft;
    if (w.flagBitsLeft < 0) {
        OpenFlagByte(w);
        w.flagBitsLeft = 7;
    }
    w.flagValue = uint8_t((w.flagValue << 1) | bit);
    if (++w.flagCount == 8) CloseFlagByte(w, s, stats);
}

void PadFlagByte(StepWriter& w, DecoderMirror& s, EncoderStats& stats) {
    if (!w.flagOpen) return;
    while (w.flagCount < 8) {
        w.flagValue = uint8_t(w.flagValue << 1);
        ++w.flagCount;
    }
    CloseFlagByte(w, s, stats);
}

// ---------------------------------------------------------------------------
// The steps, each written as the decoder reads it.

struct StepContext {
    DecoderMirror& s;
    StepWriter& w;
    EncoderStats& stats;
};

void WriteLiteral(StepContext& c, uint8_t byte) {
    DecoderMirror& s = c.s;
    if (!s.literalRunMode) {
        if (s.literalScore >= s.matchScore) {
            TakeFlagBit(c.w, s, c.stats, 1);
            ++c.stats.literalsByFlag1;
        } else {
            TakeFlagBit(c.w, s, c.stats, 0);
            TakeFlagBit(c.w, s, c.stats, 1);
            ++c.stats.literalsByFlag01;
        }
    }
    int rank = s.literalRanks.position[byte];
    CodeId code = LiteralCode(s);
    ++c.stats.literalRankCode[code - RankCode0];
    if (s.literalRunMode) {
        EmitSymbol(c.w, code, rank + 1);
        ++c.stats.runLiterals;
        if (rank == 255) ++c.stats.runLiteralsSymbol256;
    } else {
        EmitSymbol(c.w, code, rank);
        ++c.stats.literals;
        if (s.literalRun >= 16 && c.w.flagBitsLeft == 0) {
            s.literalRunMode = true;
            ++c.stats.runModeEntries;
        }
        s.literalRun = uint8_t(s.literalRun + 1);
    }
    s.literalAverage = uint16_t(s.literalAverage + rank);
    s.literalAverage = uint16_t(s.literalAverage - (s.literalAverage >> 8));
    s.literalScore = uint16_t(s.literalScore + 16);
    if (s.literalScore > 255) {
        s.literalScore = 144;
        s.matchScore = uint16_t(s.matchScore >> 1);
    }
    PromoteRank(s.literalRanks, rank, 161);
}

void WriteRunEscapeMatch(StepContext& c, int distance, int length) {
    EmitSymbol(c.w, LiteralCode(c.s), 0);
    Emit(c.w, 0, 1);
    Emit(c.w, length == 4 ? 1 : 0, 1);
    EmitSymbol(c.w, RankCode2, distance >> 5);
    Emit(c.w, uint32_t(distance & 31), 5);
    ++c.stats.runEscapeMatches[length - 3];
}

void WriteRunExit(StepContext& c) {
    EmitSymbol(c.w, LiteralCode(c.s), 0);
    Emit(c.w, 1, 1);
    c.s.literalRunMode = false;
    c.s.literalRun = 0;
    ++c.stats.runEscapeExits;
}

// Length symbol of a long match given its length, or -1 when it cannot be one.
int LongLengthSymbol(const DecoderMirror& s, int distance, int length) {
    int l = length - 3;
    if (distance >= s.farDistanceLimit) l -= 1;
    if (distance <= 256) l -= 8;
    return (l >= 0 && l <= 255) ? l : -1;
}

int LongMinLength(const DecoderMirror& s, int distance) {
    if (distance <= 256) return 11;
    return distance >= s.farDistanceLimit ? 4 : 3;
}

void WriteLongMatch(StepContext& c, int distance, int length, bool unaryEscape) {
    DecoderMirror& s = c.s;
    if (s.literalScore >= s.matchScore) {
        TakeFlagBit(c.w, s, c.stats, 0);
        TakeFlagBit(c.w, s, c.stats, 1);
        ++c.stats.longByFlag01;
    } else {
        TakeFlagBit(c.w, s, c.stats, 1);
        ++c.stats.longByFlag1;
    }
    s.literalRun = 0;
    s.matchScore = uint16_t(s.matchScore + 16);
    if (s.matchScore > 255) {
        s.matchScore = 144;
        s.literalScore = uint16_t(s.literalScore >> 1);
    }
    uint16_t a = s.longLengthAverage;
    int l = LongLengthSymbol(s, distance, length);
    if (a >= 122) {
        EmitSymbol(c.w, LengthCodeB, l);
        ++c.stats.longLengthCodeB;
    } else if (a >= 64) {
        EmitSymbol(c.w, LengthCodeA, l);
        ++c.stats.longLengthCodeA;
    } else if (l < 8 && !unaryEscape) {
        Emit(c.w, 1, l + 1);
        ++c.stats.longLengthUnary;
    } else {
        Emit(c.w, 0, 8);
        Emit(c.w, uint32_t(l), 8);
        ++c.stats.longLengthUnaryEscape;
    }
    if (l == 255) ++c.stats.longLengthMax;
    ++c.stats.longLengthSymbols[l];
    s.longLengthAverage = uint16_t(s.longLengthAverage + l);
    s.longLengthAverage = uint16_t(s.longLengthAverage - (s.longLengthAverage >> 5));
    int r = s.distanceRanks.position[distance >> 7];
    CodeId code = DistanceCode(s);
    ++c.stats.distanceRankCode[code - RankCode0];
    EmitSymbol(c.w, code, r);
    s.distanceAverage = uint16_t(s.distanceAverage + r);
    s.distanceAverage = uint16_t(s.distanceAverage - (s.distanceAverage >> 8));
    PromoteRank(s.distanceRanks, r, 255);
    Emit(c.w, uint32_t(distance & 127), 7);
    uint16_t n = s.nearMatchCount;
    if (l != 1 && l != 4) {
        if (l == 0 && distance <= s.farDistanceLimit) {
            s.nearMatchCount = uint16_t(n + 1);
            s.nearMatchCount = uint16_t(s.nearMatchCount - (s.nearMatchCount >> 8));
        } else if (n > 0) {
            s.nearMatchCount = uint16_t(n - 1);
        }
    }
    s.farDistanceLimit = (n > 176 || (s.literalAverage >= 0x2A00 && a < 64)) ? 0x7F00 : 0x2001;
    RecordMatch(s, uint16_t(distance), uint16_t(length), true);
    ++c.stats.longMatches;
}

// Flag code 00 and, after two repeats in a row, the failed one-bit repeat test.
void BeginShortStep(StepContext& c) {
    TakeFlagBit(c.w, c.s, c.stats, 0);
    TakeFlagBit(c.w, c.s, c.stats, 0);
    c.s.literalRun = 0;
}

void EmitShortSymbol(StepContext& c, int symbol) {
    if (c.w.repeatRun == 2) {
        Emit(c.w, 0, 1);
        c.w.repeatRun = 0;
        ++c.stats.repeatBitZeros;
    }
    CodeId code = ShortCode(c.s);
    ++c.stats.shortCodeUsed[code - ShortCodeA];
    EmitSymbol(c.w, code, symbol);
}

void WriteShortMatch(StepContext& c, int distance, int length) {
    DecoderMirror& s = c.s;
    BeginShortStep(c);
    int symbol = length - 2;
    EmitShortSymbol(c, symbol);
    c.w.repeatRun = 0;
    s.shortLengthAverage = uint16_t(s.shortLengthAverage + symbol);
    s.shortLengthAverage = uint16_t(s.shortLengthAverage - (s.shortLengthAverage >> 4));
    int p = s.shortDistancePosition[distance - 1];
    EmitSymbol(c.w, RankCode2, p);
    PromoteShortDistance(s, p);
    RecordMatch(s, uint16_t(distance), uint16_t(length), true);
    ++c.stats.shortMatches;
}

void WriteRepeat(StepContext& c) {
    BeginShortStep(c);
    if (c.w.repeatRun == 2) {
        Emit(c.w, 1, 1);
        ++c.stats.repeatBitOnes;
    } else {
        CodeId code = ShortCode(c.s);
        ++c.stats.shortCodeUsed[code - ShortCodeA];
        EmitSymbol(c.w, code, 9);
        ++c.w.repeatRun;
        ++c.stats.repeats;
    }
}

int RecentMinLength(const DecoderMirror& s, int distance) {
    return 2 + (distance > 256 ? 1 : 0) + (distance > s.farDistanceLimit ? 1 : 0);
}

int RecentDistance(const DecoderMirror& s, int slot) {
    return s.recentDistances[(s.recentIndex - (slot + 1)) & 3];
}

void WriteRecentMatch(StepContext& c, int slot, int length) {
    DecoderMirror& s = c.s;
    int distance = RecentDistance(s, slot);
    BeginShortStep(c);
    EmitShortSymbol(c, 10 + slot);
    c.w.repeatRun = 0;
    EmitSymbol(c.w, LengthCodeA, length - RecentMinLength(s, distance));
    RecordMatch(s, uint16_t(distance), uint16_t(length), true);
    ++c.stats.recentMatches[slot];
}

void WriteToggle(StepContext& c) {
    BeginShortStep(c);
    EmitShortSymbol(c, 10);
    c.w.repeatRun = 0;
    EmitSymbol(c.w, LengthCodeA, 255);
    c.s.altShortCodes = !c.s.altShortCodes;
    ++c.stats.shortCodeToggles;
}

void WriteFarMatch(StepContext& c, int distance, int length) {
    BeginShortStep(c);
    EmitShortSymbol(c, 14);
    c.w.repeatRun = 0;
    EmitSymbol(c.w, LengthCodeB, length - 5);
    Emit(c.w, uint32_t(distance - 0x8000), 15);
    RecordMatch(c.s, uint16_t(distance), uint16_t(length), false);
    ++c.stats.farMatches;
}

// ---------------------------------------------------------------------------
// Choosing the steps.

enum StepKind { KindLiteral, KindShort, KindLong, KindRecent, KindFar, KindFarToggle, KindRepeat };

struct Option {
    StepKind kind = KindLiteral;
    int distance = 0;
    int length = 0;
    int slot = 0;
    bool unaryEscape = false;
    double gain = 0;  // bits saved against literals
};

struct MatchCandidate {
    int distance = 0;
    int length = 0;
};

constexpr int maxStepLength = 266;
constexpr int hashBits = 16;
constexpr int windowSize = 65536;

struct Rng {
    uint64_t state;
};

uint32_t NextRandom(Rng& rng) {
    rng.state ^= rng.state << 13;
    rng.state ^= rng.state >> 7;
    rng.state ^= rng.state << 17;
    return uint32_t(rng.state >> 16);
}

bool Chance(Rng& rng, uint32_t oneIn) { return NextRandom(rng) % oneIn == 0; }

struct Parser {
    const uint8_t* buf;  // solid history followed by the file's bytes
    int64_t end;
    std::vector<int64_t> head;
    std::vector<int64_t> chain;
    int64_t nextInsert = 0;
    int maxDepth = 24;
    double literalBits = 8.0;  // running cost of a literal, the yardstick of gains
};

uint32_t HashAt(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    return (v * 2654435761u) >> (32 - hashBits);
}

void InsertUpTo(Parser& parser, int64_t pos) {
    int64_t last = std::min(pos, parser.end - 2);
    for (int64_t q = parser.nextInsert; q < last; ++q) {
        uint32_t h = HashAt(parser.buf + q);
        parser.chain[size_t(q & (windowSize - 1))] = parser.head[h];
        parser.head[h] = q;
    }
    if (last > parser.nextInsert) parser.nextInsert = last;
}

int MatchLength(const Parser& parser, int64_t pos, int distance, int limit) {
    const uint8_t* a = parser.buf + pos;
    const uint8_t* b = a - distance;
    int n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) {
            // Little-endian loads: the lowest differing bit lies in the first differing byte.
            if constexpr (std::endian::native == std::endian::little)
                return n + (std::countr_zero(x ^ y) >> 3);
            break;
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Longest matches of at least 3 bytes within 32767 bytes (near) and beyond
// (far, only when longer than the near one).
struct FoundMatches {
    MatchCandidate nearMatch;
    MatchCandidate farMatch;
};

FoundMatches FindMatches(Parser& parser, int64_t pos) {
    FoundMatches found;
    int limit = int(std::min<int64_t>(maxStepLength, parser.end - pos));
    if (limit < 3) return found;
    InsertUpTo(parser, pos);
    int64_t cand = parser.head[HashAt(parser.buf + pos)];
    int best = 2;
    for (int depth = parser.maxDepth; cand >= 0 && depth > 0; --depth) {
        int64_t distance = pos - cand;
        if (distance > windowSize - 1 || distance <= 0) break;
        if (parser.buf[cand + best] == parser.buf[pos + best]) {
            int length = MatchLength(parser, pos, int(distance), limit);
            if (length > best) {
                best = length;
                if (distance <= 32767)
                    found.nearMatch = {int(distance), length};
                else if (length >= 5)
                    found.farMatch = {int(distance), length};
                if (length >= limit) break;
            }
        }
        cand = parser.chain[size_t(cand & (windowSize - 1))];
    }
    return found;
}

struct Chooser {
    const DecoderMirror& s;
    const StepWriter& w;
    const Parser& parser;
    int64_t pos;
    int available;  // bytes left in the file, capped at the longest step
    bool collectAll;
    std::vector<Option>* all;
    Option best;
};

void Consider(Chooser& ch, Option option, int cost) {
    option.gain = option.length * ch.parser.literalBits - cost;
    if (ch.collectAll) ch.all->push_back(option);
    if (option.gain > ch.best.gain) ch.best = option;
}

int LongLengthCost(const DecoderMirror& s, int l) {
    if (s.longLengthAverage >= 122) return CodeLength(LengthCodeB, l);
    if (s.longLengthAverage >= 64) return CodeLength(LengthCodeA, l);
    return l < 8 ? l + 1 : 16;
}

// Every step that can copy `length` (or fewer) bytes from `distance` back.
void ConsiderDistance(Chooser& ch, int distance, int length) {
    const DecoderMirror& s = ch.s;
    int repeatBit = ch.w.repeatRun == 2 ? 1 : 0;
    int shortFlag = 2;
    int longFlag = s.literalScore >= s.matchScore ? 2 : 1;
    CodeId shortCode = ShortCode(s);
    if (distance <= 256 && length >= 2) {
        int l = std::min(length, 10);
        Option o{KindShort, distance, l};
        Consider(ch, o,
                 shortFlag + repeatBit + CodeLength(shortCode, l - 2) +
                     CodeLength(RankCode2, s.shortDistancePosition[distance - 1]));
    }
    if (distance <= 32767) {
        int minLength = LongMinLength(s, distance);
        if (length >= minLength) {
            int l = std::min(length, minLength + 255);
            Option o{KindLong, distance, l};
            Consider(ch, o,
                     longFlag + LongLengthCost(s, l - minLength) +
                         CodeLength(DistanceCode(s), s.distanceRanks.position[distance >> 7]) + 7);
        }
    }
    for (int slot = 0; slot < 4; ++slot) {
        if (RecentDistance(s, slot) != distance) continue;
        int minLength = RecentMinLength(s, distance);
        if (length >= minLength) {
            int l = std::min(length, minLength + (slot == 0 ? 254 : 255));
            Option o{KindRecent, distance, l, slot};
            Consider(ch, o,
                     shortFlag + repeatBit + CodeLength(shortCode, 10 + slot) +
                         CodeLength(LengthCodeA, l - minLength));
        }
        break;
    }
    if (distance >= 32768 && length >= 5) {
        int l = std::min(length, 260);
        if (s.altShortCodes) {
            Option o{KindFar, distance, l};
            Consider(ch, o, shortFlag + repeatBit + CodeLength(shortCode, 14) +
                                CodeLength(LengthCodeB, l - 5) + 15);
        } else {
            Option o{KindFarToggle, distance, l};
            Consider(ch, o, 2 * shortFlag + repeatBit + CodeLength(shortCode, 10) +
                                CodeLength(LengthCodeA, 255) + 5 + CodeLength(LengthCodeB, l - 5) +
                                15);
        }
    }
    if (distance == s.prevMatchDistance && s.prevMatchLength > 0 &&
        s.prevMatchLength <= length) {
        Option o{KindRepeat, distance, s.prevMatchLength};
        Consider(ch, o, shortFlag + (repeatBit ? 1 : CodeLength(shortCode, 9)));
    }
}

Option ChooseStep(const DecoderMirror& s, const StepWriter& w, const Parser& parser, int64_t pos,
                  const FoundMatches& found, std::vector<Option>* all) {
    Chooser ch{s, w, parser, pos, int(std::min<int64_t>(maxStepLength, parser.end - pos)),
               all != nullptr, all, Option{}};
    int distances[7] = {};
    int count = 0;
    auto addDistance = [&](int distance) {
        if (distance <= 0 || distance > pos) return;
        for (int i = 0; i < count; ++i)
            if (distances[i] == distance) return;
        distances[count++] = distance;
    };
    addDistance(found.nearMatch.distance);
    addDistance(found.farMatch.distance);
    for (int slot = 0; slot < 4; ++slot) addDistance(RecentDistance(s, slot));
    addDistance(s.prevMatchDistance);
    for (int i = 0; i < count; ++i) {
        int length = MatchLength(parser, pos, distances[i], ch.available);
        if (length >= 2) ConsiderDistance(ch, distances[i], length);
    }
    return ch.best;
}

// A shorter version of a varied option, still valid for its kind.
void ShortenAtRandom(const DecoderMirror& s, Option& o, Rng& rng) {
    int minLength = 0;
    switch (o.kind) {
    case KindShort: minLength = 2; break;
    case KindLong: minLength = LongMinLength(s, o.distance); break;
    case KindRecent: minLength = RecentMinLength(s, o.distance); break;
    case KindFar:
    case KindFarToggle: minLength = 5; break;
    default: return;
    }
    if (o.length > minLength && Chance(rng, 2))
        o.length = minLength + int(NextRandom(rng) % uint32_t(o.length - minLength + 1));
}

struct Encoder {
    DecoderMirror& s;
    StepWriter w;
    EncoderStats& stats;
    Parser parser;
    Rng rng;
    bool varied;
};

void NoteLiteralCost(Encoder& e, uint8_t byte) {
    int rank = e.s.literalRanks.position[byte];
    int cost = CodeLength(LiteralCode(e.s), e.s.literalRunMode ? rank + 1 : rank);
    if (!e.s.literalRunMode) cost += e.s.literalScore >= e.s.matchScore ? 1 : 2;
    e.parser.literalBits = e.parser.literalBits * 0.9375 + cost * 0.0625;
}

int64_t Perform(Encoder& e, const Option& o, int64_t pos) {
    StepContext c{e.s, e.w, e.stats};
    switch (o.kind) {
    case KindLiteral:
        NoteLiteralCost(e, e.parser.buf[pos]);
        WriteLiteral(c, e.parser.buf[pos]);
        return 1;
    case KindShort: WriteShortMatch(c, o.distance, o.length); return o.length;
    case KindLong: WriteLongMatch(c, o.distance, o.length, o.unaryEscape); return o.length;
    case KindRecent: WriteRecentMatch(c, o.slot, o.length); return o.length;
    case KindFarToggle: WriteToggle(c); [[fallthrough]];
    case KindFar: WriteFarMatch(c, o.distance, o.length); return o.length;
    case KindRepeat: WriteRepeat(c); return o.length;
    }
    return 0;
}

// One step inside literal-run mode: a literal, an escape match or leaving the mode.
// Returns the bytes produced (0 when the mode was left).
int64_t RunModeStep(Encoder& e, int64_t pos, const FoundMatches& found) {
    StepContext c{e.s, e.w, e.stats};
    const DecoderMirror& s = e.s;
    // The escape copies 3 or 4 bytes from below 8192 bytes back.
    MatchCandidate escape;
    auto tryEscape = [&](int distance) {
        if (distance <= 0 || distance >= 8192 || distance > pos) return;
        int length = MatchLength(e.parser, pos, distance, int(std::min<int64_t>(4, e.parser.end - pos)));
        if (length >= 3 && length > escape.length) escape = {distance, length};
    };
    tryEscape(found.nearMatch.distance);
    for (int slot = 0; slot < 4; ++slot) tryEscape(RecentDistance(s, slot));
    int escapeBits = CodeLength(LiteralCode(s), 0);
    if (e.varied) {
        if (Chance(e.rng, 8)) {
            WriteRunExit(c);
            return 0;
        }
        if (escape.length > 0 && Chance(e.rng, 2)) {
            int length = escape.length == 4 && Chance(e.rng, 3) ? 3 : escape.length;
            WriteRunEscapeMatch(c, escape.distance, length);
            return length;
        }
    } else {
        Option normal = ChooseStep(s, e.w, e.parser, pos, found, nullptr);
        double escapeGain = 0;
        if (escape.length > 0)
            escapeGain = escape.length * e.parser.literalBits -
                         (escapeBits + 2 + CodeLength(RankCode2, escape.distance >> 5) + 5);
        if (normal.gain - (escapeBits + 1 + 2) > std::max(escapeGain, 0.0)) {
            WriteRunExit(c);
            return 0;
        }
        if (escapeGain > 0) {
            WriteRunEscapeMatch(c, escape.distance, escape.length);
            return escape.length;
        }
    }
    NoteLiteralCost(e, e.parser.buf[pos]);
    WriteLiteral(c, e.parser.buf[pos]);
    return 1;
}

Option VariedChoice(Encoder& e, int64_t pos, const FoundMatches& found) {
    std::vector<Option> all;
    Option best = ChooseStep(e.s, e.w, e.parser, pos, found, &all);
    Option literal;
    if (Chance(e.rng, 10) || all.empty()) return literal;
    // Repeats whenever they fit, so that runs of them reach the repeat bit.
    for (const Option& o : all)
        if (o.kind == KindRepeat && !Chance(e.rng, 4)) return o;
    Option o = Chance(e.rng, 2) ? all[NextRandom(e.rng) % all.size()] : best;
    if (o.gain <= 0 && !Chance(e.rng, 3)) return literal;
    ShortenAtRandom(e.s, o, e.rng);
    if (o.kind == KindLong) o.unaryEscape = Chance(e.rng, 3);
    return o;
}

void EncodeSteps(Encoder& e, int64_t start) {
    int64_t pos = start;
    bool haveNext = false;
    FoundMatches next;
    while (pos < e.parser.end) {
        FoundMatches found = haveNext ? next : FindMatches(e.parser, pos);
        haveNext = false;
        if (e.s.literalRunMode) {
            pos += RunModeStep(e, pos, found);
            continue;
        }
        Option o;
        if (e.varied) {
            if (Chance(e.rng, 64)) {
                StepContext c{e.s, e.w, e.stats};
                WriteToggle(c);
                continue;
            }
            o = VariedChoice(e, pos, found);
        } else {
            o = ChooseStep(e.s, e.w, e.parser, pos, found, nullptr);
            // Lazy matching: a literal first when the next position matches better.
            if (o.kind != KindLiteral && o.length < 32 && pos + 1 < e.parser.end) {
                next = FindMatches(e.parser, pos + 1);
                haveNext = true;
                Option later = ChooseStep(e.s, e.w, e.parser, pos + 1, next, nullptr);
                if (later.gain > o.gain + 1) o = Option{};
            }
            if (o.kind != KindLiteral) haveNext = false;
        }
        pos += Perform(e, o, pos);
    }
}

}  // namespace

struct EncoderSession {
    DecoderMirror state;
    std::vector<uint8_t> history;  // the last bytes of the solid chain, at most 65536
    EncoderStats stats;
    uint64_t files = 0;
};

EncoderSession* NewEncoderSession() {
    EncoderSession* session = new EncoderSession();
    ResetFresh(session->state);
    return session;
}

void FreeEncoderSession(EncoderSession* session) { delete session; }

EncoderSession* CopyEncoderSession(const EncoderSession& session) { return new EncoderSession(session); }

const EncoderStats& SessionStats(const EncoderSession& session) { return session.stats; }

std::vector<uint8_t> EncodeFile(EncoderSession& session, const uint8_t* data, size_t size,
                                bool continueSolid, const EncodeOptions& options) {
    ++session.files;
    if (!continueSolid) {
        ResetFresh(session.state);
        session.history.clear();
    }
    // Reset of every call, solid or not.
    session.state.literalRunMode = false;
    if (size == 0) return {};

    std::vector<uint8_t> buf;
    buf.reserve(session.history.size() + size + 8);
    buf.insert(buf.end(), session.history.begin(), session.history.end());
    buf.insert(buf.end(), data, data + size);
    int64_t start = int64_t(session.history.size());

    Encoder e{session.state, StepWriter{}, session.stats, Parser{}, Rng{}, options.varied};
    e.parser.buf = buf.data();
    e.parser.end = int64_t(buf.size());
    e.parser.head.assign(size_t(1) << hashBits, -1);
    e.parser.chain.assign(windowSize, -1);
    e.rng.state = (uint64_t(options.seed) << 32) ^ (session.files * 0x9E3779B97F4A7C15ull) ^ 0x5DEECE66Dull;
    if (e.rng.state == 0) e.rng.state = 1;
    e.w.out.bytes.reserve(size / 2 + 64);
    InsertUpTo(e.parser, start);

    // The first flag byte is read before the first step.
    OpenFlagByte(e.w);
    e.w.flagBitsLeft = 8;
    EncodeSteps(e, start);
    PadFlagByte(e.w, e.s, e.stats);
    FinishBits(e.w.out);
    // The decoder peeks three bytes at a time; keep its last peeks inside the data.
    e.w.out.bytes.push_back(0);
    e.w.out.bytes.push_back(0);

    size_t keep = std::min<size_t>(buf.size(), windowSize);
    session.history.assign(buf.end() - int64_t(keep), buf.end());
    return std::move(e.w.out.bytes);
}
