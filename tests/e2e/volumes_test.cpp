// SPDX-License-Identifier: MIT
// Volume sets: a file split over several volumes, the continuation lines, the
// disk prompt, a broken next volume, starting at a later volume.
#include "e2e_support.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::string Extracted(const std::string& target) { return Fmt("\n Extracting %-50s", target.c_str()) + " Ok"; }
std::string Continued(const std::string& name) { return Fmt("\n     ...     %-55s", name.c_str()); }
const std::string extractHead = "\n Extracting from arc.vex\n";

const Bytes bigData = RandomBytes(3000, 3);

// before.txt | big.bin part 1 (1000 bytes) || part 2 (1200) || part 3 (800) | after.txt
ArchivePlan ThreeVolumes() {
    ArchivePlan plan;
    plan.items.push_back(StoredFile("before.txt", Text("before\n")));
    FileItem big = StoredFile("big.bin", bigData);
    big.parts = {1000, 1200};
    plan.items.push_back(big);
    plan.items.push_back(StoredFile("after.txt", Text("after\n")));
    return plan;
}

TEST(Volumes, SplitStoredFileIsReadThroughThreeVolumes) {
    Sandbox box;
    BuiltArchive built = box.Write(ThreeVolumes());
    ASSERT_EQ(built.volumes.size(), 3u);
    RunResult r = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(r.out, extractHead + "\n Creating    out" + std::string(52, ' ') + Extracted("out/before.txt") +
                         Fmt("\n Extracting %-50s", "out/big.bin") + "\n\n Extracting from arc.v00" +
                         Continued("big.bin") + "\n\n Extracting from arc.v01" + Continued("big.bin") + " Ok" +
                         Extracted("out/after.txt") + "\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(box.created, (Tree{{"out", DirMark},
                                 {"out/before.txt", "before\n"},
                                 {"out/big.bin", AsString(bigData)},
                                 {"out/after.txt", "after\n"}}));

    RunResult t = box.Run({"t", "arc"});
    EXPECT_EQ(t.out, "\n Testing archive arc.vex\n" + Fmt("\n Testing    %-50s", "before.txt") + " Ok" +
                         Fmt("\n Testing    %-50s", "big.bin") + "\n\n Testing archive arc.v00" +
                         Continued("big.bin") + "\n\n Testing archive arc.v01" + Continued("big.bin") + " Ok" +
                         Fmt("\n Testing    %-50s", "after.txt") + " Ok" + "\n  All OK\n");
    EXPECT_EQ(t.exitCode, 0);
}

TEST(Volumes, WholeChecksumOfTheLastPartIsCompared) {
    Sandbox box;
    ArchivePlan plan = ThreeVolumes();
    BuiltArchive built = BuildArchive(plan);
    // Damage one byte of the middle part's data: only the whole file's checksum can catch it.
    const BlockInfo& middle = built.blocks[2];
    ASSERT_EQ(middle.volume, 1u);
    built.volumes[1][middle.dataStart + 10] ^= 0x01;
    box.WriteVolumes(built);
    RunResult r = box.Run({"t", "arc", "big.bin"});
    EXPECT_EQ(r.out, "\n Testing archive arc.vex\n" + Fmt("\n Testing    %-50s", "big.bin") +
                         "\n\n Testing archive arc.v00" + Continued("big.bin") + "\n\n Testing archive arc.v01" +
                         Continued("big.bin") + Fmt("\n %-15s : CRC failed", "big.bin") + "\n  Total errors: 1\n");
    EXPECT_EQ(r.exitCode, 3);
}

TEST(Volumes, PassedOverSplitFileSwitchesWithoutContinuationLines) {
    Sandbox box;
    box.Write(ThreeVolumes());
    RunResult r = box.Run({"x", "arc", "out/", "after.txt"});
    EXPECT_EQ(r.out, extractHead + "\n\n Extracting from arc.v00" + "\n\n Extracting from arc.v01" +
                         "\n Creating    out" + std::string(52, ' ') + Extracted("out/after.txt") + "\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(box.created, (Tree{{"out", DirMark}, {"out/after.txt", "after\n"}}));
}

TEST(Volumes, StartingAtALaterVolumePassesOverTheContinuation) {
    Sandbox box;
    box.Write(ThreeVolumes());
    RunResult r = box.Run({"x", "arc.v00", "out/"});
    EXPECT_EQ(r.out, "\n Extracting from arc.v00\n" + std::string("\n\n Extracting from arc.v01") +
                         "\n Creating    out" + std::string(52, ' ') + Extracted("out/after.txt") + "\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
}

struct PromptCase {
    std::string input;
    int prompts;
};

void PrintTo(const PromptCase& c, std::ostream* os) { *os << "input \"" << c.input << "\""; }

class MissingVolume : public testing::TestWithParam<PromptCase> {};

TEST_P(MissingVolume, PromptUntilNoOrEndOfInput) {
    Sandbox box;
    box.Write(ThreeVolumes());
    fs::remove(box.Path("arc.v00"));
    RunResult r = box.Run({"x", "arc", "out/"}, GetParam().input);
    std::string prompts;
    for (int i = 0; i < GetParam().prompts; ++i) prompts += "\n Disk with arc.v00 required. Continue ? ";
    EXPECT_EQ(r.out, extractHead + "\n Creating    out" + std::string(52, ' ') + Extracted("out/before.txt") +
                         Fmt("\n Extracting %-50s", "out/big.bin") + prompts + "\n\n");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(box.created.count("out/after.txt"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, MissingVolume,
                         // Input from a file answers one retry at most (no person types there).
                         testing::Values(PromptCase{"n", 1}, PromptCase{"N\n", 1}, PromptCase{"", 1},
                                         PromptCase{"y", 2}, PromptCase{"y\n", 2}, PromptCase{"yyn", 2}),
                         [](const testing::TestParamInfo<PromptCase>& p) { return NameFrom(p.index, p.param.input); });

TEST(Volumes, NextVolumeThatIsNotAnArchive) {
    Sandbox box;
    box.Write(ThreeVolumes());
    WriteText(box.Path("arc.v00"), "this is not an archive at all\n");
    RunResult r = box.Run({"t", "arc"});
    EXPECT_EQ(r.out, "\n Testing archive arc.vex\n" + Fmt("\n Testing    %-50s", "before.txt") + " Ok" +
                         Fmt("\n Testing    %-50s", "big.bin") + "\n\n Testing archive arc.v00" +
                         "\nBad archive arc.v00\n Program aborted\n Broken archive\n\n");
    EXPECT_EQ(r.exitCode, 2);
}

TEST(Volumes, CompressedFileOverManyVolumesPastV09) {
    Sandbox box;
    Bytes text = SampleText(150000, 11);
    ArchivePlan plan;
    plan.items.push_back(CompressedFile("doc\\long.txt", text));
    plan.items.push_back(CompressedFile("tail.txt", SampleText(5000, 12)));
    plan.maxVolumeSize = 2500;
    BuiltArchive built = box.Write(plan);
    ASSERT_GT(built.volumes.size(), 12u);  // the names run past arc.v09 to arc.v10 and on
    ASSERT_TRUE(fs::exists(box.Path("arc.v10")));
    RunResult r = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("\n\n Extracting from arc.v10" + Continued("doc/long.txt")), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 10), "\n  All OK\n");
    EXPECT_EQ(box.created, (Tree{{"out", DirMark},
                                 {"out/doc", DirMark},
                                 {"out/doc/long.txt", AsString(text)},
                                 {"out/tail.txt", AsString(SampleText(5000, 12))}}));
}

}  // namespace

namespace {

TEST(Volumes, UpperCaseNamesGoOnInUpperCase) {
    Sandbox box;
    box.Write(ThreeVolumes(), "ARC.VEX");
    ASSERT_TRUE(fs::exists(box.Path("ARC.V00")));
    RunResult r = box.Run({"t", "ARC", "big.bin"});
    EXPECT_EQ(r.out, "\n Testing archive ARC.VEX\n" + Fmt("\n Testing    %-50s", "big.bin") +
                         "\n\n Testing archive ARC.V00" + Continued("big.bin") + "\n\n Testing archive ARC.V01" +
                         Continued("big.bin") + " Ok\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
}

TEST(Volumes, PartsThatEndExactlyAtACopyChunk) {
    Sandbox box;
    Bytes data = RandomBytes(2 * 32512 + 7, 21);
    ArchivePlan plan;
    FileItem f = StoredFile("f.bin", data);
    f.parts = {32512, 32512};
    plan.items.push_back(f);
    for (size_t size : {size_t(32511), size_t(32512), size_t(32513)})
        plan.items.push_back(StoredFile(Fmt("s%zu", size), RandomBytes(size, uint32_t(size))));
    box.Write(plan);
    RunResult r = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(r.out, extractHead + "\n Creating    out" + std::string(52, ' ') + Fmt("\n Extracting %-50s", "out/f.bin") +
                         "\n\n Extracting from arc.v00" + Continued("f.bin") + "\n\n Extracting from arc.v01" +
                         Continued("f.bin") + " Ok" + Extracted("out/s32511") + Extracted("out/s32512") +
                         Extracted("out/s32513") + "\n  All OK\n");
    EXPECT_EQ(box.created.at("out/f.bin"), AsString(data));
    EXPECT_EQ(box.created.at("out/s32512"), AsString(RandomBytes(32512, 32512)));
    EXPECT_EQ(box.created.at("out/s32513"), AsString(RandomBytes(32513, 32513)));
}

}  // namespace
