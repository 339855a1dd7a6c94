// SPDX-License-Identifier: MIT
// Stored names that Windows cannot hold: devex.exe refuses each with
// "Cannot create" and the rule it breaks, never writing it under another
// name (Windows would drop the trailing dot, open the device for CON.TXT,
// a stream for "ab:cd"). Linux holds them all, so the table runs under wine.
#include "e2e_support.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct WindowsName {
    std::string stored;  // as the archive holds it (a DOS name: shown lower-cased)
    std::string shown;   // the target as the console names it
    std::string reason;  // the rule, on standard error
};

const std::string device = "Windows keeps this name for a device";
const std::string character = "Windows does not allow < > : \" / \\ | ? * or control characters in names";
const std::string trailing = "Windows drops a dot or space at the end of a name";

class WindowsNames : public testing::TestWithParam<WindowsName> {};

TEST_P(WindowsNames, AreRefusedWithTheirReasonAndTheOthersExtracted) {
    if (!underWine) GTEST_SKIP() << "a Linux file system holds this name";
    const WindowsName& c = GetParam();
    Sandbox box;
    ArchivePlan plan;
    plan.items.push_back(StoredFile(c.stored, Text("payload\n")));
    plan.items.push_back(StoredFile("after.txt", Text("after\n")));
    box.Write(plan);
    fs::create_directory(box.Path("out"));
    FullRun run = RunCaptured(box.work, {"x", "arc", "out/"});
    EXPECT_EQ(run.out, "\n Extracting from arc.vex\n\n Cannot create out/" + c.shown +
                           Fmt("\n Extracting %-50s", "out/after.txt") + " Ok\n  Total errors: 1\n");
    EXPECT_EQ(run.err, "devex: cannot create 'out/" + c.shown + "': " + c.reason + "\n");
    EXPECT_EQ(run.exitCode, 1);
    // Nothing but the one good file: no device written, no stream, no
    // shortened name, no temporary left.
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(box.Path("out")))
        left.push_back(fs::relative(entry.path(), box.Path("out")).generic_string());
    EXPECT_EQ(left, std::vector<std::string>{"after.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsNames,
    testing::Values(WindowsName{"CON", "con", device}, WindowsName{"CON.TXT", "con.txt", device},
                    WindowsName{"nul.tar.gz", "nul.tar.gz", device}, WindowsName{"AUX", "aux", device},
                    WindowsName{"PRN.X", "prn.x", device}, WindowsName{"COM1.LOG", "com1.log", device},
                    WindowsName{"LPT9", "lpt9", device}, WindowsName{"CON\\X.TXT", "con/x.txt", device},
                    WindowsName{"AB:CD", "ab:cd", character}, WindowsName{"A<B", "a<b", character},
                    WindowsName{"A>B", "a>b", character}, WindowsName{"A|B", "a|b", character},
                    WindowsName{"Q?", "q?", character}, WindowsName{"S*", "s*", character},
                    WindowsName{"D\"Q", "d\"q", character}, WindowsName{"X.", "x.", trailing},
                    WindowsName{"X ", "x ", trailing}, WindowsName{"DIR.\\X", "dir./x", trailing}),
    [](const testing::TestParamInfo<WindowsName>& p) { return NameFrom(p.index, p.param.stored); });

// Names that only look like the ones above are extracted.
TEST(WindowsNamesAllowed, NearDeviceNamesAndInnerDotsAreFiles) {
    Sandbox box;
    ArchivePlan plan;
    for (const char* name : {"CONSOLE.TXT", "COM10", "LPT0.X", "NULL", "A.B.C", ".PROFILE"})
        plan.items.push_back(StoredFile(name, Text("ok\n")));
    box.Write(plan);
    RunResult r = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    for (const char* name : {"console.txt", "com10", "lpt0.x", "null", "a.b.c", ".profile"})
        EXPECT_EQ(box.created.count(std::string("out/") + name), 1u) << name << r.out;
}

// Two stored names that differ only in case are one file on Windows, as on
// DOS: the second meets the first, and the conflict rules decide.
TEST(WindowsCase, NamesThatDifferOnlyInCaseMeetAsOneFile) {
    if (!underWine) GTEST_SKIP() << "Linux names keep their case apart";
    Sandbox box;
    ArchivePlan plan;
    for (const auto& [name, text] : {std::pair{"Makefile", "upper\n"}, std::pair{"makefile", "lower\n"}}) {
        FileItem item = StoredFile(name, Text(text));
        item.hostSystem = hostUnix;  // names kept as stored, case and all
        plan.items.push_back(item);
    }
    box.Write(plan);
    RunResult skip = box.Run({"x", "arc", "out/"}, "s\n");
    EXPECT_EQ(skip.out, "\n Extracting from arc.vex\n" + Fmt("\n Creating    %-55s", "out") +
                            Fmt("\n Extracting %-50s", "out/Makefile") + " Ok" +
                            "\n out/makefile already exists. [R]ename, [O]verwrite, [S]kip, [U]pdate or [C]ancel ? " +
                            "\n  All OK\n");
    EXPECT_EQ(skip.exitCode, 0);
    EXPECT_EQ(ReadFileText(box.Path("out/Makefile")), "upper\n");
    RunResult overwrite = box.Run({"--overwrite", "x", "arc", "out/"});
    EXPECT_EQ(overwrite.exitCode, 0) << overwrite.out;
    // One file, under the first name, holding the last one's data.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(box.Path("out"))) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Makefile"});
    EXPECT_EQ(ReadFileText(box.Path("out/Makefile")), "lower\n");
}

}  // namespace
