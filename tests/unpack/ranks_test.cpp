// SPDX-License-Identifier: MIT
// Adaptive rank tables: promotion, rescaling and the move-one-forward list.
#include <gtest/gtest.h>

#include <random>

#include "support.h"

namespace {

DecoderState FreshState() {
    DecoderState st{};
    InitRankTables(st);
    return st;
}

TEST(RankTables, FreshContents) {
    const DecoderState st = FreshState();
    EXPECT_EQ(rankValue(st.flagRanks[0]), 0x00);
    EXPECT_EQ(rankValue(st.flagRanks[1]), 0xFF);
    EXPECT_EQ(rankValue(st.flagRanks[255]), 0x01);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(st.literalRanks[i], i << 8);
        EXPECT_EQ(st.shortDistanceOrder[i], i);
        EXPECT_EQ(rankValue(st.distanceRanks[i]), i);
        EXPECT_EQ(rankWeight(st.distanceRanks[i]), 7 - i / 32);
    }
    const int starts[8] = {224, 192, 160, 128, 96, 64, 32, 0};
    for (int t = 0; t < 8; ++t) EXPECT_EQ(st.distanceTagStart[t], starts[t]);
}

enum Table { Literals, Distances, Flags };

struct SinglePromotion {
    const char* name;
    Table table;
    int rank;
    int value;         // returned value
    int newPos;        // where it lands
    int newWeight;
    int displacedValue;  // the value now at `rank`
    int displacedWeight;
    int tag;           // tag start that moved
    int tagValue;
};

const SinglePromotion singlePromotions[] = {
    {"flag byte symbol 5", Flags, 5, 0xFB, 0, 1, 0x00, 0, 0, 1},
    {"distance rank 40", Distances, 40, 40, 32, 7, 32, 6, 6, 33},
    {"literal at its own tag start", Literals, 0, 0, 0, 1, 0, 1, 0, 1},
};

TEST(RankTables, SinglePromotionFromFresh) {
    for (const SinglePromotion& c : singlePromotions) {
        SCOPED_TRACE(c.name);
        DecoderState st = FreshState();
        uint16_t* table = c.table == Literals ? st.literalRanks : c.table == Distances ? st.distanceRanks : st.flagRanks;
        uint8_t* tags = c.table == Literals ? st.literalTagStart
                        : c.table == Distances ? st.distanceTagStart : st.flagTagStart;
        const int limit = c.table == Literals ? 161 : 255;
        EXPECT_EQ(PromoteRank(table, tags, c.rank, limit), c.value);
        EXPECT_EQ(rankValue(table[c.newPos]), c.value);
        EXPECT_EQ(rankWeight(table[c.newPos]), c.newWeight);
        EXPECT_EQ(rankValue(table[c.rank]), c.displacedValue);
        EXPECT_EQ(rankWeight(table[c.rank]), c.displacedWeight);
        EXPECT_EQ(tags[c.tag], c.tagValue);
    }
}

struct RepeatedUse {
    const char* name;
    bool literals;
    int uses;
    int weight;    // weight of the entry at position 0 afterwards
    int tag8;      // tag start of weight 8 afterwards
};

// Entry 0 used again and again: past the limit the table is rescaled first.
const RepeatedUse repeatedUses[] = {
    {"literal up to the limit", true, 161, 161, 1},
    {"literal past the limit", true, 162, 8, 0},
    {"flag up to the limit", false, 255, 255, 1},
    {"flag past the limit", false, 256, 8, 0},
};

TEST(RankTables, RepeatedUseRescales) {
    for (const RepeatedUse& c : repeatedUses) {
        SCOPED_TRACE(c.name);
        DecoderState st = FreshState();
        uint16_t* table = c.literals ? st.literalRanks : st.flagRanks;
        uint8_t* tags = c.literals ? st.literalTagStart : st.flagTagStart;
        const int value = rankValue(table[0]);
        for (int i = 0; i < c.uses; ++i) ASSERT_EQ(PromoteRank(table, tags, 0, c.literals ? 161 : 255), value);
        EXPECT_EQ(rankValue(table[0]), value);
        EXPECT_EQ(rankWeight(table[0]), c.weight);
        EXPECT_EQ(tags[8], c.tag8);
        if (c.weight == 8) {
            EXPECT_EQ(rankWeight(table[1]), 7);  // the rest of the first block
        }
    }
}

// Random promotions keep the table ordered and the tag starts exact.
TEST(RankTables, InvariantUnderRandomUse) {
    std::mt19937 rng(7);
    for (int limit : {161, 255}) {
        DecoderState st = FreshState();
        uint16_t* table = limit == 161 ? st.literalRanks : st.distanceRanks;
        uint8_t* tags = limit == 161 ? st.literalTagStart : st.distanceTagStart;
        for (int step = 0; step < 200000; ++step) {
            // Skewed ranks so that weights reach the limit.
            const int r = static_cast<int>(rng() % 256) >> (rng() % 8);
            PromoteRank(table, tags, r, limit);
        }
        int seen[256] = {};
        for (int i = 0; i < 256; ++i) {
            ++seen[rankValue(table[i])];
            if (i > 0) {
                ASSERT_GE(rankWeight(table[i - 1]), rankWeight(table[i]));
            }
        }
        for (int v = 0; v < 256; ++v) ASSERT_EQ(seen[v], 1);
        for (int i = 0; i < 256; ++i) {
            const int t = rankWeight(table[i]);
            int heavier = 0;
            for (int j = 0; j < 256; ++j) heavier += rankWeight(table[j]) > t;
            ASSERT_EQ(tags[t], heavier);
        }
    }
}

TEST(RankTables, PromoteShortDistance) {
    DecoderState st = FreshState();
    EXPECT_EQ(PromoteShortDistance(st, 0), 0);
    EXPECT_EQ(st.shortDistanceOrder[0], 0);
    EXPECT_EQ(PromoteShortDistance(st, 1), 1);
    EXPECT_EQ(st.shortDistanceOrder[0], 1);
    EXPECT_EQ(st.shortDistanceOrder[1], 0);
    EXPECT_EQ(PromoteShortDistance(st, 255), 255);
    EXPECT_EQ(st.shortDistanceOrder[254], 255);
    EXPECT_EQ(st.shortDistanceOrder[255], 254);
}

}  // namespace
