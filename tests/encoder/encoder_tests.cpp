// SPDX-License-Identifier: MIT
// Round trips of the test encoder through the product decoder (unpack/) and
// through the reference decoder, single files and solid sequences, plain and
// varied encodings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "unpack/decode.h"
#include "encoder.h"
#include "encoder_internal.h"
#include "reference_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Test data.

uint64_t NextRandom(uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

Bytes RandomBytes(size_t size, uint64_t seed) {
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    Bytes out(size);
    for (uint8_t& b : out) b = uint8_t(NextRandom(state) >> 24);
    return out;
}

Bytes Text(size_t size, uint64_t seed) {
    static const char* const words[] = {
        "the",     "archive", "window",  "of",     "and",    "decoder", "a",     "match",
        "literal", "flag",    "byte",    "is",     "to",     "in",      "table", "rank",
        "length",  "distance", "solid",  "volume", "header", "stream",  "bits",  "code",
        "short",   "long",    "recent",  "repeat", "file",   "output",  "state", "every"};
    uint64_t state = seed + 7;
    std::string text;
    while (text.size() < size) {
        uint64_t r = NextRandom(state);
        text += words[r % 32];
        switch ((r >> 8) % 16) {
        case 0: text += ".\n"; break;
        case 1: text += ", "; break;
        default: text += ' ';
        }
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// Records of little-endian counters and a few repeated opcodes, like a table
// in an executable.
Bytes Binary(size_t size, uint64_t seed) {
    uint64_t state = seed + 11;
    Bytes out;
    uint32_t counter = 0x1000;
    while (out.size() < size) {
        uint64_t r = NextRandom(state);
        counter += uint32_t(r % 64);
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(counter >> (8 * i)));
        static const uint8_t ops[][4] = {{0x55, 0x89, 0xE5, 0x83}, {0xC3, 0x90, 0x90, 0x90},
                                          {0xE8, 0x00, 0x00, 0x00}, {0x8B, 0x45, 0x08, 0x50}};
        const uint8_t* op = ops[(r >> 8) % 4];
        out.insert(out.end(), op, op + 4);
        if ((r >> 16) % 8 == 0) out.push_back(uint8_t(r >> 24));
    }
    out.resize(size);
    return out;
}

Bytes Filled(size_t size, uint8_t value) { return Bytes(size, value); }

Bytes Periodic(size_t size, size_t period) {
    Bytes pattern = RandomBytes(period, period);
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = pattern[i % period];
    return out;
}

// Random blocks that come back 32 KiB to 64 KiB later, for far matches.
Bytes FarRepeats(size_t size, uint64_t seed) {
    Bytes out = RandomBytes(size, seed);
    uint64_t state = seed + 3;
    for (size_t pos = 63000; pos + 600 < size; pos += 1500) {
        size_t back = 32768 + size_t(NextRandom(state) % 30000);
        std::memcpy(out.data() + pos, out.data() + pos - back, 300 + NextRandom(state) % 300);
    }
    return out;
}

// Short pieces copied from anywhere in the last 32 KiB, for long matches whose
// distances spread over all high parts.
Bytes ScatteredRepeats(size_t size, uint64_t seed) {
    Bytes out = RandomBytes(size, seed);
    uint64_t state = seed + 5;
    for (size_t pos = 33000; pos + 16 < size; pos += 16) {
        size_t back = 300 + size_t(NextRandom(state) % 32000);
        std::memcpy(out.data() + pos, out.data() + pos - back, 12);
    }
    return out;
}

// Copies of every length up to 300 from up to 32 KiB back, between random bytes.
Bytes LongCopies(size_t size, uint64_t seed) {
    Bytes out = RandomBytes(size, seed);
    uint64_t state = seed + 9;
    for (size_t pos = 33000; pos + 310 < size;) {
        size_t length = 3 + size_t(NextRandom(state) % 298);
        size_t back = 1 + size_t(NextRandom(state) % 32000);
        for (size_t i = 0; i < length; ++i) out[pos + i] = out[pos + i - back];
        pos += length + 1 + NextRandom(state) % 8;
    }
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Text, binary, random, runs and far repeats in one stream, so that a varied
// encoding meets every situation.
Bytes Mixed(uint64_t seed) {
    return Concat({Text(30000, seed), RandomBytes(3000, seed), Filled(5000, 0), Periodic(4000, 7),
                   Binary(20000, seed), FarRepeats(90000, seed), Text(20000, seed + 1),
                   RandomBytes(20000, seed + 2), Periodic(3000, 300),
                   ScatteredRepeats(60000, seed)});
}

// ---------------------------------------------------------------------------
// Decoding through unpack/.

struct ProductStream {
    const Bytes* packed;
    size_t readPos;
    Bytes* output;
};

int32_t ReadPackedFromVector(void* context, uint8_t* buffer, uint32_t count) {
    ProductStream& s = *static_cast<ProductStream*>(context);
    size_t n = std::min<size_t>(count, s.packed->size() - s.readPos);
    if (n > 0) std::memcpy(buffer, s.packed->data() + s.readPos, n);
    s.readPos += n;
    return int32_t(n);
}

int32_t WritePlainToVector(void* context, const uint8_t* buffer, uint32_t count) {
    ProductStream& s = *static_cast<ProductStream*>(context);
    s.output->insert(s.output->end(), buffer, buffer + count);
    return int32_t(count);
}

struct ProductDecoder {
    WorkArea* workArea;
    bool started = false;
};

ProductDecoder NewProductDecoder() {
    ProductDecoder d{AllocateWorkArea()};
    BuildLookupTables(d.workArea);
    return d;
}

Bytes ProductDecode(ProductDecoder& d, const Bytes& packed, bool continueSolid, size_t size) {
    Bytes output;
    ProductStream s{&packed, 0, &output};
    PackedStream stream{ReadPackedFromVector, WritePlainToVector, &s};
    EXPECT_EQ(DecodeFile(d.workArea, stream, continueSolid ? 1 : 0, int64_t(size)), 0);
    return output;
}

// ---------------------------------------------------------------------------
// Round trips.

struct Decoders {
    ProductDecoder product = NewProductDecoder();
    std::unique_ptr<ReferenceDecoder, void (*)(ReferenceDecoder*)> reference = NewReferenceDecoder();
    ~Decoders() { ReleaseWorkArea(product.workArea); }
};

// Encodes the files as one solid chain (a file with `fresh` set starts anew)
// and checks both decoders give every file back exactly.
struct ChainFile {
    Bytes data;
    bool fresh = false;
};

void CheckChain(const std::vector<ChainFile>& files, const EncodeOptions& options,
                EncoderStats* stats = nullptr) {
    EncoderSession* session = NewEncoderSession();
    Decoders decoders;
    for (size_t i = 0; i < files.size(); ++i) {
        const Bytes& data = files[i].data;
        bool continueSolid = i > 0 && !files[i].fresh;
        Bytes packed = EncodeFile(*session, data.data(), data.size(), continueSolid, options);
        Bytes viaProduct = ProductDecode(decoders.product, packed, continueSolid, data.size());
        Bytes viaReference = ReferenceDecode(*decoders.reference, packed, continueSolid, int64_t(data.size()));
        ASSERT_EQ(viaProduct.size(), data.size()) << "file " << i;
        ASSERT_TRUE(viaProduct == data) << "file " << i << ": product decoder differs";
        ASSERT_TRUE(viaReference == data) << "file " << i << ": reference decoder differs";
    }
    if (stats) *stats = SessionStats(*session);
    FreeEncoderSession(session);
}

struct RoundTripCase {
    const char* name;
    std::function<Bytes()> make;
};

const RoundTripCase roundTripCases[] = {
    {"Empty", [] { return Bytes(); }},
    {"OneByte", [] { return Bytes{0x41}; }},
    {"TwoBytes", [] { return Bytes{0x00, 0xFF}; }},
    {"ThreeBytes", [] { return Bytes{'a', 'a', 'a'}; }},
    {"Text", [] { return Text(200000, 1); }},
    {"Binary", [] { return Binary(150000, 2); }},
    {"Zeros", [] { return Filled(100000, 0); }},
    {"OneRepeatedByte", [] { return Filled(70000, 0xA5); }},
    {"Random", [] { return RandomBytes(100000, 3); }},
    {"Exactly64K", [] { return Text(65536, 4); }},
    {"Over64K", [] { return Binary(65537, 5); }},
    {"WindowWrapsManyTimes", [] { return Concat({Text(300000, 6), RandomBytes(50000, 6), Binary(300000, 6)}); }},
    {"ShortPeriod", [] { return Periodic(50000, 3); }},
    {"FarRepeats", [] { return FarRepeats(200000, 7); }},
    {"ScatteredRepeats", [] { return ScatteredRepeats(100000, 7); }},
    {"LongCopies", [] { return LongCopies(150000, 7); }},
    {"Mixed", [] { return Mixed(8); }},
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

template <typename T>
std::string CaseName(const ::testing::TestParamInfo<T>& param) {
    return param.param.name;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, PlainEncoding) { CheckChain({{GetParam().make()}}, EncodeOptions{}); }

TEST_P(RoundTrip, VariedEncodingSeveralSeeds) {
    Bytes data = GetParam().make();
    for (uint32_t seed : {1u, 2u, 3u, 12345u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        CheckChain({{data}}, EncodeOptions{seed, true});
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, RoundTrip, ::testing::ValuesIn(roundTripCases),
                         CaseName<RoundTripCase>);

// Solid chains: later files see earlier ones through the window, empty files in
// between leave the state alone, a fresh file in the middle starts over.
struct ChainCase {
    const char* name;
    std::function<std::vector<ChainFile>()> make;
};

const ChainCase chainCases[] = {
    {"TextFiles", [] { return std::vector<ChainFile>{{Text(5000, 1)}, {Text(7000, 1)}, {Text(3000, 2)}}; }},
    {"RepeatedFile", [] {
         Bytes a = Binary(40000, 3);
         return std::vector<ChainFile>{{a}, {a}, {a}};
     }},
    {"EmptyAndTinyBetween", [] {
         return std::vector<ChainFile>{{Text(20000, 4)}, {Bytes()}, {Bytes{'x'}}, {Bytes()}, {Text(20000, 4)},
                                       {Bytes{'t', 'h', 'e'}}};
     }},
    {"FreshFileInTheMiddle", [] {
         Bytes a = Text(30000, 5);
         return std::vector<ChainFile>{{a}, {a}, {a, true}, {RandomBytes(2000, 5)}, {Bytes(), true}, {a}};
     }},
    {"LongChainPastTheWindow", [] {
         std::vector<ChainFile> files;
         for (int i = 0; i < 12; ++i) files.push_back({Concat({Text(9000, uint64_t(i % 3)), Binary(4000, uint64_t(i))})});
         return files;
     }},
    {"MixedFiles", [] {
         return std::vector<ChainFile>{{Mixed(9)}, {FarRepeats(70000, 10)}, {Periodic(1000, 5)}, {Mixed(11)}};
     }},
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class SolidChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(SolidChain, PlainEncoding) { CheckChain(GetParam().make(), EncodeOptions{}); }

TEST_P(SolidChain, VariedEncodingSeveralSeeds) {
    std::vector<ChainFile> files = GetParam().make();
    for (uint32_t seed : {1u, 7u, 99u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        CheckChain(files, EncodeOptions{seed, true});
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, SolidChain, ::testing::ValuesIn(chainCases),
                         CaseName<ChainCase>);

// A file that repeats its predecessor must use the window it left behind.
TEST(SolidChainUse, RepeatedFileReachesIntoThePreviousFile) {
    Bytes a = RandomBytes(20000, 12);
    EncoderSession* session = NewEncoderSession();
    Bytes first = EncodeFile(*session, a.data(), a.size(), false, {});
    Bytes second = EncodeFile(*session, a.data(), a.size(), true, {});
    FreeEncoderSession(session);
    EXPECT_LT(second.size(), first.size());
}

// The varied encodings, over a corpus of every kind of input, write every kind
// of step the decoder knows.
TEST(VariedCoverage, EveryStepKindAppears) {
    std::vector<ChainFile> files{{Mixed(20)}, {Mixed(21)}, {Filled(3000, 0)}, {LongCopies(400000, 22)}};
    EncoderStats total;
    for (uint32_t seed : {5u, 6u}) {
        EncoderStats stats;
        CheckChain(files, EncodeOptions{seed, true}, &stats);
        const uint64_t* from = reinterpret_cast<const uint64_t*>(&stats);
        uint64_t* to = reinterpret_cast<uint64_t*>(&total);
        for (size_t i = 0; i < sizeof(EncoderStats) / sizeof(uint64_t); ++i) to[i] += from[i];
    }
    struct Counter {
        const char* name;
        uint64_t value;
    };
    const Counter counters[] = {
        {"flag bytes", total.flagBytes},
        {"literals by flag 1", total.literalsByFlag1},
        {"literals by flag 01", total.literalsByFlag01},
        {"literals in RankCode0", total.literalRankCode[0]},
        {"literals in RankCode1", total.literalRankCode[1]},
        {"literals in RankCode2", total.literalRankCode[2]},
        {"literals in RankCode3", total.literalRankCode[3]},
        {"literals in RankCode4", total.literalRankCode[4]},
        {"literal-run mode entries", total.runModeEntries},
        {"literals in literal-run mode", total.runLiterals},
        {"symbol 256 in literal-run mode", total.runLiteralsSymbol256},
        {"escape matches of length 3", total.runEscapeMatches[0]},
        {"escape matches of length 4", total.runEscapeMatches[1]},
        {"escapes leaving the mode", total.runEscapeExits},
        {"short matches", total.shortMatches},
        {"ShortCodeA", total.shortCodeUsed[0]},
        {"ShortCodeB", total.shortCodeUsed[1]},
        {"ShortCodeC", total.shortCodeUsed[2]},
        {"ShortCodeD", total.shortCodeUsed[3]},
        {"repeats by symbol 9", total.repeats},
        {"repeats by the repeat bit", total.repeatBitOnes},
        {"failed repeat bits", total.repeatBitZeros},
        {"recent distance 1", total.recentMatches[0]},
        {"recent distance 2", total.recentMatches[1]},
        {"recent distance 3", total.recentMatches[2]},
        {"recent distance 4", total.recentMatches[3]},
        {"short code toggles", total.shortCodeToggles},
        {"far matches", total.farMatches},
        {"long matches by flag 1", total.longByFlag1},
        {"long matches by flag 01", total.longByFlag01},
        {"LengthUnaryCode lengths", total.longLengthUnary},
        {"LengthUnaryCode escapes", total.longLengthUnaryEscape},
        {"LengthCodeA lengths", total.longLengthCodeA},
        {"LengthCodeB lengths", total.longLengthCodeB},
        {"length symbol 255", total.longLengthMax},
        {"distances in RankCode0", total.distanceRankCode[0]},
        {"distances in RankCode1", total.distanceRankCode[1]},
        {"distances in RankCode2", total.distanceRankCode[2]},
    };
    for (const Counter& c : counters) EXPECT_GT(c.value, 0u) << c.name;
    for (int l = 0; l < 256; ++l) EXPECT_GT(total.longLengthSymbols[l], 0u) << "long length symbol " << l;
}

}  // namespace
