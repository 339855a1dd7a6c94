// SPDX-License-Identifier: MIT
// devex in scripts and pipelines: the reasons on standard error for every
// failure that ends a run or costs a file, --exclude, --quiet, --stdout,
// --json (each line read by jq) and the progress line on standard error.
#include "e2e_support.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <string_view>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string Extracted(const std::string& target) { return Fmt("\n Extracting %-50s", target.c_str()) + " Ok"; }
std::string Tested(const std::string& name) { return Fmt("\n Testing    %-50s", name.c_str()) + " Ok"; }
const std::string extractHead = "\n Extracting from arc.vex\n";
const std::string testHead = "\n Testing archive arc.vex\n";

const Bytes dataA = Text("alpha alpha alpha alpha\n");
const Bytes dataB = SampleText(70000, 3);
const Bytes dataC = Text("gamma\n");

// doc\a.txt (compressed), doc\b.txt (compressed, large enough to be piped),
// c.bin (stored).
ArchivePlan ThreeFiles() {
    ArchivePlan plan;
    plan.items.push_back(CompressedFile("doc\\a.txt", dataA));
    plan.items.push_back(CompressedFile("doc\\b.txt", dataB));
    plan.items.push_back(StoredFile("c.bin", dataC));
    return plan;
}

// `filter` of jq over `input`: its output, and false when jq fails (a line
// that is no JSON, a filter that finds nothing with -e).
bool Jq(const std::string& filter, const std::string& input, std::string& output) {
    char path[] = "/tmp/devex-json-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    const bool written = write(fd, input.data(), input.size()) == ssize_t(input.size());
    close(fd);
    const std::string command = "jq -r '" + filter + "' " + path + " 2>&1";
    FILE* pipe = written ? popen(command.c_str(), "r") : nullptr;
    output.clear();
    int status = -1;
    if (pipe) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        status = pclose(pipe);
    }
    unlink(path);
    return status == 0;
}

std::string Jq(const std::string& filter, const std::string& input) {
    std::string output;
    EXPECT_TRUE(Jq(filter, input, output)) << filter << "\n" << output << "\nover\n" << input;
    return output;
}

// Every line is one JSON object with a "type", and nothing else is there.
void ExpectJsonLines(const std::string& out) {
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    std::size_t lines = 0;
    for (char c : out) lines += c == '\n';
    // jq reads the stream object by object: as many typed objects as lines.
    EXPECT_EQ(Jq("select(type == \"object\" and (.type | type) == \"string\") | .type", out).size() > 0, true);
    std::string count = Jq("[inputs] | length + 1", out);
    EXPECT_EQ(count, std::to_string(lines) + "\n") << out;
    EXPECT_EQ(out.find("\n\n"), std::string::npos) << out;
}

std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(directory)) names.push_back(fs::relative(e.path(), directory));
    std::sort(names.begin(), names.end());
    return names;
}

// ---- reasons on standard error -------------------------------------------

struct ReasonCase {
    const char* label;
    std::vector<std::string> args;
    std::string out;  // the console text, as it always was
    std::string err;  // standard error, whole
    int exitCode;
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.label; }

class Reasons : public testing::TestWithParam<ReasonCase> {};

TEST_P(Reasons, NameEveryFailureThatEndsTheRunOrCostsAFile) {
    const ReasonCase& c = GetParam();
    // A plain file on the destination's way: Windows names another reason.
    if (std::string_view(c.label).rfind("destination", 0) == 0)
        SKIP_UNDER_WINE("Windows gives another reason for a file on the destination's way");
    Sandbox box;
    ArchivePlan plan;
    plan.items.push_back(StoredFile("a.txt", Text("a\n")));
    FileItem future = StoredFile("new.txt", Text("n\n"));
    future.versionNeeded = 20;
    plan.items.push_back(future);
    plan.items.push_back(StoredFile("..\\up.txt", Text("u\n")));
    box.Write(plan);
    WriteText(box.Path("blocker"), "a plain file\n");
    FullRun run = RunCaptured(box.work, c.args);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exitCode, c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reasons,
    testing::Values(
        ReasonCase{"unknownCommand", {"q", "arc"}, usageText + "\n", "devex: unknown command 'q'\n", 7},
        ReasonCase{"unknownCommandWord", {"query", "arc"}, usageText + "\n", "devex: unknown command 'query'\n", 7},
        ReasonCase{"noCommandIsNoFailure", {"--times"}, usageText + "\n", "", 0},
        // The destination is named once, before any file; the files below it
        // keep their console lines.
        ReasonCase{"destinationThatCannotBeMade",
                   {"x", "arc", "a.txt", "blocker/sub/"},
                   extractHead + "\n Cannot create blocker/sub/a.txt\n No files\n",
                   "devex: cannot create 'blocker/sub/': Not a directory\n", 1},
        ReasonCase{"destinationNamedOnceForManyFiles",
                   {"e", "arc", "a.txt", "new.txt", "blocker/"},
                   extractHead + "\n Cannot create blocker/a.txt\n new.txt: unknown method\n No files\n",
                   "devex: cannot create 'blocker/': Not a directory\n"
                   "devex: cannot extract 'new.txt': unknown method\n",
                   1},
        ReasonCase{"unknownMethodInATest",
                   {"t", "arc", "new.txt"},
                   testHead + "\n new.txt: unknown method\n No files\n",
                   "devex: cannot test 'new.txt': unknown method\n", 1},
        ReasonCase{"nameLeadingOutside",
                   {"x", "arc", "../up.txt", "out/"},
                   extractHead + "\n Cannot create out/../up.txt\n No files\n",
                   "devex: cannot create 'out/../up.txt': its stored name leads outside the destination\n", 1}),
    [](const testing::TestParamInfo<ReasonCase>& p) { return std::string(p.param.label); });

TEST(Reasons, MissingVolumeWithAndWithoutAPerson) {
    SKIP_UNDER_WINE("the refused prompt's last lines are not yet the same on Windows");
    Sandbox box;
    ArchivePlan plan;
    FileItem split = StoredFile("v.txt", Text("first part, second part\n"));
    split.parts = {6};
    plan.items.push_back(split);
    box.Write(plan, "set.vex");
    fs::remove(box.Path("set.v00"));
    const std::string prompt = "\n Disk with set.v00 required. Continue ? ";
    const std::string head = "\n Testing archive set.vex\n" + Fmt("\n Testing    %-50s", "v.txt");
    // No one at the input: one retry, then the run ends as a refusal would.
    FullRun none = RunCaptured(box.work, {"t", "set"}, "y");
    EXPECT_EQ(none.out, head + prompt + prompt + "\n\n");
    EXPECT_EQ(none.err, "devex: cannot open 'set.v00': the volume is missing and no one answers its prompt\n");
    EXPECT_EQ(none.exitCode, 255);
    // A person says no.
    FullRun refused = RunCaptured(box.work, {"t", "set"}, "n\n", Input::Terminal);
    EXPECT_EQ(refused.out, head + prompt + "\n\n");
    EXPECT_EQ(refused.err, prompt + "devex: cannot open 'set.v00': the volume is missing and its prompt was refused\n");
    EXPECT_EQ(refused.exitCode, 255);
}

// ---- --exclude -------------------------------------------------------------

struct ExcludeCase {
    const char* label;
    std::vector<std::string> args;
    std::string out;
    int exitCode;
};

void PrintTo(const ExcludeCase& c, std::ostream* os) { *os << c.label; }

class Excludes : public testing::TestWithParam<ExcludeCase> {};

TEST_P(Excludes, LeaveOutWhatTheMasksTake) {
    const ExcludeCase& c = GetParam();
    Sandbox box;
    box.Write(ThreeFiles());
    FullRun run = RunCaptured(box.work, c.args);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, c.exitCode);
}

const std::string listHead =
    "\n Archive arc.vex\n\n Name             Size   Packed  Ratio   Date   Time  Attr   CRC-32  Meth Ver\n" +
    std::string(77, '-');

INSTANTIATE_TEST_SUITE_P(
    Table, Excludes,
    testing::Values(
        ExcludeCase{"testOneMask", {"--exclude", "*.txt", "t", "arc"}, testHead + Tested("c.bin") + "\n  All OK\n", 0},
        ExcludeCase{"testJoinedForm", {"--exclude=doc/b.txt", "t", "arc"},
                    testHead + Tested("doc/a.txt") + Tested("c.bin") + "\n  All OK\n", 0},
        ExcludeCase{"repeated", {"--exclude", "doc/a*.*", "--exclude", "*.bin", "t", "arc"},
                    testHead + Tested("doc/b.txt") + "\n  All OK\n", 0},
        ExcludeCase{"withSelectingMasks", {"--exclude", "doc/a.txt", "t", "arc", "doc/*.txt", "c.bin"},
                    testHead + Tested("doc/b.txt") + Tested("c.bin") + "\n  All OK\n", 0},
        // The mask rules of the selection: '*' takes no extension.
        ExcludeCase{"starTakesNoExtension", {"--exclude", "doc/*", "t", "arc", "doc/*.*"},
                    testHead + Tested("doc/a.txt") + Tested("doc/b.txt") + "\n  All OK\n", 0},
        // A mask with a wildcard takes its names in its directory and below,
        // as when selecting.
        ExcludeCase{"directoryLessMaskInTheTop", {"--exclude", "*.txt", "e", "arc", "out/"},
                    extractHead + Fmt("\n Creating    %-55s", "out") + Extracted("out/c.bin") + "\n  All OK\n", 0},
        ExcludeCase{"everythingLeftOut", {"--exclude", "*.*", "--exclude", "doc/*.*", "x", "arc"},
                    extractHead + "\n No files\n", 1},
        // For a listing a mask takes its name in every directory, as selecting does.
        ExcludeCase{"list", {"--exclude", "*.txt", "l", "arc"},
                    listHead + Fmt("\n %-12s %8d %8d  100%%  11-01-25 11:32 ....A %08X  m0  1.5\n", "c.bin", 6, 6,
                                   Crc32(dataC)) +
                        std::string(77, '-') + Fmt("\n%5d %16d %8d %4d%%\n\n", 1, 6, 6, 100),
                    0}),
    [](const testing::TestParamInfo<ExcludeCase>& p) { return std::string(p.param.label); });

TEST(Excludes, NeedAMask) {
    Sandbox box;
    FullRun run = RunCaptured(box.work, {"--exclude"});
    EXPECT_EQ(run.out, usageText + "\n");
    EXPECT_EQ(run.err, "devex: --exclude needs a mask\n");
    EXPECT_EQ(run.exitCode, 7);
}

// ---- --quiet ----------------------------------------------------------------

struct QuietCase {
    const char* label;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int exitCode;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.label; }

class Quiet : public testing::TestWithParam<QuietCase> {};

TEST_P(Quiet, OnlyProblemsAndTheSummary) {
    const QuietCase& c = GetParam();
    if (std::string_view(c.label) == "cannotCreate")
        SKIP_UNDER_WINE("Windows gives another reason for a file on the destination's way");
    Sandbox box;
    ArchivePlan plan = ThreeFiles();
    FileItem bad = StoredFile("bad.txt", Text("bad\n"));
    bad.fileChecksum = 0x12345678;
    plan.items.push_back(bad);
    box.Write(plan);
    WriteText(box.Path("blocker"), "a plain file\n");
    FullRun run = RunCaptured(box.work, c.args);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exitCode, c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Quiet,
    testing::Values(
        QuietCase{"allGood", {"--quiet", "x", "arc", "doc/*", "c.bin", "out/"}, "\n  All OK\n", "", 0},
        QuietCase{"crcFailed", {"--quiet", "t", "arc"}, Fmt("\n %-15s : CRC failed", "bad.txt") + "\n  Total errors: 1\n",
                  "", 3},
        QuietCase{"cannotCreate", {"--quiet", "e", "arc", "c.bin", "blocker/"},
                  "\n Cannot create blocker/c.bin\n No files\n", "devex: cannot create 'blocker/': Not a directory\n", 1},
        QuietCase{"noFiles", {"--quiet", "t", "arc", "nothing"}, "\n No files\n", "", 1},
        QuietCase{"fatal", {"--quiet", "t", "missing"}, "\n Program aborted\n File open error\n\n",
                  "devex: cannot open 'missing.vex': No such file or directory\n", 2},
        QuietCase{"listTotalsOnly", {"--quiet", "l", "arc", "*.bin"}, Fmt("\n%5d %16d %8d %4d%%\n\n", 1, 6, 6, 100), "",
                  0},
        QuietCase{"withExclude", {"--quiet", "--exclude", "bad.txt", "t", "arc"}, "\n  All OK\n", "", 0}),
    [](const testing::TestParamInfo<QuietCase>& p) { return std::string(p.param.label); });

// A quiet listing is its totals line, as the full listing ends.
TEST(Quiet, ListingsKeepTheirTotalsLine) {
    Sandbox box;
    box.Write(ThreeFiles());
    for (const char* command : {"l", "v"}) {
        const FullRun full = RunCaptured(box.work, {command, "arc", "doc/*.*"});
        const FullRun quiet = RunCaptured(box.work, {"--quiet", command, "arc", "doc/*.*"});
        ASSERT_NE(full.out.rfind('-'), std::string::npos);
        EXPECT_EQ(quiet.out, full.out.substr(full.out.rfind('-') + 1)) << command;
        EXPECT_EQ(quiet.out.substr(0, 6), "\n    2") << command;
        EXPECT_EQ(quiet.exitCode, 0);
    }
}

TEST(Quiet, AQuestionIsStillAsked) {
    Sandbox box;
    box.Write(ThreeFiles());
    WriteText(box.Path("c.bin"), "old\n");
    FullRun run = RunCaptured(box.work, {"--quiet", "e", "arc", "c.bin"}, "s\n");
    EXPECT_EQ(run.out, "\n c.bin already exists. [R]ename, [O]verwrite, [S]kip, [U]pdate or [C]ancel ? \n No files\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(ReadFileText(box.Path("c.bin")), "old\n");
}

// ---- --stdout ---------------------------------------------------------------

struct StdoutCase {
    const char* label;
    std::vector<std::string> args;
    std::string data;      // standard output
    std::string console;   // standard error: the console text
    int exitCode;
};

void PrintTo(const StdoutCase& c, std::ostream* os) { *os << c.label; }

class Stdout : public testing::TestWithParam<StdoutCase> {};

TEST_P(Stdout, DataToStandardOutputConsoleTextToStandardError) {
    const StdoutCase& c = GetParam();
    Sandbox box;
    ArchivePlan plan = ThreeFiles();
    plan.items.insert(plan.items.begin(), Directory("doc"));
    FileItem bad = StoredFile("bad.txt", Text("bad\n"));
    bad.fileChecksum = 0x12345678;
    plan.items.push_back(bad);
    box.Write(plan);
    for (const char* threads : {"1", "4"}) {
        std::vector<std::string> args = {"--threads", threads};
        args.insert(args.end(), c.args.begin(), c.args.end());
        FullRun run = RunCaptured(box.work, args);
        // The data compared whole, shown by its size and checksum.
        EXPECT_EQ(run.out.size(), c.data.size()) << threads;
        EXPECT_EQ(Sha256Hex(run.out), Sha256Hex(c.data)) << threads;
        EXPECT_EQ(run.err, c.console) << threads;
        EXPECT_EQ(run.exitCode, c.exitCode) << threads;
        // Nothing is made on disk, not even the destination.
        EXPECT_EQ(Entries(box.work), std::vector<std::string>{"arc.vex"}) << threads;
    }
}

const std::string textA = AsString(dataA), textB = AsString(dataB), textC = AsString(dataC);

INSTANTIATE_TEST_SUITE_P(
    Table, Stdout,
    testing::Values(
        StdoutCase{"xInArchiveOrder", {"--stdout", "x", "arc", "c.bin", "doc/*.txt"}, textA + textB + textC,
                   extractHead + Extracted("doc/a.txt") + Extracted("doc/b.txt") + Extracted("c.bin") + "\n  All OK\n",
                   0},
        StdoutCase{"eWithDestinationMakesNothing", {"--stdout", "e", "arc", "*.bin", "out/"}, textC,
                   extractHead + Extracted("out/c.bin") + "\n  All OK\n", 0},
        StdoutCase{"withExclude", {"--exclude", "doc/a.txt", "--stdout", "x", "arc", "doc/*.*"}, textB,
                   extractHead + Extracted("doc/b.txt") + "\n  All OK\n", 0},
        StdoutCase{"crcFailureStillReported", {"--stdout", "x", "arc", "bad.txt"}, "bad\n",
                   extractHead + Fmt("\n Extracting %-50s", "bad.txt") + Fmt("\n %-15s : CRC failed", "bad.txt") +
                       "\n  Total errors: 1\n",
                   3},
        StdoutCase{"quiet", {"--quiet", "--stdout", "x", "arc", "*.bin"}, textC, "\n  All OK\n", 0}),
    [](const testing::TestParamInfo<StdoutCase>& p) { return std::string(p.param.label); });

// The pipeline of the README: the checksum of what comes out is the files' own.
TEST(Stdout, ChecksumThroughAPipeEqualsTheFiles) {
    Sandbox box;
    box.Write(ThreeFiles());
    const std::string command = std::string("cd '") + box.work + "' && '" + DEVEX_BINARY +
                                "' --stdout x arc.vex 'doc/*.txt' 2>/dev/null | sha256sum";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(std::string(line).substr(0, 64), Sha256Hex(textA + textB));
}

TEST(Stdout, SolidArchive) {
    Sandbox box;
    ArchivePlan plan = ThreeFiles();
    plan.solid = true;
    box.Write(plan);
    FullRun run = RunCaptured(box.work, {"--stdout", "x", "arc", "doc/b.txt", "c.bin"});
    EXPECT_EQ(Sha256Hex(run.out), Sha256Hex(textB + textC));
    EXPECT_EQ(run.err, extractHead + Fmt("\n Skipping   %-50s", "doc/a.txt") + " Ok" + Extracted("doc/b.txt") +
                           Extracted("c.bin") + "\n  All OK\n");
    EXPECT_EQ(run.exitCode, 0);
}

// ---- --json -----------------------------------------------------------------

TEST(Json, RefusedWithStdout) {
    Sandbox box;
    box.Write(ThreeFiles());
    FullRun run = RunCaptured(box.work, {"--json", "--stdout", "x", "arc"});
    EXPECT_EQ(run.out, usageText + "\n");
    EXPECT_EQ(run.err, "devex: --json and --stdout cannot be used together\n");
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(Entries(box.work), std::vector<std::string>{"arc.vex"});
}

TEST(Json, ListingHasEveryField) {
    Sandbox box;
    ArchivePlan plan = ThreeFiles();
    plan.items.push_back(Directory("doc"));
    FileItem odd = StoredFile(std::string("odd\xff\x01.txt"), Text("odd\n"));
    odd.extraFlags = 0x04;  // encrypted
    odd.dosDateTime = DosDateTime(2019, 6, 15, 13, 45, 30);
    plan.items.push_back(odd);
    box.Write(plan);
    for (const char* command : {"l", "v"}) {
        FullRun run = RunCaptured(box.work, {"--json", command, "arc"});
        ExpectJsonLines(run.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(Jq("select(.type == \"report\") | \"\\(.program) \\(.version)\"", run.out), "devex 1\n");
        EXPECT_EQ(Jq("select(.type == \"entry\") | [.name, .size, .method, .directory, .encrypted] | @tsv", run.out),
                  Fmt("doc/a.txt\t%zu\t5\tfalse\tfalse\n", dataA.size()) +
                      Fmt("doc/b.txt\t%zu\t5\tfalse\tfalse\n", dataB.size()) + "c.bin\t6\t0\tfalse\tfalse\n" +
                      "doc\t0\t0\ttrue\tfalse\n" + "odd\xc2\xa0\x01.txt\t4\t0\tfalse\ttrue\n");
        // Names: UTF-8 text with '/' separators (an MS-DOS name read in its
        // code page, 0xFF is U+00A0), the bytes as stored in base64.
        EXPECT_EQ(Jq("select(.type == \"entry\") | .name", run.out),
                  "doc/a.txt\ndoc/b.txt\nc.bin\ndoc\nodd\xc2\xa0\x01.txt\n");
        EXPECT_EQ(Jq("select(.type == \"entry\") | .stored_name", run.out),
                  "ZG9jXGEudHh0\nZG9jXGIudHh0\nYy5iaW4=\nZG9j\nb2Rk/wEudHh0\n");
        EXPECT_EQ(Jq("select(.encrypted) | [.time, .crc32, .attributes, .host, .version, .ratio] | @tsv", run.out),
                  Fmt("2019-06-15T13:45:30\t%08X\t32\t0\t15\t100\n", Crc32(Text("odd\n"))));
        EXPECT_EQ(Jq("select(.directory) | .name", run.out), "doc\n");
        EXPECT_EQ(Jq("select(.type == \"summary\") | [.command, .files, .size, .packed, .exit] | @tsv", run.out)
                      .substr(0, 4),
                  std::string(command) + "\t5\t");
        EXPECT_EQ(Jq("select(.type == \"summary\") | .volumes | join(\",\")", run.out), "arc.vex\n");
    }
}

TEST(Json, SplitEntriesSayWhereTheyGoOn) {
    Sandbox box;
    ArchivePlan plan;
    FileItem split = StoredFile("v.txt", Text("first part, second part\n"));
    split.parts = {6};
    plan.items.push_back(split);
    box.Write(plan, "set.vex");
    FullRun first = RunCaptured(box.work, {"--json", "l", "set"});
    EXPECT_EQ(Jq("select(.type == \"entry\") | [.split_before, .split_after, .ratio] | @tsv", first.out),
              "false\ttrue\t-1\n");
    FullRun second = RunCaptured(box.work, {"--json", "l", "set.v00"});
    EXPECT_EQ(Jq("select(.type == \"entry\") | [.split_before, .split_after] | @tsv", second.out), "true\tfalse\n");
    FullRun test = RunCaptured(box.work, {"--json", "t", "set"});
    ExpectJsonLines(test.out);
    EXPECT_EQ(Jq("select(.type != \"report\") | [.type, .name, .verdict // \"\"] | @tsv", test.out),
              "volume\tset.vex\t\nvolume\tset.v00\t\nfile\tv.txt\tok\nsummary\t\t\n");
    EXPECT_EQ(Jq("select(.type == \"summary\") | .volumes | join(\",\")", test.out), "set.vex,set.v00\n");
}

// The verdicts of x, e and t, with the bytes written and the reasons.
TEST(Json, VerdictsOfEveryKind) {
    Sandbox box;
    ArchivePlan plan = ThreeFiles();
    FileItem bad = StoredFile("bad.txt", Text("bad\n"));
    bad.fileChecksum = 0x12345678;
    plan.items.push_back(bad);
    FileItem future = StoredFile("new.txt", Text("n\n"));
    future.versionNeeded = 20;
    plan.items.push_back(future);
    FileItem locked = StoredFile("locked.txt", Text("l\n"));
    locked.extraFlags = 0x04;
    plan.items.push_back(locked);
    plan.items.push_back(StoredFile("..\\up.txt", Text("u\n")));
    box.Write(plan);
    fs::create_directory(box.Path("out"));
    WriteText(box.Path("out/c.bin"), "old\n");
    FullRun run = RunCaptured(box.work, {"--json", "--skip-existing", "x", "arc", "out/"});
    ExpectJsonLines(run.out);
    EXPECT_EQ(run.exitCode, 1);  // the refusals come after the CRC failure
    EXPECT_EQ(Jq("select(.type == \"file\") | [.name, .target, .verdict, .reason // \"-\", .bytes] | @tsv", run.out),
              Fmt("doc/a.txt\tout/doc/a.txt\tok\t-\t%zu\n", dataA.size()) +
                  Fmt("doc/b.txt\tout/doc/b.txt\tok\t-\t%zu\n", dataB.size()) +
                  "c.bin\tout/c.bin\tskipped\tthe target exists\t0\n"
                  "bad.txt\tout/bad.txt\tcrc_failed\t-\t4\n"
                  "new.txt\tout/new.txt\trefused\tunknown method\t0\n"
                  "locked.txt\tout/locked.txt\trefused\tcannot process encrypted file\t0\n"
                  "../up.txt\tout/../up.txt\tnot_created\tits stored name leads outside the destination\t0\n");
    EXPECT_EQ(Jq("select(.type == \"summary\") | [.command, .files, .errors, .exit] | @tsv", run.out), "x\t3\t4\t1\n");
    // Standard error has the reasons; the console text is nowhere.
    EXPECT_EQ(run.err, "devex: cannot extract 'new.txt': unknown method\n"
                       "devex: cannot extract 'locked.txt': cannot process encrypted file\n"
                       "devex: cannot create 'out/../up.txt': its stored name leads outside the destination\n");
    EXPECT_EQ(ReadFileText(box.Path("out/c.bin")), "old\n");

    FullRun test = RunCaptured(box.work, {"--json", "t", "arc", "doc/*.*", "bad.txt"});
    EXPECT_EQ(Jq("select(.type == \"file\") | [.name, .verdict, .bytes, has(\"target\")] | @tsv", test.out),
              Fmt("doc/a.txt\tok\t%zu\tfalse\n", dataA.size()) + Fmt("doc/b.txt\tok\t%zu\tfalse\n", dataB.size()) +
                  "bad.txt\tcrc_failed\t4\tfalse\n");
}

// A question never mixes into the JSON: it goes to standard error, and the
// answer is read as always.
TEST(Json, QuestionsGoToStandardError) {
    Sandbox box;
    box.Write(ThreeFiles());
    WriteText(box.Path("c.bin"), "old\n");
    FullRun run = RunCaptured(box.work, {"--json", "e", "arc", "c.bin"}, "s\n");
    ExpectJsonLines(run.out);
    EXPECT_EQ(run.err, "\n c.bin already exists. [R]ename, [O]verwrite, [S]kip, [U]pdate or [C]ancel ? ");
    EXPECT_EQ(Jq("select(.type == \"file\") | [.verdict, .reason] | @tsv", run.out), "skipped\tskipped at the question\n");
    EXPECT_EQ(run.exitCode, 1);
}

TEST(Json, AFatalErrorEndsWithASummary) {
    Sandbox box;
    FullRun run = RunCaptured(box.work, {"--json", "t", "missing"});
    ExpectJsonLines(run.out);
    EXPECT_EQ(Jq("select(.type == \"summary\") | [.command, .exit, .error] | @tsv", run.out), "t\t2\tFile open error\n");
    EXPECT_EQ(run.err, "devex: cannot open 'missing.vex': No such file or directory\n");
    EXPECT_EQ(run.exitCode, 2);
}

// The shared fixture archives: the JSON report of each command agrees with
// the console text of the same run.
class JsonOfFixtures : public testing::TestWithParam<std::string> {};

TEST_P(JsonOfFixtures, AgreesWithTheConsoleText) {
    const fs::path source = fs::path(FIXTURES_DIR) / GetParam();
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"t", "arc"}, {"x", "arc", "out/"}, {"v", "arc"}, {"l", "arc"}}) {
        Sandbox console, json;
        for (const auto& e : fs::directory_iterator(source))
            if (e.path().filename().string().rfind("arc.", 0) == 0) {
                fs::copy_file(e.path(), console.Path(e.path().filename()));
                fs::copy_file(e.path(), json.Path(e.path().filename()));
            }
        FullRun text = RunCaptured(console.work, args);
        std::vector<std::string> jsonArgs = {"--json"};
        jsonArgs.insert(jsonArgs.end(), args.begin(), args.end());
        FullRun report = RunCaptured(json.work, jsonArgs);
        SCOPED_TRACE(args[0]);
        ExpectJsonLines(report.out);
        EXPECT_EQ(report.exitCode, text.exitCode);
        EXPECT_EQ(Jq("select(.type == \"summary\") | .exit", report.out), std::to_string(text.exitCode) + "\n");
        EXPECT_EQ(report.err, text.err);
        EXPECT_EQ(ReadTree(json.work), ReadTree(console.work));
        std::istringstream records(Jq("select(.type == \"file\" or .type == \"entry\") | "
                                      "[.name, .verdict // \"\", .size, .packed, .crc32, .directory] | @tsv",
                                      report.out));
        std::string line;
        long count = 0;
        while (std::getline(records, line)) {
            std::istringstream fields(line);
            std::string name, verdict, size, packed, crc, directory;
            std::getline(fields, name, '\t');
            std::getline(fields, verdict, '\t');
            std::getline(fields, size, '\t');
            std::getline(fields, packed, '\t');
            std::getline(fields, crc, '\t');
            std::getline(fields, directory, '\t');
            const bool isDirectory = directory == "true";
            ++count;
            if (args[0] == "t") {
                EXPECT_EQ(verdict, "ok");
                EXPECT_NE(text.out.find(isDirectory ? Fmt("\n Testing     %-55s Ok", name.c_str())
                                                    : Fmt("\n Testing    %-50s", name.c_str())),
                          std::string::npos)
                    << name;
            } else if (args[0] == "x" && !isDirectory) {
                EXPECT_EQ(verdict, "ok");
                EXPECT_NE(text.out.find(Fmt("\n Extracting %-50s", ("out/" + name).c_str())), std::string::npos) << name;
            } else if (args[0] == "v") {
                EXPECT_NE(text.out.find("\n " + name + "\n" + std::string(13, ' ') +
                                        Fmt(" %8ld %8ld ", std::stol(size), std::stol(packed))),
                          std::string::npos)
                    << name;
                EXPECT_NE(text.out.find(" " + crc + "  m"), std::string::npos) << name;
            }
        }
        EXPECT_GT(count, 0);
        if (args[0] == "l" || args[0] == "v") {
            const std::string totals = Jq("select(.type == \"summary\") | [.files, .size, .packed] | @tsv", report.out);
            long files = 0;
            long long size = 0, packed = 0;
            ASSERT_EQ(std::sscanf(totals.c_str(), "%ld\t%lld\t%lld", &files, &size, &packed), 3);
            EXPECT_NE(text.out.find(Fmt("\n%5ld %16lld %8lld ", files, size, packed)), std::string::npos);
        } else {
            const std::string files = Jq("select(.type == \"summary\") | .files", report.out);
            // The lines of the files: "Testing    name" or "Extracting name",
            // not those of directories or the lines that open a volume.
            long tested = 0;
            const std::string opening = args[0] == "t" ? "\n Testing    " : "\n Extracting ";
            for (std::size_t at = 0; (at = text.out.find(opening, at)) != std::string::npos; ++at)
                tested += text.out.compare(at, opening.size() + 5, opening + "from ") != 0 &&
                          text.out.compare(at, opening.size() + 1, opening + " ") != 0;
            EXPECT_EQ(files, std::to_string(tested) + "\n");
            std::string volumes = Jq("select(.type == \"volume\") | .name", report.out);
            for (std::istringstream names(volumes); std::getline(names, line);)
                EXPECT_NE(text.out.find(" " + line), std::string::npos) << line;
        }
    }
}

std::vector<std::string> FixtureNames() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(FIXTURES_DIR))
        if (fs::exists(e.path() / "arc.vex")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Shared, JsonOfFixtures, testing::ValuesIn(FixtureNames()),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

// ---- the progress line ------------------------------------------------------

// A file of some megabytes: long enough for many progress calls.
ArchivePlan LargeFile() {
    ArchivePlan plan;
    plan.items.push_back(CompressedFile("big.bin", SampleText(24u << 20, 9)));
    plan.items.push_back(StoredFile("small.txt", Text("small\n")));
    return plan;
}

// The progress line as drawn: each drawing starts with '\r' and names the
// file; the last thing on standard error is the line erased.
// `file`: a name the line must have shown (a line drawn only after a
// second may come late, at another file, on a slow machine).
void ExpectProgressDrawnAndErased(const std::string& err, const char* file = "big.bin") {
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], '\r');
    if (file) {
        EXPECT_NE(err.find(file), std::string::npos) << err;
    }
    EXPECT_NE(err.find("B of "), std::string::npos) << err;  // bytes of the volume's size
    EXPECT_NE(err.find('%'), std::string::npos) << err;
    const std::size_t last = err.rfind('\r', err.size() - 2);
    ASSERT_NE(last, std::string::npos);
    const std::string erase = err.substr(last);
    EXPECT_EQ(erase.back(), '\r');
    EXPECT_EQ(erase.find_first_not_of(" \r"), std::string::npos) << erase;
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
}

TEST(Progress, UnderATerminalTheConsoleTextStaysAsItIs) {
    SKIP_UNDER_WINE("standard error is a POSIX pseudo-terminal here");
    Sandbox box;
    box.Write(LargeFile());
    const FullRun plain = RunCaptured(box.work, {"t", "arc"});
    ASSERT_EQ(plain.exitCode, 0);
    ASSERT_EQ(plain.err, "");
    // Standard error a terminal, the line forced from the start.
    FullRun forced = RunCaptured(box.work, {"--progress", "t", "arc"}, "", Input::File, ErrorTo::Terminal);
    EXPECT_EQ(forced.out, plain.out);
    EXPECT_EQ(forced.exitCode, 0);
    ExpectProgressDrawnAndErased(forced.err);
    // Without the option: the same console text, and on the terminal the
    // line only when the run took about a second (nothing else).
    const auto start = std::chrono::steady_clock::now();
    FullRun automatic = RunCaptured(box.work, {"t", "arc"}, "", Input::File, ErrorTo::Terminal);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(automatic.out, plain.out);
    if (!automatic.err.empty()) ExpectProgressDrawnAndErased(automatic.err, nullptr);
    if (seconds < 0.9) {
        EXPECT_EQ(automatic.err, "");
    }
    // Never with --no-progress, never for JSON.
    FullRun never = RunCaptured(box.work, {"--no-progress", "t", "arc"}, "", Input::File, ErrorTo::Terminal);
    EXPECT_EQ(never.out, plain.out);
    EXPECT_EQ(never.err, "");
    FullRun json = RunCaptured(box.work, {"--json", "t", "arc"}, "", Input::File, ErrorTo::Terminal);
    EXPECT_EQ(json.err, "");
    ExpectJsonLines(json.out);
}

// What a terminal shows of `text`: '\r' goes back to the start of the line
// and later characters overwrite it; trailing blanks of a line dropped.
std::string Screen(const std::string& text) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (char c : text) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (line.size() <= column) line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    std::string shown;
    for (std::string& line : lines) {
        line.erase(line.find_last_not_of(' ') + 1);
        shown += line + "\n";
    }
    return shown;
}

// With --stdout the console text is on standard error, beside the progress
// line: the terminal shows the console text as it is once the line is gone.
TEST(Progress, BesideTheConsoleTextOnStandardError) {
    SKIP_UNDER_WINE("standard error is a POSIX pseudo-terminal here");
    Sandbox box;
    box.Write(LargeFile());
    const FullRun plain = RunCaptured(box.work, {"--stdout", "x", "arc"});
    ASSERT_EQ(plain.exitCode, 0);
    FullRun shown = RunCaptured(box.work, {"--progress", "--stdout", "x", "arc"}, "", Input::File, ErrorTo::Terminal);
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(Sha256Hex(shown.out), Sha256Hex(plain.out));
    EXPECT_NE(shown.err, plain.err);  // the line was drawn
    EXPECT_NE(shown.err.find("big.bin  "), std::string::npos);
    EXPECT_EQ(Screen(shown.err), Screen(plain.err));
}

TEST(Progress, ForcedIntoAPipeOrNotAtAll) {
    Sandbox box;
    box.Write(LargeFile());
    const FullRun plain = RunCaptured(box.work, {"x", "arc", "one/"});
    ASSERT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.err, "");  // a pipe: no progress line unasked
    FullRun forced = RunCaptured(box.work, {"--progress", "x", "arc", "two/"});
    EXPECT_EQ(forced.exitCode, 0);
    ExpectProgressDrawnAndErased(forced.err);
    std::string expected = plain.out;
    for (std::size_t at; (at = expected.find("one/")) != std::string::npos;) expected.replace(at, 4, "two/");
    for (std::size_t at; (at = expected.find(" one ")) != std::string::npos;) expected.replace(at, 5, " two ");
    EXPECT_EQ(forced.out, expected);
    EXPECT_EQ(ReadFileText(box.Path("two/big.bin")), ReadFileText(box.Path("one/big.bin")));
}

}  // namespace
