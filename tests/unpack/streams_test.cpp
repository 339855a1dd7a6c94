// SPDX-License-Identifier: MIT
// Hand-built bit streams for the corners of the three decoders, and damaged streams.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support.h"

namespace {

// Writes steps bit by bit and keeps what the output must be. The rank tables
// it consults are its own copy, moved the same way the decoder moves its own.
struct Builder {
    BitWriter bits;
    DecoderState mirror{};
    std::vector<uint8_t> window = std::vector<uint8_t>(65536, 0);  // fresh zeros, then the output

    Builder() {
        InitRankTables(mirror);
        mirror.literalAverage = 0x3500;
    }
    void FlagByte(int value) {
        int rank = 0;
        while (rankValue(mirror.flagRanks[rank]) != value) ++rank;
        bits.Symbol(RankCode2, rank);
        PromoteRank(mirror.flagRanks, mirror.flagTagStart, rank, 255);
    }
    int LiteralCode() const {
        const uint16_t a = mirror.literalAverage;
        return a >= 0x7600 ? RankCode4 : a >= 0x5E00 ? RankCode3 : a >= 0x3600 ? RankCode2 : a >= 0x0E00 ? RankCode1 : RankCode0;
    }
    void Literal(int rank, bool inMode, bool write = true) {
        if (write) bits.Symbol(LiteralCode(), inMode ? rank + 1 : rank);
        mirror.literalAverage = static_cast<uint16_t>(mirror.literalAverage + rank);
        mirror.literalAverage = static_cast<uint16_t>(mirror.literalAverage - (mirror.literalAverage >> 8));
        window.push_back(static_cast<uint8_t>(PromoteRank(mirror.literalRanks, mirror.literalTagStart, rank, 161)));
    }
    // A literal-run escape: 0, the length bit, the high part in RankCode2, five low bits.
    void Escape(int high, int low, bool four) {
        bits.Symbol(LiteralCode(), 0);
        bits.Bits(0, 1);
        bits.Bits(four ? 1 : 0, 1);
        bits.Symbol(RankCode2, high);
        bits.Bits(static_cast<uint32_t>(low), 5);
        Copy(high * 32 + low, four ? 4 : 3);
    }
    void LeaveRunMode() {
        bits.Symbol(LiteralCode(), 0);
        bits.Bits(1, 1);
    }
    void ShortMatch(int symbol, int position) {
        bits.Symbol(ShortCodeA, symbol);
        bits.Symbol(RankCode2, position);
        Copy(PromoteShortDistance(mirror, position) + 1, symbol + 2);
    }
    void Copy(int distance, int length) {
        for (int i = 0; i < length; ++i) window.push_back(window[window.size() - (distance ? distance : 65536)]);
    }
    std::vector<uint8_t> Output() const { return {window.begin() + 65536, window.end()}; }
};

struct Decoded {
    int result;
    std::vector<uint8_t> plain;
};

Decoded Decode(WorkArea* work, const std::vector<uint8_t>& packed, int64_t size, int continueSolid = 0) {
    MemoryStream stream;
    stream.packed = packed;
    const int result = DecodeFile(work, StreamOf(stream), continueSolid, size);
    return {result, stream.plain};
}

// 24 literals behind three flag bytes of all ones; the 24th meets a flag-byte
// boundary after more than 16 literals and switches literal-run mode on.
void EnterRunMode(Builder& b, int firstRank) {
    for (int i = 0; i < 24; ++i) {
        if (i % 8 == 0) b.FlagByte(0xFF);
        b.Literal(firstRank + i, false);
    }
}

TEST(Streams, LiteralRunModeEntryAndEscapes) {
    Builder b;
    EnterRunMode(b, 40);
    b.Literal(0, true);          // symbol 1: rank 0
    b.Literal(255, true);        // the all-ones symbol 256: rank 255
    b.Escape(0, 3, false);       // 3 bytes from distance 3
    b.Escape(3, 5, true);        // 4 bytes from distance 101 (before the file: zeros)
    b.LeaveRunMode();            // no output
    b.FlagByte(0xFF);            // the next step reads a fresh flag byte
    b.Literal(64, false);

    std::vector<uint8_t> expected;
    for (int v = 40; v < 64; ++v) expected.push_back(static_cast<uint8_t>(v));
    for (int v : {40, 255, 63, 40, 255, 0, 0, 0, 0, 64}) expected.push_back(static_cast<uint8_t>(v));
    ASSERT_EQ(b.Output(), expected);

    WorkAreaHolder holder;
    const Decoded d = Decode(holder.work, b.bits.bytes, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.plain, expected);
    EXPECT_EQ(holder.work->state.literalRunMode, 0);
    EXPECT_EQ(holder.work->state.literalRun, 1);
}

TEST(Streams, ShortMatchesRepeatsAndAlternativeCodes) {
    Builder b;
    b.FlagByte(0xF0);  // L L L L S S
    for (int rank : {65, 66, 67, 68}) b.Literal(rank, false);
    b.bits.Symbol(ShortCodeA, 1);  // length 3
    b.bits.Symbol(RankCode2, 3);   // distance 4
    b.Copy(4, 3);
    b.bits.Symbol(ShortCodeA, 9);  // repeat
    b.Copy(4, 3);
    b.FlagByte(0x00);  // S S S S
    b.bits.Symbol(ShortCodeA, 9);  // second repeat in a row
    b.Copy(4, 3);
    b.bits.Bits(1, 1);             // repeat bit 1: repeat again
    b.Copy(4, 3);
    b.bits.Bits(0, 1);             // repeat bit 0: a short code follows
    b.bits.Symbol(ShortCodeA, 0);  // length 2
    b.bits.Symbol(RankCode2, 0);   // distance 1
    b.Copy(1, 2);
    b.bits.Symbol(ShortCodeA, 10);   // recent distance ...
    b.bits.Symbol(LengthCodeA, 255); // ... with length symbol 255: switch to ShortCodeC/D
    b.FlagByte(0x00);
    b.bits.Symbol(ShortCodeC, 11);  // the distance before the last: 4
    b.bits.Symbol(LengthCodeA, 0);
    b.Copy(4, 2);
    b.bits.Symbol(ShortCodeC, 10);  // switch back
    b.bits.Symbol(LengthCodeA, 255);
    b.bits.Symbol(ShortCodeA, 2);   // length 4
    b.bits.Symbol(RankCode2, 3);    // position 3 now holds distance 3
    b.Copy(3, 4);
    b.bits.Symbol(ShortCodeA, 9);   // repeat: 3, 4
    b.Copy(3, 4);
    b.FlagByte(0x00);
    b.bits.Symbol(ShortCodeA, 10);  // switch on again
    b.bits.Symbol(LengthCodeA, 255);
    b.bits.Symbol(ShortCodeC, 14);  // far match: LengthCodeB symbol 0 + 5, 32768 + 15 bits
    b.bits.Symbol(LengthCodeB, 0);
    b.bits.Bits(0x1234, 15);
    b.Copy(0x8000 + 0x1234, 5);
    b.bits.Symbol(ShortCodeC, 3);   // length 5
    b.bits.Symbol(RankCode2, 20);   // distance 21
    b.Copy(21, 5);
    b.bits.Symbol(ShortCodeC, 10);  // most recent distance: the far match did not count
    b.bits.Symbol(LengthCodeA, 1);  // length 3
    b.Copy(21, 3);

    const std::vector<uint8_t> expected = b.Output();
    const std::string start(expected.begin(), expected.begin() + 18);
    EXPECT_EQ(start, "ABCDABCDABCDABCDDD");

    WorkAreaHolder holder;
    const Decoded d = Decode(holder.work, b.bits.bytes, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.plain, expected);
    EXPECT_EQ(holder.work->state.altShortCodes, 1);
}

// Matches at distances below their length repeat the last bytes.
TEST(Streams, OverlappingShortMatches) {
    Builder b;
    b.FlagByte(0xE0);  // L L L S S
    for (int rank : {65, 66, 67}) b.Literal(rank, false);
    b.ShortMatch(8, 2);  // distance 3, length 10
    b.ShortMatch(8, 2);  // that position now holds distance 2
    const std::vector<uint8_t> expected = b.Output();
    EXPECT_EQ(std::string(expected.begin(), expected.end()), "ABCABCABCABCACACACACACA");

    WorkAreaHolder holder;
    const Decoded d = Decode(holder.work, b.bits.bytes, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.plain, expected);
}

// Outside literal-run mode the all-ones code reads as symbol 0 with symbol 0's
// length: the rest of its bits begin the next symbol.
TEST(Streams, AllOnesCodeOutsideRunMode) {
    Builder b;
    b.FlagByte(0xFF);
    ASSERT_EQ(b.LiteralCode(), RankCode1);
    b.bits.Symbol(RankCode1, 256);  // twelve ones: rank 0, five bits used
    b.bits.Bits(0, 5);              // seven ones and five zeros: symbol 225
    b.Literal(0, false, false);
    b.Literal(225, false, false);
    b.Literal(66, false);
    const std::vector<uint8_t> expected{0, 225, 66};
    ASSERT_EQ(b.Output(), expected);

    WorkAreaHolder holder;
    const Decoded d = Decode(holder.work, b.bits.bytes, 3);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.plain, expected);
}

// Several windows of output, then an escape of distance 0, which copies
// the bytes written 65536 positions earlier.
TEST(Streams, LongOutputAndDistanceZero) {
    Builder b;
    EnterRunMode(b, 10);
    std::mt19937 rng(3);
    for (int i = 0; i < 200000; ++i) b.Literal(static_cast<int>(rng() % 256) >> (rng() % 6), true);
    b.Escape(0, 0, true);
    b.LeaveRunMode();
    b.FlagByte(0xFF);
    b.Literal(5, false);
    const std::vector<uint8_t> expected = b.Output();

    WorkAreaHolder holder;
    MemoryStream stream;
    stream.packed = b.bits.bytes;
    EXPECT_EQ(DecodeFile(holder.work, StreamOf(stream), 0, static_cast<int64_t>(expected.size())), 0);
    EXPECT_TRUE(stream.plain == expected);
    EXPECT_GT(stream.readCalls, 1);
}

// A solid continuation picks up the window where the previous file left it,
// here after the window has moved down once.
TEST(Streams, SolidContinuationAfterLongFile) {
    Builder b;
    EnterRunMode(b, 10);
    std::mt19937 rng(5);
    for (int i = 0; i < 180000; ++i) b.Literal(static_cast<int>(rng() % 256) >> (rng() % 5), true);
    const std::vector<uint8_t> first = b.bits.bytes;
    const size_t firstSize = b.Output().size();
    b.bits = BitWriter{};
    b.FlagByte(0x00);
    for (int position : {40, 40, 3, 250}) b.ShortMatch(8, position);
    const std::vector<uint8_t> expected = b.Output();

    WorkAreaHolder holder;
    const Decoded one = Decode(holder.work, first, static_cast<int64_t>(firstSize));
    const Decoded two = Decode(holder.work, b.bits.bytes, 40, 1);
    EXPECT_EQ(one.result, 0);
    EXPECT_EQ(two.result, 0);
    EXPECT_TRUE(std::equal(one.plain.begin(), one.plain.end(), expected.begin()));
    EXPECT_TRUE(two.plain == std::vector<uint8_t>(expected.end() - 40, expected.end()));
}

// A file long enough to move the window's contents down, then a fresh file
// whose match reaches before its first byte: it still yields zeros.
TEST(Streams, FreshFileAfterALongOneSeesZeros) {
    Builder first;
    first.FlagByte(0x80);  // a literal, then short matches
    first.Literal(200, false);
    int flagBitsLeft = 7;
    auto shortStep = [&] {
        if (flagBitsLeft < 2) {
            first.FlagByte(0x00);
            flagBitsLeft += 8;
        }
        flagBitsLeft -= 2;
    };
    shortStep();
    first.ShortMatch(8, 0);  // ten bytes from distance 1
    for (int i = 0; i < 2; ++i) {
        shortStep();
        first.bits.Symbol(ShortCodeA, 9);  // a repeat; two in a row start the repeat bit
        first.Copy(1, 10);
    }
    while (first.window.size() < 2 * size_t{windowSlideAt}) {
        shortStep();
        first.bits.Bits(1, 1);
        first.Copy(1, 10);
    }
    const std::vector<uint8_t> long1 = first.Output();

    Builder second;
    second.FlagByte(0x80);
    second.Literal(7, false);
    second.ShortMatch(3, 100);  // 5 bytes from distance 101: all before the file
    const std::vector<uint8_t> expectedStart = {7, 0, 0, 0, 0, 0};
    ASSERT_EQ(second.Output(), expectedStart);

    WorkAreaHolder holder;
    const Decoded one = Decode(holder.work, first.bits.bytes, static_cast<int64_t>(long1.size()));
    ASSERT_EQ(one.result, 0);
    ASSERT_TRUE(one.plain == long1);
    const Decoded two = Decode(holder.work, second.bits.bytes, 6);
    ASSERT_EQ(two.result, 0);
    EXPECT_TRUE(two.plain == expectedStart);
}

TEST(Streams, EmptyFileTouchesNothing) {
    Builder b;
    EnterRunMode(b, 40);
    b.LeaveRunMode();
    b.FlagByte(0xFF);
    b.Literal(64, false);
    WorkAreaHolder holder;
    ASSERT_EQ(Decode(holder.work, b.bits.bytes, 25).result, 0);
    DecoderState before;
    std::memcpy(&before, &holder.work->state, sizeof before);

    MemoryStream stream;
    EXPECT_EQ(DecodeFile(holder.work, StreamOf(stream), 1, 0), 0);
    EXPECT_EQ(stream.readCalls, 0);
    EXPECT_EQ(stream.writeCalls, 0);
    EXPECT_EQ(std::memcmp(&before, &holder.work->state, sizeof before), 0);
}

TEST(Streams, CallbackFailuresReturnMinusOne) {
    Builder b;
    EnterRunMode(b, 40);
    WorkAreaHolder holder;
    MemoryStream failingRead;
    failingRead.packed = b.bits.bytes;
    failingRead.failRead = true;
    EXPECT_EQ(DecodeFile(holder.work, StreamOf(failingRead), 0, 24), -1);
    MemoryStream failingWrite;
    failingWrite.packed = b.bits.bytes;
    failingWrite.failWrite = true;
    EXPECT_EQ(DecodeFile(holder.work, StreamOf(failingWrite), 0, 24), -1);
}

// Damaged data with a huge size: decoding stops once the bits consumed pass
// the bytes delivered, with a bounded amount of output.
TEST(Streams, DamagedStreamsEndWithZero) {
    WorkAreaHolder holder;
    std::mt19937 rng(11);
    for (size_t length : {size_t{0}, size_t{1}, size_t{7}, size_t{100}, size_t{5000}, size_t{40000}}) {
        for (int trial = 0; trial < 20; ++trial) {
            MemoryStream stream;
            for (size_t i = 0; i < length; ++i) {
                // Some streams mostly zero or mostly ones: long runs of empty steps.
                const uint32_t r = rng();
                stream.packed.push_back(trial % 3 == 0 ? 0 : trial % 3 == 1 ? static_cast<uint8_t>(r) : 0xFF);
            }
            const int64_t huge = int64_t{0x80000005};  // negative as a 32-bit number
            ASSERT_EQ(DecodeFile(holder.work, StreamOf(stream), trial % 2, huge), 0);
            EXPECT_LE(stream.plain.size(), 266 * (8 * length + 64));
            EXPECT_GE(stream.readCalls, 1);
        }
    }
}

}  // namespace
