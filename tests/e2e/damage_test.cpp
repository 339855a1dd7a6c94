// SPDX-License-Identifier: MIT
// Damaged archives: broken checksums, bad starts, stray bytes, short block
// headers, truncation, other block types that must be skipped. Damage is
// reported and counted: it never ends in "All OK".
#include "e2e_support.h"

#include <gtest/gtest.h>

namespace {

std::string Tested(const std::string& name) { return Fmt("\n Testing    %-50s", name.c_str()) + " Ok"; }
const std::string testHead = "\n Testing archive arc.vex\n";
const std::string broken = "\n Program aborted\n Broken archive\n\n";
const std::string unexpectedEnd = "\n Unexpected end of archive";

ArchivePlan OneFile() {
    ArchivePlan plan;
    plan.items.push_back(StoredFile("a.txt", Text("0123456789")));
    return plan;
}

TEST(Damage, BrokenMainHeaderIsReportedOnceAndReadOn) {
    Sandbox box;
    ArchivePlan plan = OneFile();
    plan.mainHeader.wrongChecksum = true;
    box.Write(plan);
    RunResult r = box.Run({"t", "arc"});
    EXPECT_EQ(r.out, "\n Archive header broken" + testHead + Tested("a.txt") + "\n  Total errors: 1\n");
    EXPECT_EQ(r.exitCode, 3);
}

TEST(Damage, BrokenFileHeaderIsReportedWithTheStoredName) {
    Sandbox box;
    ArchivePlan plan;
    FileItem f = StoredFile("Dir/Sub\\A.TXT", Text("data"));
    f.wrongHeaderChecksum = true;
    plan.items.push_back(f);
    box.Write(plan);
    RunResult r = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(r.out, "\n Extracting from arc.vex\n\n Dir/Sub/A.TXT: file header broken\n" +
                         Fmt("\n Creating    %-55s", "out") + Fmt("\n Creating    %-55s", "out/dir") +
                         Fmt("\n Creating    %-55s", "out/dir/sub") +
                         Fmt("\n Extracting %-50s", "out/dir/sub/a.txt") + " Ok\n  Total errors: 1\n");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(box.created.at("out/dir/sub/a.txt"), "data");
}

TEST(Damage, HeaderChecksumCoversTheNameButNotWhatFollowsIt) {
    ArchivePlan plan;
    FileItem f = StoredFile("a.txt", Text("data"));
    f.afterName = Text("extra");
    plan.items.push_back(f);
    BuiltArchive built = BuildArchive(plan);
    const BlockInfo& block = built.blocks[0];

    Sandbox afterName;
    BuiltArchive changed = built;
    changed.volumes[0][block.start + 32 + 5 + 2] ^= 0x20;  // inside "extra"
    afterName.WriteVolumes(changed);
    EXPECT_EQ(afterName.Run({"t", "arc"}).out, testHead + Tested("a.txt") + "\n  All OK\n");

    Sandbox inName;
    changed = built;
    changed.volumes[0][block.start + 32] = 'b';  // the name's first byte
    inName.WriteVolumes(changed);
    EXPECT_EQ(inName.Run({"t", "arc"}).out,
              testHead + "\n b.txt: file header broken\n" + Tested("b.txt") + "\n  Total errors: 1\n");

    Sandbox inFixedPart;
    changed = built;
    changed.volumes[0][block.start + 20] ^= 0x01;  // dosDateTime
    inFixedPart.WriteVolumes(changed);
    EXPECT_EQ(inFixedPart.Run({"t", "arc"}).out,
              testHead + "\n a.txt: file header broken\n" + Tested("a.txt") + "\n  Total errors: 1\n");
}

class BadStart : public testing::TestWithParam<std::string> {};

TEST_P(BadStart, IsBadArchive) {
    for (const char* command : {"t", "x", "l"}) {
        Sandbox box;
        WriteText(box.Path("arc.vex"), GetParam());
        RunResult r = box.Run({command, "arc"});
        EXPECT_EQ(r.out, "\nBad archive arc.vex" + broken) << command;
        EXPECT_EQ(r.exitCode, 2) << command;
        EXPECT_TRUE(box.created.empty()) << command;
    }
}

// The cases in the order of the table below.
std::string BadStartName(const testing::TestParamInfo<std::string>& p) {
    const char* const names[] = {"empty", "markerCut", "mainHeaderCut", "wrongMarker", "blankBeforeMarker"};
    return names[p.index];
}

std::string ValidStart() { return AsString(BuildArchive(OneFile()).volumes[0]).substr(0, 20); }

INSTANTIATE_TEST_SUITE_P(Table, BadStart,
                         testing::Values(std::string(), std::string("Vex!\x1a\x07", 6), ValidStart().substr(0, 19),
                                         "Vax!" + ValidStart().substr(4),
                                         std::string(" ") + AsString(BuildArchive(OneFile()).volumes[0])),
                         BadStartName);

TEST(Damage, ArchiveWithoutFileHeadersHasNoFiles) {
    Sandbox box;
    box.Write(ArchivePlan{});
    RunResult r = box.Run({"t", "arc"});
    EXPECT_EQ(r.out, testHead + "\n No files\n");
    EXPECT_EQ(r.exitCode, 1);
}

class StrayBytes : public testing::TestWithParam<size_t> {};

TEST_P(StrayBytes, AfterTheLastBlockOneToSixAreACutHeader) {
    Sandbox box;
    BuiltArchive built = BuildArchive(OneFile());
    AppendBytes(built.volumes[0], Bytes(GetParam(), 0xEE));
    box.WriteVolumes(built);
    RunResult r = box.Run({"t", "arc"});
    EXPECT_EQ(r.out, testHead + Tested("a.txt") + unexpectedEnd + "\n  Total errors: 1\n");
    EXPECT_EQ(r.exitCode, 3);
}

INSTANTIATE_TEST_SUITE_P(Table, StrayBytes, testing::Values(1, 2, 6),
                         [](const testing::TestParamInfo<size_t>& p) { return std::to_string(p.param) + "bytes"; });

// Zero bytes at the end are padding of old media, even as many as a block
// header has: the volume ends there, silently, in the listing too.
TEST(Damage, SevenZeroBytesArePadding) {
    Sandbox box;
    BuiltArchive built = BuildArchive(OneFile());
    AppendBytes(built.volumes[0], Bytes(7, 0));
    box.WriteVolumes(built);
    RunResult t = box.Run({"t", "arc"});
    EXPECT_EQ(t.out, testHead + Tested("a.txt") + "\n  All OK\n");
    EXPECT_EQ(t.exitCode, 0);
    RunResult l = box.Run({"l", "arc"});
    EXPECT_EQ(l.exitCode, 0);
    EXPECT_EQ(l.out.find(unexpectedEnd), std::string::npos);
}

TEST(Damage, HeaderLengthBelowSevenIsBrokenArchive) {
    for (uint16_t length : {0, 6}) {
        Sandbox box;
        ArchivePlan plan;
        plan.items.push_back(StoredFile("first.txt", Text("1")));
        FileItem f = StoredFile("a.txt", Text("data"));
        f.headerLength = length;
        plan.items.push_back(f);
        box.Write(plan);
        RunResult r = box.Run({"t", "arc"});
        EXPECT_EQ(r.out, testHead + Tested("first.txt") + broken) << length;
        EXPECT_EQ(r.exitCode, 2);
    }
}

TEST(Damage, OtherBlocksAreSkippedByTheirLength) {
    Sandbox box;
    ArchivePlan plan;
    plan.mainHeader.extra = Text("1234567");  // headerLength 20: skipped unread
    OtherBlock comment;
    comment.blockType = 0x75;
    comment.headerExtra = Text("no data area");
    plan.items.push_back(comment);
    // A data area that holds a whole file header must not be read as one.
    OtherBlock withData;
    withData.blockType = 0x7A;
    ArchivePlan inner;
    inner.items.push_back(StoredFile("ghost.txt", Text("ghost")));
    Bytes ghost = BuildArchive(inner).volumes[0];
    withData.data.assign(ghost.begin() + 20, ghost.end());
    plan.items.push_back(withData);
    plan.items.push_back(StoredFile("a.txt", Text("data")));
    // A file block of type 0x74 only counts: 0x73 here is another type too.
    OtherBlock mainLike;
    mainLike.blockType = 0x73;
    mainLike.data = Text("xyz");
    plan.items.push_back(mainLike);
    box.Write(plan);
    RunResult r = box.Run({"t", "arc"});
    EXPECT_EQ(r.out, testHead + Tested("a.txt") + "\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
}

TEST(Damage, DirectoryEntryWithDataIsNotMisreadAsTheNextHeader) {
    Sandbox box;
    ArchivePlan plan;
    FileItem dir = Directory("d");
    dir.packed = Text("junk in a directory's data area, longer than a header: ..............");
    plan.items.push_back(dir);
    plan.items.push_back(StoredFile("d\\a.txt", Text("a")));
    box.Write(plan);
    RunResult r = box.Run({"t", "arc"});
    EXPECT_EQ(r.out, testHead + Fmt("\n Testing     %-55s Ok", "d") + Tested("d/a.txt") + "\n  All OK\n");
}

TEST(Damage, TruncationInsideTheDataIsACrcFailure) {
    BuiltArchive built = BuildArchive(OneFile());
    const BlockInfo& block = built.blocks[0];
    for (size_t cut = block.dataStart; cut < block.dataStart + block.dataSize; ++cut) {
        Sandbox box;
        BuiltArchive cutArchive = built;
        TruncateAt(cutArchive.volumes[0], cut);
        box.WriteVolumes(cutArchive);
        RunResult r = box.Run({"x", "arc", "out/"});
        // The file fails, and its block claims more than the volume holds.
        EXPECT_EQ(r.out, "\n Extracting from arc.vex\n" + Fmt("\n Creating    %-55s", "out") +
                             Fmt("\n Extracting %-50s", "out/a.txt") + Fmt("\n %-15s : CRC failed", "a.txt") +
                             unexpectedEnd + "\n  Total errors: 2\n")
            << cut;
        EXPECT_EQ(r.exitCode, 3) << cut;
        EXPECT_EQ(box.created.at("out/a.txt"), std::string("0123456789").substr(0, cut - block.dataStart)) << cut;
    }
}

// A header cut anywhere in its fixed part or its name: the volume ends there
// with the report; no file was seen, so the summary is "No files".
TEST(Damage, TruncationInsideAHeaderIsAnUnexpectedEnd) {
    BuiltArchive built = BuildArchive(OneFile());
    const BlockInfo& block = built.blocks[0];
    for (size_t cut = block.start + 1; cut < block.dataStart; ++cut) {
        Sandbox box;
        BuiltArchive cutArchive = built;
        TruncateAt(cutArchive.volumes[0], cut);
        box.WriteVolumes(cutArchive);
        RunResult r = box.Run({"t", "arc"});
        EXPECT_EQ(r.out, testHead + unexpectedEnd + "\n No files\n") << cut;
        EXPECT_EQ(r.exitCode, 1) << cut;
    }
}

}  // namespace

namespace {

TEST(Damage, MainHeaderLengthBelowThirteenSkipsNothingFurther) {
    Sandbox box;
    ArchivePlan plan = OneFile();
    plan.mainHeader.headerLength = 5;
    box.Write(plan);
    RunResult r = box.Run({"t", "arc"});
    EXPECT_EQ(r.out, testHead + Tested("a.txt") + "\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
