// SPDX-License-Identifier: MIT
// The decoding loop and its three steps: literal, short match, long match.
#include <cstring>

#include "internal.h"

namespace {

// Flag code 1 means the kind with the higher score, 01 the other, 00 a short match.
int TakeFlagBit(Decoder& dec) {
    if (dec.flagBits == noFlagBits) ReadFlagByte(dec);
    const int bit = static_cast<int>(dec.flagBits >> 31);
    dec.flagBits <<= 1;
    return bit;
}

// Branch-free: whether the score restarts follows the data, not a pattern.
void AddScore(uint16_t& own, uint16_t& other) {
    const uint16_t next = static_cast<uint16_t>(own + scoreStep);
    const unsigned restart = next > scoreMax;
    own = static_cast<uint16_t>(restart ? scoreRestart : next);
    other = static_cast<uint16_t>(other >> restart);
}

void RememberDistance(DecoderState& st, uint16_t distance) {
    st.recentDistances[st.recentIndex] = distance;
    st.recentIndex = static_cast<uint16_t>((st.recentIndex + 1) & 3);
}

void MatchAndRemember(Decoder& dec, uint16_t distance, uint16_t length) {
    DecoderState& st = *dec.state;
    st.prevMatchLength = length;
    st.prevMatchDistance = distance;
    CopyMatch(dec, distance, length);
}

}  // namespace

[[gnu::always_inline]] inline void DecodeLiteral(Decoder& dec) {
    DecoderState& st = *dec.state;
    const uint16_t v = PeekBits(dec);
    int code;
    if (st.literalAverage >= literalRankCodeFrom[3]) code = RankCode4;
    else if (st.literalAverage >= literalRankCodeFrom[2]) code = RankCode3;
    else if (st.literalAverage >= literalRankCodeFrom[1]) code = RankCode2;
    else if (st.literalAverage >= literalRankCodeFrom[0]) code = RankCode1;
    else code = RankCode0;
    const unsigned entry = SymbolTable(dec.work, code)[v >> (16 - codeIndexBits[code])];
    int s = static_cast<int>(entry & 0xFF);
    // The lookup byte 0 stands for symbol 0 and the all-ones symbol 256.
    if (st.literalRunMode && s == 0 && v > 0x0FFF) [[unlikely]] {
        s = 256;
        SkipBits(dec, LengthTable(dec.work, code)[256]);
    } else {
        SkipBits(dec, static_cast<int>(entry >> 8));
    }

    int rank;
    if (st.literalRunMode) [[unlikely]] {
        if (s == 0) {
            const uint16_t w = PeekBits(dec);
            SkipBits(dec, 1);
            if (w >= 0x8000) {
                st.literalRunMode = 0;
                st.literalRun = 0;
                return;
            }
            const unsigned high = SymbolTable(dec.work, RankCode2)[(w >> 4) & 1023];
            const int h = static_cast<int>(high & 0xFF);
            SkipBits(dec, static_cast<int>(high >> 8) + 1);
            const uint16_t x = PeekBits(dec);
            const uint16_t distance = static_cast<uint16_t>(h * 32 + (x >> 11));
            SkipBits(dec, 5);
            CopyMatch(dec, distance, static_cast<uint16_t>(escapeShortLength + ((w >> 14) & 1)));
            return;
        }
        rank = s - 1;
    } else {
        rank = s;
        if (st.literalRun >= literalRunModeAfter && dec.flagBits == noFlagBits) st.literalRunMode = 1;
        st.literalRun = static_cast<uint8_t>(st.literalRun + 1);
    }
    st.literalAverage = static_cast<uint16_t>(st.literalAverage + rank);
    st.literalAverage = static_cast<uint16_t>(st.literalAverage - (st.literalAverage >> literalAverageShift));
    AddScore(st.literalScore, st.matchScore);
    *dec.out++ = static_cast<uint8_t>(PromoteRank(st.literalRanks, st.literalTagStart, rank, literalWeightLimit));
    --dec.unpackedLeft;
}

[[gnu::always_inline]] inline void DecodeShortMatch(Decoder& dec) {
    DecoderState& st = *dec.state;
    st.literalRun = 0;
    uint16_t v = PeekBits(dec);
    if (dec.repeatRun == 2) {
        SkipBits(dec, 1);
        if (v >= 0x8000) {
            CopyMatch(dec, st.prevMatchDistance, st.prevMatchLength);
            return;
        }
        v = static_cast<uint16_t>(v << 1);
        dec.repeatRun = 0;
    }
    int code;
    if (!st.altShortCodes) code = st.shortLengthAverage < shortCodeBFrom ? ShortCodeA : ShortCodeB;
    else code = st.shortLengthAverage < shortCodeBFrom ? ShortCodeC : ShortCodeD;
    const unsigned entry = SymbolTable(dec.work, code)[v >> 8];
    const int s = static_cast<int>(entry & 0xFF);
    SkipBits(dec, static_cast<int>(entry >> 8));

    if (s < shortLengthSymbols) {
        dec.repeatRun = 0;
        st.shortLengthAverage = static_cast<uint16_t>(st.shortLengthAverage + s);
        st.shortLengthAverage =
            static_cast<uint16_t>(st.shortLengthAverage - (st.shortLengthAverage >> shortLengthAverageShift));
        const int p = DecodeSymbol(dec, RankCode2);
        const uint16_t distance = static_cast<uint16_t>(PromoteShortDistance(st, p) + 1);
        RememberDistance(st, distance);
        MatchAndRemember(dec, distance, static_cast<uint16_t>(s + shortMatchBase));
    } else if (s == 9) {
        ++dec.repeatRun;
        CopyMatch(dec, st.prevMatchDistance, st.prevMatchLength);
    } else if (s <= 13) {
        dec.repeatRun = 0;
        const uint16_t distance = st.recentDistances[(st.recentIndex - (s - 9)) & 3];
        const int l = DecodeSymbol(dec, LengthCodeA);
        if (s == 10 && l == maxLengthSymbol) [[unlikely]] {
            st.altShortCodes = !st.altShortCodes;
            return;
        }
        uint16_t length = static_cast<uint16_t>(l + recentMatchBase);
        length = static_cast<uint16_t>(length + farBonus * ((distance > nearDistance) + (distance > st.farDistanceLimit)));
        RememberDistance(st, distance);
        MatchAndRemember(dec, distance, length);
    } else {
        dec.repeatRun = 0;
        const int l = DecodeSymbol(dec, LengthCodeB);
        const uint16_t w = PeekBits(dec);
        const uint16_t distance = static_cast<uint16_t>(farMatchDistance + (w >> (16 - farDistanceBits)));
        SkipBits(dec, farDistanceBits);
        MatchAndRemember(dec, distance, static_cast<uint16_t>(l + farMatchBase));
    }
}

[[gnu::always_inline]] inline void DecodeLongMatch(Decoder& dec) {
    DecoderState& st = *dec.state;
    st.literalRun = 0;
    AddScore(st.matchScore, st.literalScore);
    const uint16_t a = st.longLengthAverage;
    int l;
    if (a >= longLengthCodeBFrom) {
        l = DecodeSymbol(dec, LengthCodeB);
    } else if (a >= longLengthCodeAFrom) {
        l = DecodeSymbol(dec, LengthCodeA);
    } else {
        const uint16_t v = PeekBits(dec);
        if (v < 0x0100) [[unlikely]] {
            // Eight zero bits escape to an 8-bit length symbol.
            l = v;
            SkipBits(dec, unaryEscapeBits);
        } else {
            const unsigned entry = SymbolTable(dec.work, LengthUnaryCode)[v >> 8];
            l = static_cast<int>(entry & 0xFF);
            SkipBits(dec, static_cast<int>(entry >> 8));
        }
    }
    st.longLengthAverage = static_cast<uint16_t>(st.longLengthAverage + l);
    st.longLengthAverage =
        static_cast<uint16_t>(st.longLengthAverage - (st.longLengthAverage >> longLengthAverageShift));

    int r;
    if (st.distanceAverage >= distanceRankCodeFrom[1]) r = DecodeSymbol(dec, RankCode2);
    else if (st.distanceAverage >= distanceRankCodeFrom[0]) r = DecodeSymbol(dec, RankCode1);
    else r = DecodeSymbol(dec, RankCode0);
    st.distanceAverage = static_cast<uint16_t>(st.distanceAverage + r);
    st.distanceAverage = static_cast<uint16_t>(st.distanceAverage - (st.distanceAverage >> distanceAverageShift));
    const int hi = PromoteRank(st.distanceRanks, st.distanceTagStart, r, rankWeightLimit);
    const uint16_t v = PeekBits(dec);
    const uint16_t distance = static_cast<uint16_t>((hi << longDistanceBits) + (v >> (16 - longDistanceBits)));
    SkipBits(dec, longDistanceBits);

    // The count and the bonuses follow the data: selects, not branches.
    const uint16_t n = st.nearMatchCount;
    const uint16_t grown = static_cast<uint16_t>(n + 1);
    const unsigned up = grown - (grown >> nearMatchCountShift);
    const unsigned down = n - (n > 0);
    const unsigned moved = (l == 0 && distance <= st.farDistanceLimit) ? up : down;
    st.nearMatchCount = static_cast<uint16_t>((l == 1 || l == 4) ? n : moved);
    const uint16_t length = static_cast<uint16_t>(l + longMatchBase + farBonus * (distance >= st.farDistanceLimit) +
                                                  nearBonus * (distance <= nearDistance));
    const bool literalRich = st.literalAverage >= literalRichAverage && a < longLengthCodeAFrom;
    st.farDistanceLimit = (n > manyNearMatches || literalRich) ? farDistanceLimitHigh : farDistanceLimitLow;
    RememberDistance(st, distance);
    MatchAndRemember(dec, distance, length);
}

namespace {

// One step, the flag bits choosing its kind: 1 the kind with the higher
// score (a literal on equal scores), 01 the other one, 00 a short match.
inline void DecodeStep(Decoder& dec) {
    DecoderState& st = *dec.state;
    RefillBits(dec);
    enum { Literal, LongMatch, ShortMatch } kind = Literal;
    if (!st.literalRunMode) {
        const bool literalFirst = st.literalScore >= st.matchScore;
        if (TakeFlagBit(dec)) kind = literalFirst ? Literal : LongMatch;
        else if (TakeFlagBit(dec)) kind = literalFirst ? LongMatch : Literal;
        else kind = ShortMatch;
    }
    if (kind == Literal) DecodeLiteral(dec);
    else if (kind == LongMatch) DecodeLongMatch(dec);
    else DecodeShortMatch(dec);
}

// Steps that can follow without any of the loop's checks coming true: the
// bound, the refill point and the window end are each at least that many
// worst-case steps away.
inline int64_t UncheckedSteps(const Decoder& dec) {
    const int64_t bits = BufferBitsConsumed(dec);
    const int64_t toBound = (dec.delivered - dec.consumedBefore) * 8 - bits;
    const int64_t toRefill = int64_t{refillThreshold} * 8 - 1 - bits;
    const int64_t toSlide = (dec.work->window + windowSlideAt - 1) - dec.out;
    int64_t steps = toBound / maxStepBits;
    if (toRefill / maxStepBits < steps) steps = toRefill / maxStepBits;
    if (toSlide / maxStepOutput < steps) steps = toSlide / maxStepOutput;
    return steps;
}

}  // namespace

int DecodeFile(WorkArea* workArea, const PackedStream& stream, int continueSolid, int64_t unpackedSize) {
    Decoder dec{};
    dec.work = workArea;
    dec.state = &workArea->state;
    dec.stream = stream;
    DecoderState& st = *dec.state;

    ResetDecoder(dec, continueSolid);
    if (continueSolid == 0 || workArea->outputOffset < windowSize) {
        InitRankTables(st);
        // A fresh file sees zeros before its first byte. Only a slide writes
        // there: files too short to slide leave nothing to clear.
        if (workArea->windowStartDirty) std::memset(workArea->window, 0, windowSize);
        workArea->windowStartDirty = false;
        workArea->outputOffset = windowSize;
    }
    dec.out = workArea->window + workArea->outputOffset;
    dec.flushed = dec.out;
    dec.unpackedLeft = unpackedSize - 1;
    if (dec.unpackedLeft < 0) return 0;
    if (FillInput(dec, FillFirst) == -1) return -1;
    ReadFlagByte(dec);

    int result = 0;
    while (dec.unpackedLeft >= 0) {
        // The checks of every step, exactly.
        if (StreamOverrun(dec)) break;
        if (BufferBitsConsumed(dec) >= int64_t{refillThreshold} * 8 && FillInput(dec, FillRefill) == -1) return -1;
        if (dec.out >= workArea->window + windowSlideAt && SlideWindow(dec) == -1) return -1;
        // Then as many steps as cannot reach a check, on a copy whose address
        // never leaves this loop: its fields can stay in registers, where byte
        // stores to the window cannot touch them.
        Decoder run = dec;
        int64_t steps = UncheckedSteps(run);
        do {
            DecodeStep(run);
        } while (--steps >= 0 && run.unpackedLeft >= 0);
        dec = run;
    }
    if (FlushWindow(dec) == -1) result = -1;
    workArea->outputOffset = static_cast<uint32_t>(dec.out - workArea->window);
    return result;
}
