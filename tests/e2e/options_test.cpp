// SPDX-License-Identifier: MIT
// Options before the command (--help, --version, --overwrite, --skip-existing,
// --update, --times, --), the reason lines on standard error, and the prompts
// shown on standard error when the console output goes elsewhere. The built
// devex runs with standard output and standard error captured apart, and
// standard input from a file or from a terminal (a pseudo-terminal).
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {


std::string Extracted(const std::string& target) { return Fmt("\n Extracting %-50s", target.c_str()) + " Ok"; }
const std::string extractHead = "\n Extracting from arc.vex\n";
const std::string conflictPrompt =
    "\n out/a.txt already exists. [R]ename, [O]verwrite, [S]kip, [U]pdate or [C]ancel ? ";

const std::string optionsText =
    "\n <Options> before the command\n"
    "\n --overwrite       Overwrite existing files without asking"
    "\n --skip-existing   Skip files that already exist"
    "\n --update          Overwrite existing files only when they are older"
    "\n --times           Give extracted files their stored date and time"
    "\n --threads N       Decode on N threads (default: one per core)"
    "\n --recover         Read on past damage, from the next sound file header"
    "\n --exclude MASK    Leave out the files MASK takes (repeatable)"
    "\n --stdout          x, e: write the files' data to standard output, nothing to disk"
    "\n --json            Report as JSON Lines on standard output"
    "\n --quiet           Show only problems and the summary line"
    "\n --progress        Show a progress line on standard error (--no-progress: never)"
    "\n --help            Show this text"
    "\n --version         Show the name and version"
    "\n --                End of the options"
    "\n"
    "\n <Arguments> after the command, in any order after the archive\n"
    "\n archive     The archive, its first volume (.vex is added to a name without one)"
    "\n dir/        Ends in / or \\: the destination directory (default: the current one);"
    "\n             x makes the stored paths below it, e puts every file right in it"
    "\n files       Masks of the files to take (default: all of them)"
    "\n"
    "\n <Masks> as in DOS, case ignored\n"
    "\n ?           One character"
    "\n *           Any characters of the name or of the extension, never a '.'"
    "\n *.*         Every file"
    "\n dir/a*.txt  A mask with * or ? takes its names in its directory and below;"
    "\n             one without takes that one file (l, v: in any directory)"
    "\n"
    "\n <Exit codes>\n"
    "\n 0    All OK (or the usage text)"
    "\n 1    A file was refused or not created, or no files were processed"
    "\n 2    The archive cannot be opened, read or closed, or is broken or refused"
    "\n 3    A file failed its CRC check, or the archive is damaged"
    "\n 5    Writing failed"
    "\n 7    Unknown command or wrong options"
    "\n 8    Not enough memory"
    "\n 66   The question about an existing file was cancelled"
    "\n 255  A volume was refused at its prompt, or is missing"
    "\n";

// 2019-06-15 13:45:30 as the local time of this machine.
const uint32_t storedStamp = DosDateTime(2019, 6, 15, 13, 45, 30);
std::time_t StoredTime() {
    std::tm t{};
    t.tm_year = 2019 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 15;
    t.tm_hour = 13;
    t.tm_min = 45;
    t.tm_sec = 30;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

std::time_t ModificationTime(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtime;
}

// a.txt and b.txt, both dated `storedStamp`, a.txt compressed.
ArchivePlan TwoFiles() {
    ArchivePlan plan;
    FileItem a = CompressedFile("a.txt", Text("new a new a new a\n"));
    a.dosDateTime = storedStamp;
    FileItem b = StoredFile("b.txt", Text("new b\n"));
    b.dosDateTime = storedStamp;
    plan.items.push_back(a);
    plan.items.push_back(b);
    return plan;
}

TEST(Options, HelpAndVersion) {
    Sandbox box;
    FullRun help = RunCaptured(box.work, {"--help"});
    EXPECT_EQ(help.out, usageText + optionsText + "\n");
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.exitCode, 0);

    FullRun version = RunCaptured(box.work, {"--version"});
    EXPECT_EQ(version.out, std::string("devex ") + DEVEX_VERSION + "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.exitCode, 0);

    // Options may come together; the first of --help and --version answers.
    EXPECT_EQ(RunCaptured(box.work, {"--times", "--version", "x", "arc"}).out, version.out);
    EXPECT_EQ(fs::directory_iterator(box.work), fs::directory_iterator());
}

// Wrong options: the usage text as for an unknown command, exit code 7, and a
// line on standard error that says what was wrong.
struct WrongOptionCase {
    const char* label;
    std::vector<std::string> args;
    std::string err;
};

void PrintTo(const WrongOptionCase& c, std::ostream* os) { *os << c.label; }

class WrongOptions : public testing::TestWithParam<WrongOptionCase> {};

TEST_P(WrongOptions, ShowUsageAndEndWith7) {
    const WrongOptionCase& c = GetParam();
    Sandbox box;
    box.Write(TwoFiles());
    FullRun run = RunCaptured(box.work, c.args);
    EXPECT_EQ(run.out, usageText + "\n");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_FALSE(fs::exists(box.Path("a.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WrongOptions,
    testing::Values(
        WrongOptionCase{"unknown", {"--bogus", "x", "arc"}, "devex: unknown option '--bogus'\n"},
        WrongOptionCase{"unknownAlone", {"--overwrite-all"}, "devex: unknown option '--overwrite-all'\n"},
        WrongOptionCase{"valueNotTaken", {"--times=yes", "x", "arc"}, "devex: unknown option '--times=yes'\n"},
        WrongOptionCase{"twoOverwriteChoices",
                        {"--overwrite", "--update", "x", "arc"},
                        "devex: --overwrite and --update cannot be used together\n"},
        WrongOptionCase{"skipAndOverwrite",
                        {"--skip-existing", "--times", "--overwrite", "x", "arc"},
                        "devex: --skip-existing and --overwrite cannot be used together\n"},
        WrongOptionCase{"noThreads", {"--threads", "0", "x", "arc"}, "devex: bad thread count '0'\n"},
        WrongOptionCase{"threadsNotANumber", {"--threads=two", "x", "arc"}, "devex: bad thread count 'two'\n"},
        WrongOptionCase{"threadsMissing", {"--threads"}, "devex: bad thread count ''\n"}),
    [](const testing::TestParamInfo<WrongOptionCase>& p) { return std::string(p.param.label); });

TEST(Options, CommandLinesWithoutOptionsKeepTheirMeaning) {
    Sandbox box;
    box.Write(TwoFiles());
    // A single dash is a command character, as before: unknown, exit 7, no option message.
    FullRun dash = RunCaptured(box.work, {"-x", "arc"});
    EXPECT_EQ(dash.out, usageText + "\n");
    EXPECT_EQ(dash.err, "devex: unknown command '-x'\n");
    EXPECT_EQ(dash.exitCode, 7);
    // After the command, text that looks like an option is a mask.
    FullRun mask = RunCaptured(box.work, {"t", "arc", "--overwrite"});
    EXPECT_EQ(mask.out, "\n Testing archive arc.vex\n\n No files\n");
    EXPECT_EQ(mask.exitCode, 1);
    // "--" ends the options: the next argument is the lone archive, dashes and all.
    fs::copy_file(box.Path("arc.vex"), box.Path("--odd.vex"));
    FullRun lone = RunCaptured(box.work, {"--", "--odd"});
    EXPECT_EQ(lone.out, "\n Extracting from --odd.vex\n" + Extracted("a.txt") + Extracted("b.txt") + "\n  All OK\n");
    EXPECT_EQ(lone.exitCode, 0);
    // Options and nothing else: no command, the usage text, exit 0.
    FullRun bare = RunCaptured(box.work, {"--times", "--"});
    EXPECT_EQ(bare.out, usageText + "\n");
    EXPECT_EQ(bare.exitCode, 0);
}

// Each overwrite option settles every existing target without a prompt; no
// answer is read (standard input is empty, which would cancel a question).
struct SettleCase {
    const char* label;
    std::vector<std::string> options;
    bool oldTarget;          // out/a.txt dated 1990, else 2030 (newer than the archive)
    std::string afterHead;   // console text after the head line
    std::string aAfter;      // contents of out/a.txt after the run
};

void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.label; }

class Settle : public testing::TestWithParam<SettleCase> {};

TEST_P(Settle, ExistingTargetsWithoutPrompt) {
    const SettleCase& c = GetParam();
    Sandbox box;
    box.Write(TwoFiles());
    fs::create_directory(box.Path("out"));
    WriteText(box.Path("out/a.txt"), "old a\n");
    if (c.oldTarget)
        SetModificationTime(box.Path("out/a.txt"), 1990, 6, 1, 12, 0);
    else
        SetModificationTime(box.Path("out/a.txt"), 2030, 6, 1, 12, 0);
    std::vector<std::string> args = c.options;
    for (const char* a : {"x", "arc", "out/"}) args.push_back(a);
    FullRun run = RunCaptured(box.work, args);
    EXPECT_EQ(run.out, extractHead + c.afterHead + Extracted("out/b.txt") + "\n  All OK\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadFileText(box.Path("out/a.txt")), c.aAfter);
    EXPECT_EQ(ReadFileText(box.Path("out/b.txt")), "new b\n");
}

const std::string newA = "new a new a new a\n";

INSTANTIATE_TEST_SUITE_P(
    Table, Settle,
    testing::Values(
        SettleCase{"overwriteNewer", {"--overwrite"}, false, Extracted("out/a.txt"), newA},
        SettleCase{"overwriteOlder", {"--overwrite"}, true, Extracted("out/a.txt"), newA},
        SettleCase{"skipExistingOlder", {"--skip-existing"}, true, "", "old a\n"},
        SettleCase{"skipExistingNewer", {"--skip-existing"}, false, "", "old a\n"},
        SettleCase{"updateOlder", {"--update"}, true, "\n Existing file was older" + Extracted("out/a.txt"), newA},
        SettleCase{"updateNewer", {"--update"}, false, "\n Existing file was same or newer", "old a\n"},
        SettleCase{"sameOptionTwice", {"--overwrite", "--overwrite"}, false, Extracted("out/a.txt"), newA},
        SettleCase{"withTimesAndEnd", {"--times", "--update", "--"}, true,
                   "\n Existing file was older" + Extracted("out/a.txt"), newA}),
    [](const testing::TestParamInfo<SettleCase>& p) { return std::string(p.param.label); });

TEST(Options, WithoutAnOverwriteOptionTheQuestionStays) {
    Sandbox box;
    box.Write(TwoFiles());
    fs::create_directory(box.Path("out"));
    WriteText(box.Path("out/a.txt"), "old a\n");
    FullRun run = RunCaptured(box.work, {"--times", "x", "arc", "out/"}, "s\n");
    EXPECT_EQ(run.out, extractHead + conflictPrompt + Extracted("out/b.txt") + "\n  All OK\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadFileText(box.Path("out/a.txt")), "old a\n");
}

TEST(Options, TimesGivesExtractedFilesTheirStoredTime) {
    Sandbox box;
    box.Write(TwoFiles());
    std::time_t before = std::time(nullptr);

    FullRun plain = RunCaptured(box.work, {"x", "arc", "plain/"});
    ASSERT_EQ(plain.exitCode, 0) << plain.out;
    // Without the option a file keeps the time of its writing.
    EXPECT_GE(ModificationTime(box.Path("plain/a.txt")), before - 2);
    EXPECT_GE(ModificationTime(box.Path("plain/b.txt")), before - 2);

    FullRun timed = RunCaptured(box.work, {"--times", "x", "arc", "timed/"});
    EXPECT_EQ(timed.out, extractHead + Fmt("\n Creating    %-55s", "timed") + Extracted("timed/a.txt") +
                             Extracted("timed/b.txt") + "\n  All OK\n");
    EXPECT_EQ(timed.exitCode, 0);
    EXPECT_EQ(ModificationTime(box.Path("timed/a.txt")), StoredTime());  // compressed
    EXPECT_EQ(ModificationTime(box.Path("timed/b.txt")), StoredTime());  // stored
    EXPECT_EQ(ReadFileText(box.Path("timed/a.txt")), newA);

    // The stored time is what --update compares with: a second run keeps the files.
    FullRun again = RunCaptured(box.work, {"--update", "x", "arc", "timed/"});
    EXPECT_EQ(again.out, extractHead + "\n Existing file was same or newer\n Existing file was same or newer" +
                             "\n No files\n");
    EXPECT_EQ(again.exitCode, 1);
}

TEST(Options, TimesAppliesToEAndToARenamedTargetButNotToTest) {
    Sandbox box;
    box.Write(TwoFiles());
    fs::create_directory(box.Path("out"));
    WriteText(box.Path("out/a.txt"), "old a\n");
    std::time_t before = std::time(nullptr);
    FullRun run = RunCaptured(box.work, {"--times", "e", "arc", "out/"}, "r\nout/c.txt\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(ModificationTime(box.Path("out/c.txt")), StoredTime());
    EXPECT_EQ(ModificationTime(box.Path("out/b.txt")), StoredTime());
    EXPECT_GE(ModificationTime(box.Path("out/a.txt")), before - 2);  // the old file, untouched
    EXPECT_EQ(ReadFileText(box.Path("out/a.txt")), "old a\n");

    std::time_t archiveTime = ModificationTime(box.Path("arc.vex"));
    FullRun test = RunCaptured(box.work, {"--times", "t", "arc"});
    EXPECT_EQ(test.exitCode, 0);
    EXPECT_EQ(ModificationTime(box.Path("arc.vex")), archiveTime);
}

// A file whose CRC fails is kept, as always; --times still dates it, so its
// data is the archive's whatever the verdict.
TEST(Options, TimesAlsoDatesAFileThatFailsItsChecksum) {
    Sandbox box;
    ArchivePlan plan;
    FileItem bad = StoredFile("bad.txt", Text("bad\n"));
    bad.fileChecksum = 0x12345678;
    bad.dosDateTime = storedStamp;
    plan.items.push_back(bad);
    box.Write(plan);
    FullRun run = RunCaptured(box.work, {"--times", "x", "arc"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(ModificationTime(box.Path("bad.txt")), StoredTime());
}

// The reason lines: the console text and exit code stay as they are, and
// standard error names the file and the system's reason.
TEST(Reasons, ArchiveThatCannotBeOpened) {
    Sandbox box;
    FullRun missing = RunCaptured(box.work, {"t", "x"});
    EXPECT_EQ(missing.out, "\n Program aborted\n File open error\n\n");
    EXPECT_EQ(missing.err, "devex: cannot open 'x.vex': No such file or directory\n");
    EXPECT_EQ(missing.exitCode, 2);

    fs::create_directory(box.Path("dir.vex"));
    FullRun directory = RunCaptured(box.work, {"l", "dir.vex"});
    EXPECT_EQ(directory.out, "\n Program aborted\n File open error\n\n");
    EXPECT_EQ(directory.err, "devex: cannot open 'dir.vex': Is a directory\n");
    EXPECT_EQ(directory.exitCode, 2);

    // A missing volume that is refused is no system error: the reason says
    // what happened instead.
    ArchivePlan plan;
    FileItem split = StoredFile("a.txt", Text("first part, second part\n"));
    split.parts = {6};
    plan.items.push_back(split);
    box.Write(plan, "set.vex");
    fs::remove(box.Path("set.v00"));
    FullRun refused = RunCaptured(box.work, {"t", "set"}, "n");
    EXPECT_EQ(refused.exitCode, 255);
    EXPECT_EQ(refused.err, "devex: cannot open 'set.v00': the volume is missing and no one answers its prompt\n");
}

TEST(Reasons, TargetThatCannotBeCreated) {
    Sandbox box;
    ArchivePlan plan;
    plan.items.push_back(StoredFile("sub\\a.txt", Text("a\n")));
    plan.items.push_back(StoredFile("b.txt", Text("b\n")));
    box.Write(plan);
    fs::create_directory(box.Path("out"));
    WriteText(box.Path("out/sub"), "a plain file where a directory should be\n");
    FullRun run = RunCaptured(box.work, {"x", "arc", "out/"});
    EXPECT_EQ(run.out, extractHead + "\n Cannot create out/sub/a.txt" + Extracted("out/b.txt") +
                           "\n  Total errors: 1\n");
    EXPECT_EQ(run.err, "devex: cannot create 'out/sub/a.txt': Not a directory\n");
    EXPECT_EQ(run.exitCode, 1);
}

// When standard output goes to a file and standard input is a terminal, the
// questions are shown on standard error too, where the user looks.
TEST(Prompts, ShownOnStandardErrorForATerminalUser) {
    SKIP_UNDER_WINE("a pseudo-terminal is no Windows console");
    Sandbox box;
    box.Write(TwoFiles());
    fs::create_directory(box.Path("out"));
    WriteText(box.Path("out/a.txt"), "old a\n");
    FullRun run = RunCaptured(box.work, {"x", "arc", "out/"}, "q\nr\nout/c.txt\n", Input::Terminal);
    EXPECT_EQ(run.out, extractHead + conflictPrompt + conflictPrompt + "\n New name: " +
                           "\n Renaming out/a.txt to out/c.txt" + Extracted("out/c.txt") + Extracted("out/b.txt") +
                           "\n  All OK\n");
    EXPECT_EQ(run.err, conflictPrompt + conflictPrompt + "\n New name: ");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadFileText(box.Path("out/c.txt")), newA);

    ArchivePlan plan;
    FileItem split = StoredFile("v.txt", Text("first part, second part\n"));
    split.parts = {6};
    plan.items.push_back(split);
    box.Write(plan, "set.vex");
    fs::rename(box.Path("set.v00"), box.Path("later.v00"));
    FullRun volume = RunCaptured(box.work, {"t", "set"}, "n\n", Input::Terminal);
    const std::string diskPrompt = "\n Disk with set.v00 required. Continue ? ";
    EXPECT_EQ(volume.out, "\n Testing archive set.vex\n" + Fmt("\n Testing    %-50s", "v.txt") + diskPrompt + "\n\n");
    EXPECT_EQ(volume.err, diskPrompt + "devex: cannot open 'set.v00': the volume is missing and its prompt was refused\n");
    EXPECT_EQ(volume.exitCode, 255);
}

TEST(Prompts, NotRepeatedWhenInputIsNoTerminal) {
    Sandbox box;
    box.Write(TwoFiles());
    fs::create_directory(box.Path("out"));
    WriteText(box.Path("out/a.txt"), "old a\n");
    FullRun run = RunCaptured(box.work, {"x", "arc", "out/"}, "o\n");
    EXPECT_EQ(run.out, extractHead + conflictPrompt + Extracted("out/a.txt") + Extracted("out/b.txt") +
                           "\n  All OK\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
