// SPDX-License-Identifier: MIT
// Deliberately literal: 16-bit fields, PeekBits over three bytes, the window as
// a 64 KiB ring, one step of the loop at a time.
#include "reference_decoder.h"

#include <cstring>

namespace {

struct Code {
    std::vector<uint8_t> lookup;
    uint8_t lengths[257] = {};
    int indexBits = 0;
};

void ExpandCode(const std::vector<uint16_t>& words, Code& code, int indexBits) {
    code.indexBits = indexBits;
    code.lookup.assign(size_t(1) << indexBits, 0);
    for (size_t s = 0; s < words.size(); ++s) {
        int length = words[s] % 16;
        code.lengths[s] = uint8_t(length);
        uint32_t first = uint32_t(words[s]) >> (16 - indexBits);
        for (uint32_t i = 0; i < (1u << (indexBits - length)); ++i)
            code.lookup[first + i] = uint8_t(s % 256);
    }
}

std::vector<uint16_t> Canonical(const int (&counts)[12]) {
    std::vector<uint16_t> words;
    uint32_t code = 0;
    for (int length = 1; length <= 12; ++length) {
        code *= 2;
        for (int i = 0; i < counts[length - 1]; ++i) {
            words.push_back(uint16_t((code << (16 - length)) + uint32_t(length)));
            ++code;
        }
    }
    return words;
}

struct Tables {
    Code shortA, shortB, shortC, shortD, unary, lengthA, lengthB, rank[5];
};

const Tables& GetTables() {
    static const Tables tables = [] {
        Tables t;
        ExpandCode({0x0001, 0xA003, 0xD004, 0xE004, 0xF005, 0xF806, 0xFC07, 0xFE08, 0xFF08, 0xC004,
                    0x8004, 0x9005, 0x9806, 0x9C06},
                   t.shortA, 8);
        ExpandCode({0x0002, 0x4003, 0x6003, 0xA003, 0xD004, 0xE004, 0xF005, 0xF806, 0xFC06, 0xC004,
                    0x8004, 0x9005, 0x9806, 0x9C06},
                   t.shortB, 8);
        ExpandCode({0x0001, 0xA004, 0xD004, 0xE004, 0xF005, 0xF806, 0xFC07, 0xFE08, 0xFF08, 0xC004,
                    0x8004, 0x9005, 0x9806, 0x9C06, 0xB004},
                   t.shortC, 8);
        ExpandCode({0x0002, 0x4003, 0x6003, 0xA004, 0xD004, 0xE004, 0xF005, 0xF806, 0xFC06, 0xC004,
                    0x8004, 0x9005, 0x9806, 0x9C06, 0xB004},
                   t.shortD, 8);
        ExpandCode({0x8001, 0x4002, 0x2003, 0x1004, 0x0805, 0x0406, 0x0207, 0x0108, 0x0008},
                   t.unary, 8);
        ExpandCode(Canonical({0, 2, 1, 2, 2, 4, 5, 4, 4, 8, 0, 224}), t.lengthA, 12);
        ExpandCode(Canonical({0, 0, 5, 2, 2, 4, 5, 4, 4, 8, 2, 220}), t.lengthB, 12);
        ExpandCode(Canonical({0, 0, 0, 8, 8, 8, 9, 0, 0, 0, 0, 224}), t.rank[0], 12);
        ExpandCode(Canonical({0, 0, 0, 0, 4, 40, 16, 16, 4, 0, 47, 130}), t.rank[1], 12);
        ExpandCode(Canonical({0, 0, 0, 0, 2, 5, 46, 64, 116, 24, 0, 0}), t.rank[2], 10);
        ExpandCode(Canonical({0, 0, 0, 0, 0, 2, 14, 202, 33, 6, 0, 0}), t.rank[3], 10);
        ExpandCode(Canonical({0, 0, 0, 0, 0, 0, 0, 255, 2, 0, 0, 0}), t.rank[4], 10);
        return t;
    }();
    return tables;
}

struct State {
    uint16_t literalRanks[256];
    uint8_t literalTagStart[256];
    uint8_t shortDistanceOrder[256];
    uint16_t distanceRanks[256];
    uint8_t distanceTagStart[256];
    uint16_t flagRanks[256];
    uint8_t flagTagStart[256];
    uint16_t literalAverage, distanceAverage, shortLengthAverage, longLengthAverage;
    uint16_t nearMatchCount;
    uint8_t literalRun, literalRunMode;
    uint16_t literalScore, matchScore, farDistanceLimit;
    uint8_t altShortCodes;
    uint16_t flushedPos, prevMatchDistance, prevMatchLength;
    uint16_t recentDistances[4];
    uint16_t recentIndex;
};

}  // namespace

struct ReferenceDecoder {
    State s;
    uint8_t window[65536];
    // per call
    const std::vector<uint8_t>* input;
    size_t inputPos;
    int bitOffset;
    uint8_t flagByte;
    int16_t flagBitsLeft;
    int16_t repeatRun;
    int64_t unpackedLeft;
    uint16_t windowPos;
    std::vector<uint8_t>* output;
};

namespace {

uint16_t PeekBits(ReferenceDecoder& d) {
    auto at = [&](size_t i) -> uint32_t { return i < d.input->size() ? (*d.input)[i] : 0; };
    uint32_t v = (at(d.inputPos) << 16) | (at(d.inputPos + 1) << 8) | at(d.inputPos + 2);
    return uint16_t(v >> (8 - d.bitOffset));
}

void SkipBits(ReferenceDecoder& d, int n) {
    d.bitOffset += n;
    d.inputPos += size_t(d.bitOffset / 8);
    d.bitOffset %= 8;
}

int DecodeSymbol(ReferenceDecoder& d, const Code& code) {
    uint16_t v = PeekBits(d);
    int s = code.lookup[v >> (16 - code.indexBits)];
    SkipBits(d, code.lengths[s]);
    return s;
}

void RescaleRanks(uint16_t* table, uint8_t* tagStart) {
    for (int i = 0; i < 256; ++i) table[i] = uint16_t((table[i] & 0xFF00) | (7 - i / 32));
    std::memset(tagStart, 0, 256);
    for (int t = 0; t <= 6; ++t) tagStart[t] = uint8_t(32 * (7 - t));
}

uint8_t PromoteRank(uint16_t* table, uint8_t* tagStart, int r, int limit) {
    for (;;) {
        uint16_t e = table[r];
        int t = e & 0xFF;
        uint8_t p = tagStart[t];
        tagStart[t] = uint8_t(p + 1);
        if (t + 1 > limit) {
            RescaleRanks(table, tagStart);
            continue;
        }
        table[r] = table[p];
        table[p] = uint16_t((e & 0xFF00) | (t + 1));
        return uint8_t(e >> 8);
    }
}

void InitRankTables(State& s) {
    for (int i = 0; i < 256; ++i) {
        s.literalRanks[i] = uint16_t(i << 8);
        s.shortDistanceOrder[i] = uint8_t(i);
        s.distanceRanks[i] = uint16_t(i << 8);
        s.flagRanks[i] = uint16_t(((256 - i) % 256) << 8);
    }
    std::memset(s.literalTagStart, 0, 256);
    std::memset(s.distanceTagStart, 0, 256);
    std::memset(s.flagTagStart, 0, 256);
    RescaleRanks(s.distanceRanks, s.distanceTagStart);
}

void ReadFlagByte(ReferenceDecoder& d) {
    int s = DecodeSymbol(d, GetTables().rank[2]);
    d.flagByte = uint8_t(d.s.flagRanks[s] >> 8);
    PromoteRank(d.s.flagRanks, d.s.flagTagStart, s, 255);
}

int TakeFlagBit(ReferenceDecoder& d) {
    if (--d.flagBitsLeft < 0) {
        ReadFlagByte(d);
        d.flagBitsLeft = 7;
    }
    int bit = d.flagByte >> 7;
    d.flagByte = uint8_t(d.flagByte << 1);
    return bit;
}

void CopyMatch(ReferenceDecoder& d, uint16_t distance, uint16_t length) {
    d.unpackedLeft -= length;
    for (int i = 0; i < length; ++i) {
        d.window[d.windowPos] = d.window[uint16_t(d.windowPos - distance)];
        d.output->push_back(d.window[d.windowPos]);
        ++d.windowPos;
    }
}

void DecodeLiteral(ReferenceDecoder& d) {
    State& s = d.s;
    const Tables& t = GetTables();
    uint16_t v = PeekBits(d);
    const Code* code;
    if (s.literalAverage >= 0x7600) code = &t.rank[4];
    else if (s.literalAverage >= 0x5E00) code = &t.rank[3];
    else if (s.literalAverage >= 0x3600) code = &t.rank[2];
    else if (s.literalAverage >= 0x0E00) code = &t.rank[1];
    else code = &t.rank[0];
    int sym = code->lookup[v >> (16 - code->indexBits)];
    if (s.literalRunMode && sym == 0 && v > 0x0FFF) sym = 256;
    SkipBits(d, code->lengths[sym]);
    int rank;
    if (s.literalRunMode) {
        if (sym == 0) {
            uint16_t w = PeekBits(d);
            SkipBits(d, 1);
            if (w >= 0x8000) {
                s.literalRunMode = 0;
                s.literalRun = 0;
                return;
            }
            int h = t.rank[2].lookup[(w >> 4) % 1024];
            SkipBits(d, t.rank[2].lengths[h] + 1);
            uint16_t x = PeekBits(d);
            uint16_t distance = uint16_t(h * 32 + (x >> 11));
            SkipBits(d, 5);
            CopyMatch(d, distance, (w & 0x4000) ? 4 : 3);
            return;
        }
        rank = sym - 1;
    } else {
        rank = sym;
        if (s.literalRun >= 16 && d.flagBitsLeft == 0) s.literalRunMode = 1;
        s.literalRun = uint8_t(s.literalRun + 1);
    }
    s.literalAverage = uint16_t(s.literalAverage + rank);
    s.literalAverage = uint16_t(s.literalAverage - (s.literalAverage >> 8));
    s.literalScore = uint16_t(s.literalScore + 16);
    if (s.literalScore > 255) {
        s.literalScore = 144;
        s.matchScore = uint16_t(s.matchScore >> 1);
    }
    uint8_t byte = uint8_t(s.literalRanks[rank] >> 8);
    d.window[d.windowPos++] = byte;
    d.output->push_back(byte);
    --d.unpackedLeft;
    PromoteRank(s.literalRanks, s.literalTagStart, rank, 161);
}

void RecordMatch(State& s, uint16_t distance, uint16_t length, bool recent) {
    if (recent) {
        s.recentDistances[s.recentIndex] = distance;
        s.recentIndex = uint16_t((s.recentIndex + 1) % 4);
    }
    s.prevMatchLength = length;
    s.prevMatchDistance = distance;
}

void DecodeShortMatch(ReferenceDecoder& d) {
    State& s = d.s;
    const Tables& t = GetTables();
    s.literalRun = 0;
    uint16_t v = PeekBits(d);
    if (d.repeatRun == 2) {
        SkipBits(d, 1);
        if (v >= 0x8000) {
            CopyMatch(d, s.prevMatchDistance, s.prevMatchLength);
            return;
        }
        v = uint16_t(v * 2);
        d.repeatRun = 0;
    }
    const Code* code;
    if (!s.altShortCodes) code = s.shortLengthAverage < 37 ? &t.shortA : &t.shortB;
    else code = s.shortLengthAverage < 37 ? &t.shortC : &t.shortD;
    int sym = code->lookup[v >> 8];
    SkipBits(d, code->lengths[sym]);
    if (sym <= 8) {
        d.repeatRun = 0;
        s.shortLengthAverage = uint16_t(s.shortLengthAverage + sym);
        s.shortLengthAverage = uint16_t(s.shortLengthAverage - (s.shortLengthAverage >> 4));
        int p = DecodeSymbol(d, t.rank[2]);
        uint8_t dm1 = s.shortDistanceOrder[p];
        if (p > 0) {
            s.shortDistanceOrder[p] = s.shortDistanceOrder[p - 1];
            s.shortDistanceOrder[p - 1] = dm1;
        }
        uint16_t distance = uint16_t(dm1 + 1);
        RecordMatch(s, distance, uint16_t(sym + 2), true);
        CopyMatch(d, distance, uint16_t(sym + 2));
    } else if (sym == 9) {
        ++d.repeatRun;
        CopyMatch(d, s.prevMatchDistance, s.prevMatchLength);
    } else if (sym <= 13) {
        d.repeatRun = 0;
        uint16_t distance = s.recentDistances[(s.recentIndex - (sym - 9)) & 3];
        int l = DecodeSymbol(d, t.lengthA);
        int length = l + 2;
        if (sym == 10 && l == 255) {
            s.altShortCodes = !s.altShortCodes;
            return;
        }
        if (distance > 256) ++length;
        if (distance > s.farDistanceLimit) ++length;
        RecordMatch(s, distance, uint16_t(length), true);
        CopyMatch(d, distance, uint16_t(length));
    } else {
        d.repeatRun = 0;
        int l = DecodeSymbol(d, t.lengthB);
        uint16_t w = PeekBits(d);
        uint16_t distance = uint16_t(0x8000 + (w >> 1));
        SkipBits(d, 15);
        RecordMatch(s, distance, uint16_t(l + 5), false);
        CopyMatch(d, distance, uint16_t(l + 5));
    }
}

void DecodeLongMatch(ReferenceDecoder& d) {
    State& s = d.s;
    const Tables& t = GetTables();
    s.literalRun = 0;
    s.matchScore = uint16_t(s.matchScore + 16);
    if (s.matchScore > 255) {
        s.matchScore = 144;
        s.literalScore = uint16_t(s.literalScore >> 1);
    }
    uint16_t a = s.longLengthAverage;
    int l;
    if (a >= 122) {
        l = DecodeSymbol(d, t.lengthB);
    } else if (a >= 64) {
        l = DecodeSymbol(d, t.lengthA);
    } else {
        uint16_t v = PeekBits(d);
        if (v < 0x0100) {
            l = v;
            SkipBits(d, 16);
        } else {
            l = t.unary.lookup[v >> 8];
            SkipBits(d, t.unary.lengths[l]);
        }
    }
    s.longLengthAverage = uint16_t(s.longLengthAverage + l);
    s.longLengthAverage = uint16_t(s.longLengthAverage - (s.longLengthAverage >> 5));
    int r;
    if (s.distanceAverage >= 0x2900) r = DecodeSymbol(d, t.rank[2]);
    else if (s.distanceAverage >= 0x0700) r = DecodeSymbol(d, t.rank[1]);
    else r = DecodeSymbol(d, t.rank[0]);
    s.distanceAverage = uint16_t(s.distanceAverage + r);
    s.distanceAverage = uint16_t(s.distanceAverage - (s.distanceAverage >> 8));
    int hi = PromoteRank(s.distanceRanks, s.distanceTagStart, r, 255);
    uint16_t v = PeekBits(d);
    uint16_t distance = uint16_t(hi * 128 + (v >> 9));
    SkipBits(d, 7);
    uint16_t n = s.nearMatchCount;
    if (l != 1 && l != 4) {
        if (l == 0 && distance <= s.farDistanceLimit) {
            s.nearMatchCount = uint16_t(n + 1);
            s.nearMatchCount = uint16_t(s.nearMatchCount - (s.nearMatchCount >> 8));
        } else if (n > 0) {
            s.nearMatchCount = uint16_t(n - 1);
        }
    }
    int length = l + 3;
    if (distance >= s.farDistanceLimit) ++length;
    if (distance <= 256) length += 8;
    s.farDistanceLimit = (n > 176 || (s.literalAverage >= 0x2A00 && a < 64)) ? 0x7F00 : 0x2001;
    RecordMatch(s, distance, uint16_t(length), true);
    CopyMatch(d, distance, uint16_t(length));
}

}  // namespace

std::unique_ptr<ReferenceDecoder, void (*)(ReferenceDecoder*)> NewReferenceDecoder() {
    ReferenceDecoder* d = new ReferenceDecoder();
    std::memset(&d->s, 0, sizeof d->s);
    return {d, [](ReferenceDecoder* p) { delete p; }};
}

std::vector<uint8_t> ReferenceDecode(ReferenceDecoder& d, const std::vector<uint8_t>& packed,
                                     bool continueSolid, int64_t size) {
    std::vector<uint8_t> output;
    State& s = d.s;
    if (!continueSolid) {
        std::memset(&s, 0, sizeof s);
        s.literalAverage = 0x3500;
        s.farDistanceLimit = 0x2001;
        s.matchScore = 0x80;
        s.literalScore = 0x80;
    }
    d.flagBitsLeft = 0;
    d.inputPos = 0;
    d.bitOffset = 0;
    d.flagByte = 0;
    s.literalRunMode = 0;
    d.repeatRun = 0;
    if (!continueSolid) {
        InitRankTables(s);
        std::memset(d.window, 0, sizeof d.window);
        d.windowPos = 0;
    } else {
        d.windowPos = s.flushedPos;
    }
    d.input = &packed;
    d.output = &output;
    d.unpackedLeft = size - 1;
    if (d.unpackedLeft < 0) return output;
    ReadFlagByte(d);
    d.flagBitsLeft = 8;
    // A damaged stream must not spin forever on steps without output.
    while (d.unpackedLeft >= 0 && d.inputPos <= packed.size() + 4) {
        if (s.literalRunMode) {
            DecodeLiteral(d);
            continue;
        }
        if (TakeFlagBit(d)) {
            if (s.literalScore >= s.matchScore) DecodeLiteral(d);
            else DecodeLongMatch(d);
        } else if (TakeFlagBit(d)) {
            if (s.literalScore >= s.matchScore) DecodeLongMatch(d);
            else DecodeLiteral(d);
        } else {
            DecodeShortMatch(d);
        }
    }
    s.flushedPos = d.windowPos;
    return output;
}
