// SPDX-License-Identifier: MIT
// Honest verdicts end to end: broken headers, cut and padded volumes, sizes
// that do not add up, split files that do not continue, and the default
// selection of every name.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string Tested(const std::string& name) { return Fmt("\n Testing    %-50s", name.c_str()) + " Ok"; }
std::string Testing(const std::string& name) { return Fmt("\n Testing    %-50s", name.c_str()); }
std::string CrcFailed(const std::string& name) { return Fmt("\n %-15s : CRC failed", name.c_str()); }
std::string Extracted(const std::string& target) { return Fmt("\n Extracting %-50s", target.c_str()) + " Ok"; }
const std::string testHead = "\n Testing archive arc.vex\n";
const std::string extractHead = "\n Extracting from arc.vex\n";
const std::string unexpectedEnd = "\n Unexpected end of archive";
std::string Errors(int n) { return Fmt("\n  Total errors: %d\n", n); }

ArchivePlan TwoFiles() {
    ArchivePlan plan;
    plan.items.push_back(StoredFile("first.txt", Text("first\n")));
    plan.items.push_back(StoredFile("second.txt", Text("0123456789")));
    return plan;
}

// ---- Broken header checksums are errors ------------------------------------

TEST(BrokenHeaders, AFileHeaderChecksumCountsAndTheFileIsStillProcessed) {
    Sandbox box;
    ArchivePlan plan = TwoFiles();
    std::get<FileItem>(plan.items[0]).wrongHeaderChecksum = true;
    box.Write(plan);
    RunResult t = box.Run({"t", "arc"});
    EXPECT_EQ(t.out, testHead + "\n first.txt: file header broken\n" + Tested("first.txt") + Tested("second.txt") +
                         Errors(1));
    EXPECT_EQ(t.exitCode, 3);
    RunResult x = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(x.exitCode, 3);
    EXPECT_EQ(box.created.at("out/first.txt"), "first\n");
    EXPECT_EQ(box.created.at("out/second.txt"), "0123456789");
}

TEST(BrokenHeaders, AMainHeaderChecksumCountsOnce) {
    Sandbox box;
    ArchivePlan plan = TwoFiles();
    plan.mainHeader.wrongChecksum = true;
    box.Write(plan);
    RunResult t = box.Run({"t", "arc"});
    EXPECT_EQ(t.out, "\n Archive header broken" + testHead + Tested("first.txt") + Tested("second.txt") + Errors(1));
    EXPECT_EQ(t.exitCode, 3);
    RunResult l = box.Run({"l", "arc"});  // the listing reports it and keeps its exit code
    EXPECT_EQ(l.out.rfind("\n Archive header broken\n Archive arc.vex\n", 0), 0u) << l.out;
    EXPECT_EQ(l.exitCode, 0);
}

// ---- Cut and padded volumes ------------------------------------------------

// The archive TwoFiles cut or extended after the first file's block; what
// remains of the second block decides.
struct EndCase {
    const char* label;
    long keep;     // bytes of the second block kept (-1: the whole block)
    Bytes append;  // then these bytes
    bool damaged;  // "Unexpected end of archive"
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.label; }

class VolumeEnds : public testing::TestWithParam<EndCase> {};

TEST_P(VolumeEnds, CutHeadersAreDamagePaddingIsNot) {
    const EndCase& c = GetParam();
    BuiltArchive built = BuildArchive(TwoFiles());
    const BlockInfo& second = built.blocks[1];
    bool whole = c.keep < 0;
    if (!whole) TruncateAt(built.volumes[0], second.start + size_t(c.keep));
    AppendBytes(built.volumes[0], c.append);
    Sandbox box;
    box.WriteVolumes(built);
    std::string files = Tested("first.txt") + (whole ? Tested("second.txt") : "");
    RunResult t = box.Run({"t", "arc"});
    EXPECT_EQ(t.out, testHead + files + (c.damaged ? unexpectedEnd + Errors(1) : "\n  All OK\n"));
    EXPECT_EQ(t.exitCode, c.damaged ? 3 : 0);
    RunResult x = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(x.exitCode, c.damaged ? 3 : 0);
    EXPECT_EQ(x.out.find("All OK") == std::string::npos, c.damaged) << x.out;
    RunResult l = box.Run({"l", "arc"});
    EXPECT_EQ(l.out.find(unexpectedEnd) != std::string::npos, c.damaged) << l.out;
    EXPECT_EQ(l.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VolumeEnds,
    testing::Values(EndCase{"oneHeaderByte", 1, {}, true}, EndCase{"sixHeaderBytes", 6, {}, true},
                    EndCase{"sevenHeaderBytes", 7, {}, true}, EndCase{"thirtyOneHeaderBytes", 31, {}, true},
                    EndCase{"fixedPartWithoutName", 32, {}, true}, EndCase{"nameCutShort", 35, {}, true},
                    EndCase{"strayByteAfterTheLastBlock", -1, Bytes(1, 0xEE), true},
                    EndCase{"sixStrayBytes", -1, Bytes(6, 0xEE), true},
                    EndCase{"zeroPadding", -1, Bytes(7, 0x00), false},
                    EndCase{"longZeroPadding", -1, Bytes(100000, 0x00), false},
                    EndCase{"oneZeroByte", -1, Bytes(1, 0x00), false},
                    EndCase{"ctrlZPadding", -1, Bytes(128, 0x1A), false},
                    EndCase{"oneCtrlZ", -1, Bytes(1, 0x1A), false},
                    EndCase{"mixedPaddingIsNotPadding", -1, Bytes{0x00, 0x1A, 0x00}, true},
                    EndCase{"zerosAfterAPartialHeader", 3, Bytes(2, 0x00), true}),
    [](const testing::TestParamInfo<EndCase>& p) { return std::string(p.param.label); });

TEST(VolumeEnds, AHeaderLengthBelowSevenWithItsBytesPresentIsBrokenArchive) {
    Sandbox box;
    ArchivePlan plan = TwoFiles();
    std::get<FileItem>(plan.items[1]).headerLength = 3;
    box.Write(plan);
    RunResult r = box.Run({"t", "arc"});
    EXPECT_EQ(r.out, testHead + Tested("first.txt") + "\n Program aborted\n Broken archive\n\n");
    EXPECT_EQ(r.exitCode, 2);
}

// One bit in the first file's size sends the block chain past the end: the
// file fails and the rest of the volume is reported, not passed over.
TEST(VolumeEnds, ASizeThatPointsPastTheEndIsReported) {
    BuiltArchive built = BuildArchive(TwoFiles());
    const BlockInfo& first = built.blocks[0];
    built.volumes[0][first.start + 7 + 2] ^= 0x10;  // compressedSize + 1 MiB
    Sandbox box;
    box.WriteVolumes(built);
    RunResult r = box.Run({"t", "arc"});
    EXPECT_EQ(r.out, testHead + "\n first.txt: file header broken\n" + Testing("first.txt") + CrcFailed("first.txt") +
                         unexpectedEnd + Errors(3));
    EXPECT_EQ(r.exitCode, 3);
}

TEST(VolumeEnds, ATruncatedFirstVolumeOfASetIsReported) {
    ArchivePlan plan;
    plan.items.push_back(StoredFile("before.txt", Text("before\n")));
    FileItem big = StoredFile("big.bin", RandomBytes(3000, 3));
    big.parts = {1000};
    plan.items.push_back(big);
    plan.items.push_back(StoredFile("after.txt", Text("after\n")));
    BuiltArchive built = BuildArchive(plan);
    TruncateAt(built.volumes[0], built.blocks[1].dataStart + 500);
    Sandbox box;
    box.WriteVolumes(built);
    RunResult r = box.Run({"t", "arc"});
    EXPECT_EQ(r.out, testHead + Tested("before.txt") + Testing("big.bin") + CrcFailed("big.bin") + unexpectedEnd +
                         "\n\n Testing archive arc.v00" + Tested("after.txt") + Errors(2));
    EXPECT_EQ(r.exitCode, 3);
}

// ---- Sizes that do not add up ----------------------------------------------

TEST(Sizes, ADecodedCountOtherThanTheOriginalSizeIsACrcFailure) {
    for (bool compressed : {false, true}) {
        Sandbox box;
        ArchivePlan plan;
        // Four GiB claimed, no data, and the checksum of no data: it must not pass.
        FileItem empty = compressed ? CompressedFile("huge.bin", {}) : StoredFile("huge.bin", {});
        empty.originalSize = compressed ? 100000u : 0xFFFFFFFFu;  // the decoder fills what it is told
        empty.fileChecksum = 0;
        plan.items.push_back(empty);
        FileItem shorter = compressed ? CompressedFile("short.txt", Text("short text, short text"))
                                      : StoredFile("short.txt", Text("short text"));
        shorter.originalSize = 3;
        plan.items.push_back(shorter);
        FileItem longer = StoredFile("long.txt", Text("long"));
        longer.originalSize = 400;
        plan.items.push_back(longer);
        plan.items.push_back(StoredFile("good.txt", Text("good")));
        box.Write(plan);
        RunResult r = box.Run({"t", "arc"});
        EXPECT_EQ(r.out, testHead + Testing("huge.bin") + CrcFailed("huge.bin") + Testing("short.txt") +
                             CrcFailed("short.txt") + Testing("long.txt") + CrcFailed("long.txt") +
                             Tested("good.txt") + Errors(3))
            << compressed;
        EXPECT_EQ(r.exitCode, 3);
    }
}

// ---- Default selection -----------------------------------------------------

const std::vector<std::string> dottedNames = {"readme", "a.txt", "changelog.debian.gz", "dir\\b.tar.gz",
                                              ".hidden", "dir\\x.y.z.w", "trailing."};

ArchivePlan Dotted() {
    ArchivePlan plan;
    for (const auto& n : dottedNames) plan.items.push_back(StoredFile(n, Text(n)));
    return plan;
}

std::string Shown(const std::string& n) {
    std::string s = n;
    for (char& ch : s)
        if (ch == '\\') ch = '/';
    return s;
}

TEST(DefaultSelection, EveryNameWithNoMaskOrWithStarDotStar) {
    for (const std::vector<std::string>& masks :
         {std::vector<std::string>{}, std::vector<std::string>{"*.*"}, std::vector<std::string>{"dir/*.*", "*.*"}}) {
        Sandbox box;
        box.Write(Dotted());
        std::vector<std::string> args = {"t", "arc"};
        args.insert(args.end(), masks.begin(), masks.end());
        std::string all;
        for (const auto& n : dottedNames) all += Tested(Shown(n));
        RunResult t = box.Run(args);
        EXPECT_EQ(t.out, testHead + all + "\n  All OK\n");
        EXPECT_EQ(t.exitCode, 0);
        args[0] = "x";
        args.push_back("out/");
        RunResult x = box.Run(args);
        // Windows holds no name that ends in a dot: under wine it is refused.
        auto held = [](const std::string& n) { return !underWine || Shown(n).back() != '.' ? 1u : 0u; };
        for (const auto& n : dottedNames) EXPECT_EQ(box.created.count("out/" + Shown(n)), held(n)) << n;
        args[0] = "e";
        Sandbox byName;
        byName.Write(Dotted());
        byName.Run(args);
        for (const auto& n : dottedNames)
            EXPECT_EQ(byName.created.count("out/" + fs::path(Shown(n)).filename().string()), held(n)) << n;
        for (const char* listing : {"l", "v"}) {
            args[0] = listing;
            args.pop_back();
            RunResult l = box.Run(args);
            args.push_back("out/");
            EXPECT_NE(l.out.find(Fmt("\n%5d ", int(dottedNames.size()))), std::string::npos) << listing << l.out;
            EXPECT_NE(l.out.find("changelog.debian.gz"), std::string::npos) << listing;
        }
    }
}

TEST(DefaultSelection, StarDotStarInADirectoryTakesEveryNameThere) {
    Sandbox box;
    box.Write(Dotted());
    RunResult t = box.Run({"t", "arc", "dir/*.*"});
    EXPECT_EQ(t.out, testHead + Tested("dir/b.tar.gz") + Tested("dir/x.y.z.w") + "\n  All OK\n");
}

// ---- Split files are checked -----------------------------------------------

TEST(SplitChecks, ContinuedInNextOutsideAVolumeSetIsDamage) {
    for (bool stored : {true, false}) {
        Sandbox box;
        ArchivePlan plan;
        FileItem flagged = stored ? StoredFile("empty", {}) : CompressedFile("packed.txt", Text("packed packed"));
        flagged.extraFlags = continuedInNext;
        plan.items.push_back(flagged);
        plan.items.push_back(StoredFile("intact.txt", Text("intact\n")));
        box.Write(plan);
        std::string name = stored ? "empty" : "packed.txt";
        RunResult r = box.Run({"x", "arc", "out/"});
        EXPECT_EQ(r.out, extractHead + Fmt("\n Creating    %-55s", "out") + Fmt("\n Extracting %-50s", ("out/" + name).c_str()) +
                             CrcFailed(name) + Extracted("out/intact.txt") + Errors(1));
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(box.created.at("out/intact.txt"), "intact\n");
    }
}

// big.bin claims to continue; the next volume begins with a file of its own.
ArchivePlan NotContinued(bool compressed) {
    ArchivePlan plan;
    FileItem big = compressed ? CompressedFile("big.bin", SampleText(5000, 2)) : StoredFile("big.bin", RandomBytes(3000, 4));
    big.extraFlags = continuedInNext;
    plan.items.push_back(big);
    plan.items.push_back(VolumeBreak{});
    plan.items.push_back(StoredFile("other.txt", Text("other\n")));
    plan.items.push_back(StoredFile("last.txt", Text("last\n")));
    return plan;
}

TEST(SplitChecks, ANextVolumeThatDoesNotContinueTheFile) {
    for (bool compressed : {false, true}) {
        Sandbox box;
        box.Write(NotContinued(compressed));
        RunResult r = box.Run({"t", "arc"});
        EXPECT_EQ(r.out, testHead + Testing("big.bin") + "\n\n Testing archive arc.v00" + CrcFailed("big.bin") +
                             Tested("other.txt") + Tested("last.txt") + Errors(1))
            << compressed;
        EXPECT_EQ(r.exitCode, 3);
        RunResult x = box.Run({"x", "arc", "out/"});
        EXPECT_EQ(box.created.at("out/other.txt"), "other\n");
        EXPECT_EQ(box.created.at("out/last.txt"), "last\n");
    }
}

TEST(SplitChecks, ANextVolumeWithoutAFileHeaderReportsTheFileByName) {
    Sandbox box;
    ArchivePlan plan;
    FileItem big = StoredFile("big.bin", RandomBytes(3000, 4));
    big.extraFlags = continuedInNext;
    plan.items.push_back(big);
    plan.items.push_back(VolumeBreak{});
    box.Write(plan);
    RunResult r = box.Run({"t", "arc"});
    EXPECT_EQ(r.out, testHead + Testing("big.bin") + "\n\n Testing archive arc.v00" + CrcFailed("big.bin") + Errors(1));
    EXPECT_EQ(r.exitCode, 3);
}

// A compressed part that ends before its packed bytes do: the leftover bytes
// are read off in its own parts, never from the next file.
TEST(SplitChecks, LeftoverPackedBytesStayWithinTheFilesOwnParts) {
    Sandbox box;
    ArchivePlan plan;
    FileItem packed = CompressedFile("p.txt", SampleText(2000, 6));
    packed.originalSize = 100;  // the decoder stops early; the rest is left over
    packed.extraFlags = continuedInNext;
    plan.items.push_back(packed);
    plan.items.push_back(VolumeBreak{});
    plan.items.push_back(StoredFile("next.txt", Text("next\n")));
    box.Write(plan);
    RunResult r = box.Run({"t", "arc"});
    EXPECT_EQ(r.out, testHead + Testing("p.txt") + "\n\n Testing archive arc.v00" + CrcFailed("p.txt") +
                         Tested("next.txt") + Errors(1));
    EXPECT_EQ(r.exitCode, 3);
}

}  // namespace
