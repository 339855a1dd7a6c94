// SPDX-License-Identifier: MIT
// The listing commands l and v: the 77-column table, ratios, split parts,
// encrypted and foreign-host entries, titles and totals.
#include "e2e_support.h"

#include <gtest/gtest.h>

namespace {

const std::string rule(77, '-');
const std::string figuresHeading = "      Size   Packed  Ratio   Date   Time  Attr   CRC-32  Meth Ver\n";
const std::string listHeading = "\n Name       " + figuresHeading + rule;
const std::string verboseHeading = "\n Pathname/Comment\n" + std::string(12, ' ') + figuresHeading + rule;

std::string Totals(const std::string& line) { return "\n" + rule + "\n" + line + "\n"; }

// Listing needs no data: packed bytes of the wanted size, sizes and checksum set.
FileItem Entry(const std::string& name, uint32_t size, size_t packed, uint32_t crc) {
    FileItem f = CompressedFile(name, {});
    f.packed = Bytes(packed, 0x55);
    f.originalSize = size;
    f.fileChecksum = crc;
    return f;
}

ArchivePlan Mixed() {
    ArchivePlan plan;
    FileItem readme = Entry("doc/readme.txt", 1000, 300, 0x1234ABCD);
    readme.fileAttributes = 0x21;
    plan.items.push_back(readme);
    FileItem tool = Entry("BIN\\TOOL.EXE", 5000, 6000, 0xDEADBEEF);
    tool.hostSystem = 3;
    tool.extraFlags = encrypted;
    tool.versionNeeded = 20;
    plan.items.push_back(tool);
    plan.items.push_back(Directory("doc"));
    FileItem longName = StoredFile("averyverylongname.text", Text("1234567"));
    longName.packed = Bytes(3, 0);
    longName.fileChecksum = 0xFFFF;
    longName.fileAttributes = 0x37;
    plan.items.push_back(longName);
    return plan;
}

const std::string readmeRow = " readme.txt       1000      300   30%  11-01-25 11:32 .R..A 1234ABCD  m5  1.5";
const std::string toolRow = "*TOOL.EXE         5000     6000  100%  11-01-25 11:32       DEADBEEF  m5  2.0";
const std::string dirRow = " doc                 0        0    0%  11-01-25 11:32 D.... 00000000  m0  1.5";
const std::string longRow =
    " averyverylongname.text        7        3   42%  11-01-25 11:32 DRHSA 0000FFFF  m0  1.5";
const std::string mixedTotals = "    4             6007     6303  100%";

// The verbose form: the whole name on its own line, the figures below it.
std::string VerboseRows(char mark, const std::string& name, const std::string& row) {
    return std::string("\n") + mark + name + "\n" + std::string(13, ' ') + row.substr(13);
}

TEST(Listing, ListShowsNamePartsInSeventySevenColumns) {
    Sandbox box;
    box.Write(Mixed());
    RunResult r = box.Run({"l", "arc"});
    EXPECT_EQ(r.out, "\n Archive arc.vex\n" + listHeading + "\n" + readmeRow + "\n" + toolRow + "\n" + dirRow + "\n" +
                         longRow + Totals(mixedTotals) + "\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(box.created.empty());
}

TEST(Listing, VerboseShowsWholeNamesOnTheirOwnLines) {
    Sandbox box;
    box.Write(Mixed());
    RunResult r = box.Run({"v", "arc"});
    EXPECT_EQ(r.out, "\n Archive arc.vex\n" + verboseHeading + VerboseRows(' ', "doc/readme.txt", readmeRow) +
                         VerboseRows('*', "BIN/TOOL.EXE", toolRow) + VerboseRows(' ', "doc", dirRow) +
                         VerboseRows(' ', "averyverylongname.text", longRow.substr(0, 13) + longRow.substr(23)) +
                         Totals(mixedTotals) + "\n");
    EXPECT_EQ(r.exitCode, 0);
}

TEST(Listing, MaskWithoutDirectorySelectsInEveryDirectory) {
    Sandbox box;
    box.Write(Mixed());
    RunResult r = box.Run({"l", "arc", "readme.txt"});
    EXPECT_EQ(r.out, "\n Archive arc.vex\n" + listHeading + "\n" + readmeRow +
                         Totals("    1             1000      300   30%") + "\n");
    RunResult none = box.Run({"l", "arc", "nothing.*"});
    EXPECT_EQ(none.out, "\n Archive arc.vex\n" + listHeading + Totals("    0                0        0    0%") + "\n");
    EXPECT_EQ(none.exitCode, 0);
}

struct RatioCase {
    size_t packed;
    uint32_t unpacked;
    int percent;
};

void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.packed << " of " << c.unpacked; }

class Ratios : public testing::TestWithParam<RatioCase> {};

TEST_P(Ratios, EntryAndTotalsShowPercentRatio) {
    const RatioCase& c = GetParam();
    Sandbox box;
    ArchivePlan plan;
    plan.items.push_back(Entry("f", c.unpacked, c.packed, 0));
    box.Write(plan);
    RunResult r = box.Run({"l", "arc"});
    std::string row = Fmt("\n f            %8u %8zu  %3d%%  11-01-25 11:32 ....A 00000000  m5  1.5", c.unpacked,
                          c.packed, c.percent);
    EXPECT_EQ(r.out, "\n Archive arc.vex\n" + listHeading + row +
                         Totals(Fmt("%5d %16u %8zu %4d%%", 1, c.unpacked, c.packed, c.percent)) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Table, Ratios,
                         testing::Values(RatioCase{0, 0, 0}, RatioCase{20000, 50, 0}, RatioCase{30, 20, 100},
                                         RatioCase{10000, 20000, 50}, RatioCase{10001, 20000, 50},
                                         RatioCase{3, 7, 42}, RatioCase{0, 100, 0}),
                         [](const testing::TestParamInfo<RatioCase>& p) {
                             return std::to_string(p.param.packed) + "of" + std::to_string(p.param.unpacked);
                         });

struct TitleCase {
    bool solid, multi;
    std::string title;
};

void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.title; }

class Titles : public testing::TestWithParam<TitleCase> {};

TEST_P(Titles, TitleNamesArchiveOrVolume) {
    Sandbox box;
    ArchivePlan plan;
    plan.solid = GetParam().solid;
    if (GetParam().multi) plan.mainHeader.archiveFlags = multiVolume;
    box.Write(plan);
    RunResult r = box.Run({"l", "arc"});
    EXPECT_EQ(r.out, "\n " + GetParam().title + " arc.vex\n" + listHeading +
                         Totals("    0                0        0    0%") + "\n");
}

INSTANTIATE_TEST_SUITE_P(Table, Titles,
                         testing::Values(TitleCase{false, false, "Archive"}, TitleCase{false, true, "Volume"},
                                         TitleCase{true, false, "Solid archive"},
                                         TitleCase{true, true, "Solid volume"}),
                         [](const testing::TestParamInfo<TitleCase>& p) { return NameFrom(p.index, p.param.title); });

TEST(Listing, SplitFileShowsSplitInEveryVolume) {
    Sandbox box;
    ArchivePlan plan;
    FileItem big = StoredFile("big.bin", RandomBytes(3000, 1));
    big.parts = {1000, 1200};
    plan.items.push_back(big);
    plan.items.push_back(StoredFile("after.txt", Text("after\n")));
    box.Write(plan);
    uint32_t crc = Crc32(RandomBytes(3000, 1));
    uint32_t crc1 = Crc32(RandomBytes(3000, 1).data(), 1000);
    uint32_t crc2 = Crc32(RandomBytes(3000, 1).data() + 1000, 1200);
    auto row = [](const char* name, size_t packed, uint32_t c) {
        return Fmt("\n %-12s %8d %8zu  Split 11-01-25 11:32 ....A %8.8X  m0  1.5", name, 3000, packed, c);
    };
    RunResult first = box.Run({"l", "arc"});
    EXPECT_EQ(first.out, "\n Volume arc.vex\n" + listHeading + row("big.bin", 1000, crc1) +
                             Totals("    1             3000     1000   33%") + "\n");
    // A continued part adds only its packed size.
    RunResult middle = box.Run({"l", "arc.v00"});
    EXPECT_EQ(middle.out, "\n Volume arc.v00\n" + listHeading + row("big.bin", 1200, crc2) +
                              Totals("    0                0     1200    0%") + "\n");
    RunResult last = box.Run({"l", "arc.v01"});
    EXPECT_EQ(last.out, "\n Volume arc.v01\n" + listHeading + row("big.bin", 800, crc) +
                            "\n after.txt           6        6  100%  11-01-25 11:32 ....A " +
                            Fmt("%8.8X", Crc32(Text("after\n"))) + "  m0  1.5" +
                            Totals("    1                6      806  100%") + "\n");
    EXPECT_EQ(last.exitCode, 0);
}

TEST(Listing, BrokenFileHeaderIsReportedAndStillListed) {
    Sandbox box;
    ArchivePlan plan;
    FileItem f = Entry("DOC/Read.Me", 10, 10, 0xAB);
    f.wrongHeaderChecksum = true;
    plan.items.push_back(f);
    box.Write(plan);
    RunResult r = box.Run({"l", "arc"});
    EXPECT_EQ(r.out, "\n Archive arc.vex\n" + listHeading + "\n DOC/Read.Me: file header broken\n" +
                         "\n read.me            10       10  100%  11-01-25 11:32 ....A 000000AB  m5  1.5" +
                         Totals("    1               10       10  100%") + "\n");
    EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
