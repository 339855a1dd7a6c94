// SPDX-License-Identifier: MIT
// The command line: usage, command letters, archive names with their default
// extension, destination directories and masks.
#include "e2e_support.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

std::string Extracted(const std::string& target) { return Fmt("\n Extracting %-50s", target.c_str()) + " Ok"; }
std::string Tested(const std::string& name) { return Fmt("\n Testing    %-50s", name.c_str()) + " Ok"; }

ArchivePlan TwoFiles() {
    ArchivePlan plan;
    plan.items.push_back(StoredFile("a.txt", Text("alpha\n")));
    plan.items.push_back(StoredFile("b.dat", Text("beta\n")));
    return plan;
}

TEST(CommandLine, NoArgumentsShowsTheUsageAndEndsWith0) {
    Sandbox box;
    RunResult r = box.Run({});
    EXPECT_EQ(r.out, usageText + "\n");
    EXPECT_EQ(r.exitCode, 0);
}

TEST(CommandLine, UnknownCommandShowsTheUsageAndEndsWith7) {
    for (const char* command : {"-x", "q", "1", "?"}) {
        Sandbox box;
        box.Write(TwoFiles());
        RunResult r = box.Run({command, "arc"});
        EXPECT_EQ(r.out, usageText + "\n") << command;
        EXPECT_EQ(r.exitCode, 7) << command;
        EXPECT_TRUE(box.created.empty()) << command;
    }
}

struct NameCase {
    std::vector<std::string> args;
    std::string archiveFile;  // where the archive is written
    std::string shownName;    // name in the first line
    bool testCommand;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    for (const auto& a : c.args) *os << "\"" << a << "\" ";
}

class ArchiveNames : public testing::TestWithParam<NameCase> {};

TEST_P(ArchiveNames, OpenTheNamedArchiveWithItsDefaultExtension) {
    const NameCase& c = GetParam();
    Sandbox box;
    std::filesystem::create_directories(std::filesystem::path(box.Path(c.archiveFile)).parent_path());
    ArchivePlan plan;
    plan.items.push_back(StoredFile("a.txt", Text("alpha\n")));
    box.Write(plan, c.archiveFile);
    RunResult r = box.Run(c.args);
    if (c.testCommand) {
        EXPECT_EQ(r.out, "\n Testing archive " + c.shownName + "\n" + Tested("a.txt") + "\n  All OK\n");
        EXPECT_TRUE(box.created.empty());
    } else {
        EXPECT_EQ(r.out, "\n Extracting from " + c.shownName + "\n" + Extracted("a.txt") + "\n  All OK\n");
        EXPECT_EQ(box.created, (Tree{{"a.txt", "alpha\n"}}));
    }
    EXPECT_EQ(r.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveNames,
    testing::Values(NameCase{{"data"}, "data.vex", "data.vex", false},       // a lone argument extracts
                    NameCase{{"x"}, "x.vex", "x.vex", false},                // ... even a command letter
                    NameCase{{"x", "Data"}, "Data.VEX", "Data.VEX", false},  // upper-case first letter
                    NameCase{{"t", "arc.old"}, "arc.old", "arc.old", true},
                    NameCase{{"t", "dir.d/arc"}, "dir.d/arc.vex", "dir.d/arc.vex", true},
                    NameCase{{"T", "Dir.d/arc"}, "Dir.d/arc.VEX", "Dir.d/arc.VEX", true},
                    NameCase{{"xyz", "arc"}, "arc.vex", "arc.vex", false},
                    NameCase{{"test", "arc"}, "arc.vex", "arc.vex", true},
                    NameCase{{"", "t", "arc"}, "arc.vex", "arc.vex", true},
                    NameCase{{"t", "", "arc"}, "arc.vex", "arc.vex", true}),
    [](const testing::TestParamInfo<NameCase>& p) {
        std::string args;
        for (const auto& a : p.param.args) args += a + " ";
        return NameFrom(p.index, args);
    });

TEST(CommandLine, MissingArchiveIsFileOpenError) {
    for (const char* command : {"x", "e", "t", "l", "v"}) {
        Sandbox box;
        RunResult r = box.Run({command, "missing"});
        EXPECT_EQ(r.out, "\n Program aborted\n File open error\n\n") << command;
        EXPECT_EQ(r.exitCode, 2) << command;
    }
}

TEST(CommandLine, DestinationIsCreatedLevelByLevel) {
    Sandbox box;
    box.Write(TwoFiles());
    RunResult r = box.Run({"x", "arc", "out/sub/"});
    EXPECT_EQ(r.out, "\n Extracting from arc.vex\n" + Fmt("\n Creating    %-55s", "out") +
                         Fmt("\n Creating    %-55s", "out/sub") + Extracted("out/sub/a.txt") +
                         Extracted("out/sub/b.dat") + "\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(box.created, (Tree{{"out", DirMark},
                                 {"out/sub", DirMark},
                                 {"out/sub/a.txt", "alpha\n"},
                                 {"out/sub/b.dat", "beta\n"}}));
}

TEST(CommandLine, LaterDestinationReplacesEarlierAndMasksMixIn) {
    Sandbox box;
    box.Write(TwoFiles());
    RunResult r = box.Run({"e", "arc", "a/", "*.txt", "b\\"});
    EXPECT_EQ(r.out, "\n Extracting from arc.vex\n" + Fmt("\n Creating    %-55s", "b") + Extracted("b/a.txt") +
                         "\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(box.created, (Tree{{"b", DirMark}, {"b/a.txt", "alpha\n"}}));
}

TEST(CommandLine, EveryMaskCountsBeyondSixteen) {
    Sandbox box;
    box.Write(TwoFiles());
    std::vector<std::string> args = {"t", "arc"};
    for (int i = 0; i < 20; ++i) args.push_back("none" + std::to_string(i) + ".*");
    args.push_back("b.dat");
    RunResult r = box.Run(args);
    EXPECT_EQ(r.out, "\n Testing archive arc.vex\n" + Tested("b.dat") + "\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
