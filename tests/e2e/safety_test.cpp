// SPDX-License-Identifier: MIT
// Extraction safety end to end: closed standard descriptors, hostile trees in
// the destination, targets replaced by name only, nothing partial after an
// abort or a signal, console output that cannot be written, prompts with no
// person to answer them.
#include "child.h"
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <tuple>

namespace fs = std::filesystem;

namespace {

std::string Extracted(const std::string& target) { return Fmt("\n Extracting %-50s", target.c_str()) + " Ok"; }
std::string Extracting(const std::string& target) { return Fmt("\n Extracting %-50s", target.c_str()); }
std::string Creating(const std::string& path) { return Fmt("\n Creating    %-55s", path.c_str()); }
std::string Prompt(const std::string& target) {
    return "\n " + target + " already exists. [R]ename, [O]verwrite, [S]kip, [U]pdate or [C]ancel ? ";
}
std::string DiskPrompt(const std::string& volume) { return "\n Disk with " + volume + " required. Continue ? "; }
const std::string extractHead = "\n Extracting from arc.vex\n";

// Hidden temporary files left anywhere below `root`.
std::vector<std::string> Leftovers(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& [path, content] : ReadTree(root))
        if (fs::path(path).filename().string().rfind(".devex-", 0) == 0) found.push_back(path);
    return found;
}

ChildOptions In(const Sandbox& box, std::vector<std::string> args) {
    ChildOptions o;
    o.directory = box.work;
    o.args = std::move(args);
    return o;
}

// The fault shim preloaded with `settings`.
ChildOptions WithShim(ChildOptions o, std::vector<std::pair<std::string, std::string>> settings) {
    // A sanitized devex accepts the shim in front of its runtime.
    std::string asan = "verify_asan_link_order=0";
    if (const char* given = std::getenv("ASAN_OPTIONS")) asan = std::string(given) + ":" + asan;
    o.environment = {{"LD_PRELOAD", FAULTSHIM_LIBRARY}, {"ASAN_OPTIONS", asan}};
    o.environment.insert(o.environment.end(), settings.begin(), settings.end());
    return o;
}

// Targets are written as unnamed files here, or (with the shim's
// FAULTSHIM_NO_TMPFILE) as hidden temporary files, as on a file system
// without unnamed files.
ChildOptions Writing(const Sandbox& box, std::vector<std::string> args, bool hidden) {
    ChildOptions o = In(box, std::move(args));
    return hidden ? WithShim(o, {{"FAULTSHIM_NO_TMPFILE", "1"}}) : o;
}

bool UnnamedFilesIn(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// ---- Standard descriptors -------------------------------------------------

// Two entries of one name; the second one's data is Rename answers that
// point outside the destination, line after line, so that wherever a read
// of standard input would meet the archive it finds one.
BuiltArchive TwinsWithAnswersInside(const std::string& outsidePath, Bytes& first) {
    first = Text("first\n");
    std::string answers;
    while (answers.size() < 60000) answers += "R\n" + outsidePath + "\n";
    ArchivePlan plan;
    plan.items.push_back(StoredFile("a.txt", first));
    plan.items.push_back(StoredFile("a.txt", Text(answers)));
    return BuildArchive(plan);
}

TEST(StandardDescriptors, ClosedInputIsNoAnswerFromTheArchive) {
    Sandbox box;
    Bytes first;
    box.WriteVolumes(TwinsWithAnswersInside(box.root + "/evil", first));
    Tree before = ReadTree(box.root);
    ChildOptions o = In(box, {"x", "arc.vex", "out/"});
    o.closeInput = true;
    Child run(o);
    ChildStatus s = run.Wait();
    EXPECT_EQ(run.out, extractHead + Creating("out") + Extracted("out/a.txt") + Prompt("out/a.txt") + "\n");
    EXPECT_EQ(s.exitCode, 66);
    Tree after = ReadTree(box.root);
    EXPECT_EQ(after.count("evil"), 0u);
    EXPECT_EQ(after.at("work/out/a.txt"), AsString(first));
    after.erase("work/out");
    after.erase("work/out/a.txt");
    EXPECT_EQ(after, before);
}

TEST(StandardDescriptors, ClosedOutputNeverLandsInAnExtractedFile) {
    SKIP_UNDER_WINE("wine itself does not start with a closed standard descriptor");
    Sandbox box;
    Bytes first;
    box.WriteVolumes(TwinsWithAnswersInside(box.root + "/evil", first));
    ChildOptions o = In(box, {"x", "arc.vex", "out/"});
    o.closeInput = true;
    o.closeOutput = true;
    Child run(o);
    ChildStatus s = run.Wait();
    EXPECT_EQ(s.exitCode, 66);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFileText(box.Path("out/a.txt")), AsString(first));
    EXPECT_FALSE(fs::exists(box.root + "/evil"));
}

// ---- Hostile trees in the destination ------------------------------------

// Prepared in the sandbox before the run: `outside` beside work/ must stay as
// it is; out/ is the destination, out/real a directory in it.
struct TreeCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> links;  // path below work -> link target
    std::vector<std::string> files;                          // plain files below work ("name=content")
    std::string expected;                                    // output between the heading and the summary
    int errors;
};

void PrepareTree(const Sandbox& box, const TreeCase& c) {
    fs::create_directories(box.root + "/outside/sub");
    WriteText(box.root + "/outside/victim", "outside\n");
    fs::create_directories(box.Path("out/real"));
    for (const auto& f : c.files) {
        std::size_t eq = f.find('=');
        fs::create_directories(fs::path(box.Path(f.substr(0, eq))).parent_path());
        WriteText(box.Path(f.substr(0, eq)), f.substr(eq + 1));
    }
    for (const auto& [path, target] : c.links) {
        fs::create_directories(fs::path(box.Path(path)).parent_path());
        fs::create_symlink(target == "@outside" ? box.root + "/outside" : target, box.Path(path));
    }
}

ArchivePlan TreeArchive() {
    ArchivePlan plan;
    plan.items.push_back(StoredFile("top.txt", Text("top\n")));
    plan.items.push_back(StoredFile("sub\\f.txt", Text("f\n")));
    plan.items.push_back(StoredFile("real\\deep\\g.txt", Text("g\n")));
    plan.items.push_back(Directory("sub\\made"));
    plan.items.push_back(StoredFile("last.txt", Text("last\n")));
    return plan;
}

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.label; }

class HostileTrees : public testing::TestWithParam<TreeCase> {};

TEST_P(HostileTrees, NoLinkBelowTheDestinationIsFollowed) {
    const TreeCase& c = GetParam();
    if (!c.links.empty() && std::string(c.label) != "danglingLink")
        SKIP_UNDER_WINE("wine 8 shows a Linux symbolic link as the directory it points to, never as a reparse point,"
                        " so no junction can be put in the way here");
    Sandbox box;
    box.Write(TreeArchive());
    PrepareTree(box, c);
    Tree outsideBefore = ReadTree(box.root + "/outside");
    RunResult r = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(ReadTree(box.root + "/outside"), outsideBefore);
    for (const auto& [path, content] : box.created) EXPECT_EQ(path.rfind("out/", 0), 0u) << "wrote " << path;
    EXPECT_EQ(r.out, extractHead + Extracted("out/top.txt") + c.expected + Extracted("out/last.txt") +
                         Fmt("\n  Total errors: %d\n", c.errors));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(box.created.at("out/top.txt"), "top\n");
    EXPECT_EQ(box.created.at("out/last.txt"), "last\n");
    EXPECT_TRUE(Leftovers(box.root).empty());
}

const std::string subRefused = "\n Cannot create out/sub/f.txt" + Creating("out/real/deep") +
                               Extracted("out/real/deep/g.txt") + "\n Cannot create out/sub/made";

INSTANTIATE_TEST_SUITE_P(
    Table, HostileTrees,
    testing::Values(
        TreeCase{"linkToOutsideRelative", {{"out/sub", "../../outside/sub"}}, {}, subRefused, 2},
        TreeCase{"linkToOutsideAbsolute", {{"out/sub", "@outside"}}, {}, subRefused, 2},
        TreeCase{"linkToADirectoryInside", {{"out/sub", "real"}}, {}, subRefused, 2},
        TreeCase{"danglingLink", {{"out/sub", "../../nowhere"}}, {}, subRefused, 2},
        TreeCase{"plainFileForADirectory", {}, {"out/sub=not a directory\n"}, subRefused, 2},
        TreeCase{"linkDeeperDown",
                 {{"out/real/deep", "@outside"}},
                 {},
                 Creating("out/sub") + Extracted("out/sub/f.txt") + "\n Cannot create out/real/deep/g.txt" +
                     Creating("sub/made"),
                 1},
        TreeCase{"linkAtADirectoryEntry",
                 {{"out/sub/made", "@outside"}},
                 {"out/sub/keep=k\n"},
                 Extracted("out/sub/f.txt") + Creating("out/real/deep") + Extracted("out/real/deep/g.txt") +
                     "\n Cannot create out/sub/made",
                 1}),
    [](const testing::TestParamInfo<TreeCase>& p) { return std::string(p.param.label); });

TEST(HeldDestination, TheTypedDestinationIsFollowedThroughALink) {
    Sandbox box;
    ArchivePlan plan;
    plan.items.push_back(StoredFile("d\\a.txt", Text("a\n")));
    box.Write(plan);
    fs::create_directories(box.root + "/elsewhere");
    fs::create_directory_symlink(box.root + "/elsewhere", box.Path("named"));
    RunResult r = box.Run({"x", "arc", "named/"});
    EXPECT_EQ(r.out, extractHead + Creating("named/d") + Extracted("named/d/a.txt") + "\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFileText(box.root + "/elsewhere/d/a.txt"), "a\n");
}

// ---- Existing targets: replaced by name ----------------------------------

struct ExistingCase {
    const char* label;
    std::string kind;  // "hardlink", "symlink", "dangling", "fifo", "file"
};

void PrintTo(const ExistingCase& c, std::ostream* os) { *os << c.label; }

class ExistingTargets : public testing::TestWithParam<ExistingCase> {};

TEST_P(ExistingTargets, OverwriteReplacesTheNameNeverWritesThrough) {
    if (GetParam().kind == "dangling") SKIP_UNDER_WINE("wine shows no name for a link that points nowhere");
    if (GetParam().kind == "fifo") SKIP_UNDER_WINE("Windows has no FIFO in a directory");
    Sandbox box;
    ArchivePlan plan;
    plan.items.push_back(StoredFile("a.txt", Text("new a\n")));
    box.Write(plan);
    fs::create_directories(box.Path("out"));
    WriteText(box.root + "/victim", "outside\n");
    const std::string& kind = GetParam().kind;
    if (kind == "hardlink") fs::create_hard_link(box.root + "/victim", box.Path("out/a.txt"));
    if (kind == "symlink") fs::create_symlink(box.root + "/victim", box.Path("out/a.txt"));
    if (kind == "dangling") fs::create_symlink(box.root + "/absent", box.Path("out/a.txt"));
    if (kind == "fifo") {
        ASSERT_EQ(mkfifo(box.Path("out/a.txt").c_str(), 0600), 0);
    }
    if (kind == "file") WriteText(box.Path("out/a.txt"), "old\n");
    Child run(In(box, {"x", "arc", "out/"}));
    ASSERT_TRUE(run.WaitForOutput(Prompt("out/a.txt")));
    run.Send("o\n");
    ChildStatus s = run.Wait();
    EXPECT_EQ(run.out, extractHead + Prompt("out/a.txt") + Extracted("out/a.txt") + "\n  All OK\n");
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(box.Path("out/a.txt"))));
    EXPECT_EQ(ReadFileText(box.Path("out/a.txt")), "new a\n");
    EXPECT_EQ(ReadFileText(box.root + "/victim"), "outside\n");
    EXPECT_FALSE(fs::exists(box.root + "/absent"));
    EXPECT_TRUE(Leftovers(box.root).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ExistingTargets,
                         testing::Values(ExistingCase{"hardLinkToAFileOutside", "hardlink"},
                                         ExistingCase{"symbolicLinkToAFileOutside", "symlink"},
                                         ExistingCase{"danglingLink", "dangling"}, ExistingCase{"fifo", "fifo"},
                                         ExistingCase{"plainFile", "file"}),
                         [](const testing::TestParamInfo<ExistingCase>& p) { return std::string(p.param.label); });

TEST(ExistingTargets, ADirectoryAtTheTargetCannotBeReplaced) {
    Sandbox box;
    ArchivePlan plan;
    plan.items.push_back(StoredFile("a.txt", Text("new a\n")));
    plan.items.push_back(StoredFile("b.txt", Text("b\n")));
    box.Write(plan);
    fs::create_directories(box.Path("out/a.txt/inside"));
    Child run(In(box, {"x", "arc", "out/"}));
    ASSERT_TRUE(run.WaitForOutput(Prompt("out/a.txt")));
    run.Send("o\n");
    ChildStatus s = run.Wait();
    EXPECT_EQ(run.out, extractHead + Prompt("out/a.txt") + "\n Cannot create out/a.txt" + Extracted("out/b.txt") +
                           "\n  Total errors: 1\n");
    EXPECT_EQ(s.exitCode, 1);
    EXPECT_TRUE(fs::is_directory(box.Path("out/a.txt/inside")));
}

// The Rename answer is a path as typed: links in its directory part are
// followed; its last component is replaced as a name.
TEST(ExistingTargets, RenameFollowsTheTypedDirectoryAndReplacesTheLastName) {
    Sandbox box;
    ArchivePlan plan;
    plan.items.push_back(StoredFile("a.txt", Text("new a\n")));
    plan.items.push_back(StoredFile("b.txt", Text("new b\n")));
    box.Write(plan);
    fs::create_directories(box.Path("out"));
    fs::create_directories(box.root + "/chosen");
    WriteText(box.Path("out/a.txt"), "old a\n");
    WriteText(box.Path("out/b.txt"), "old b\n");
    WriteText(box.root + "/victim", "outside\n");
    fs::create_directory_symlink(box.root + "/chosen", box.Path("via"));
    fs::create_symlink(box.root + "/victim", box.Path("out/c.txt"));
    Child run(In(box, {"x", "arc", "out/"}));
    ASSERT_TRUE(run.WaitForOutput(Prompt("out/a.txt")));
    run.Send("r\nvia/a2.txt\n");
    ASSERT_TRUE(run.WaitForOutput(Prompt("out/b.txt")));
    run.Send("r\nout/c.txt\n");
    ChildStatus s = run.Wait();
    EXPECT_EQ(run.out, extractHead + Prompt("out/a.txt") + "\n New name: \n Renaming out/a.txt to via/a2.txt" +
                           Extracted("via/a2.txt") + Prompt("out/b.txt") +
                           "\n New name: \n Renaming out/b.txt to out/c.txt" + Extracted("out/c.txt") +
                           "\n  All OK\n");
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_EQ(ReadFileText(box.root + "/chosen/a2.txt"), "new a\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(box.Path("out/c.txt"))));
    EXPECT_EQ(ReadFileText(box.Path("out/c.txt")), "new b\n");
    EXPECT_EQ(ReadFileText(box.root + "/victim"), "outside\n");
    EXPECT_EQ(ReadFileText(box.Path("out/a.txt")), "old a\n");
    EXPECT_EQ(ReadFileText(box.Path("out/b.txt")), "old b\n");
}

// ---- Nothing partial under a target name ---------------------------------

// before.txt | big.bin, first part here, the rest in arc.v00 (removed, so the
// run waits at the disk prompt with big.bin half written) | after.txt
BuiltArchive HalfWritten(Sandbox& box) {
    ArchivePlan plan;
    plan.items.push_back(StoredFile("before.txt", Text("before\n")));
    FileItem big = StoredFile("big.bin", RandomBytes(200000, 5));
    big.parts = {120000};
    plan.items.push_back(big);
    plan.items.push_back(StoredFile("after.txt", Text("after\n")));
    BuiltArchive built = box.Write(plan);
    fs::rename(box.Path("arc.v00"), box.root + "/arc.v00");
    fs::create_directories(box.Path("out"));
    WriteText(box.Path("out/big.bin"), "the old big.bin\n");
    return built;
}

const std::string waitingHead = extractHead + Extracted("out/before.txt") + Prompt("out/big.bin");

// With unnamed files and with hidden temporary files alike.
class Interrupted : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(Interrupted, AtTheDiskPromptLeavesTheOldTargetAndNoTemporary) {
    SKIP_UNDER_WINE("a POSIX signal to wine reaches no console handler of devex.exe");
    const auto [signalNumber, hidden] = GetParam();
    Sandbox box;
    HalfWritten(box);
    Child run(Writing(box, {"x", "arc", "out/"}, hidden));
    ASSERT_TRUE(run.WaitForOutput(Prompt("out/big.bin")));
    run.Send("o\n");
    ASSERT_TRUE(run.WaitForOutput(DiskPrompt("arc.v00")));
    // While the prompt waits, big.bin's first part is written: under a
    // hidden name, or under none (nothing new shows).
    if (hidden) {
        EXPECT_EQ(Leftovers(box.root).size(), 1u);
    } else if (UnnamedFilesIn(box.Path("out"))) {
        const Tree shown = ReadTree(box.Path("out"));
        EXPECT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown.count("big.bin") + shown.count("before.txt"), 2u);
    }
    run.Signal(signalNumber);
    ChildStatus s = run.Wait();
    EXPECT_EQ(s.signal, signalNumber);
    EXPECT_EQ(ReadFileText(box.Path("out/big.bin")), "the old big.bin\n");
    EXPECT_EQ(ReadFileText(box.Path("out/before.txt")), "before\n");
    EXPECT_FALSE(fs::exists(box.Path("out/after.txt")));
    EXPECT_TRUE(Leftovers(box.root).empty());
}

INSTANTIATE_TEST_SUITE_P(Each, Interrupted,
                         testing::Combine(testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>>& p) {
                             return std::string(sigabbrev_np(std::get<0>(p.param))) +
                                    (std::get<1>(p.param) ? "_hidden" : "_unnamed");
                         });

TEST(Interrupted, ABrokenPipeEndsTheRunBySigpipeAndRemovesTheTemporary) {
    SKIP_UNDER_WINE("Windows has no SIGPIPE: a broken pipe is a write error (UnwritableOutput.ABrokenPipe...)");
    Sandbox box;
    HalfWritten(box);
    Child run(In(box, {"x", "arc", "out/"}));
    ASSERT_TRUE(run.WaitForOutput(Prompt("out/big.bin")));
    run.Send("o\n");
    ASSERT_TRUE(run.WaitForOutput(DiskPrompt("arc.v00")));
    run.CloseOutputReader();
    run.Send("y\n");
    ChildStatus s = run.Wait();
    EXPECT_EQ(s.signal, SIGPIPE);
    EXPECT_EQ(ReadFileText(box.Path("out/big.bin")), "the old big.bin\n");
    EXPECT_TRUE(Leftovers(box.root).empty());
}

// No handler runs for kill -9: an unnamed file ends with the process, and
// leaves nothing; a hidden temporary file may stay. Never a cut target.
TEST(Interrupted, KillNineLeavesNoUnnamedFileAndNeverATruncatedTarget) {
    SKIP_UNDER_WINE("Windows has no unnamed files; SIGKILL is POSIX");
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden temporary file" : "unnamed file");
        Sandbox box;
        HalfWritten(box);
        if (!hidden && !UnnamedFilesIn(box.Path("out"))) GTEST_SKIP() << "no unnamed files on this file system";
        Child run(Writing(box, {"x", "arc", "out/"}, hidden));
        ASSERT_TRUE(run.WaitForOutput(Prompt("out/big.bin")));
        run.Send("o\n");
        ASSERT_TRUE(run.WaitForOutput(DiskPrompt("arc.v00")));
        run.Signal(SIGKILL);
        EXPECT_EQ(run.Wait().signal, SIGKILL);
        EXPECT_EQ(ReadFileText(box.Path("out/big.bin")), "the old big.bin\n");
        if (hidden) {
            EXPECT_LE(Leftovers(box.root).size(), 1u);
        } else {
            EXPECT_EQ(ReadTree(box.Path("out")), (Tree{{"before.txt", "before\n"}, {"big.bin", "the old big.bin\n"}}));
            EXPECT_TRUE(Leftovers(box.root).empty());
        }
    }
}

TEST(Interrupted, ARefusedVolumeKeepsTheOldTarget) {
    Sandbox box;
    HalfWritten(box);
    Child run(In(box, {"x", "arc", "out/"}));
    ASSERT_TRUE(run.WaitForOutput(Prompt("out/big.bin")));
    run.Send("o\n");
    ASSERT_TRUE(run.WaitForOutput(DiskPrompt("arc.v00")));
    run.Send("n");
    ChildStatus s = run.Wait();
    EXPECT_EQ(run.out, waitingHead + Extracting("out/big.bin") + DiskPrompt("arc.v00") + "\n\n");
    EXPECT_EQ(s.exitCode, 255);
    EXPECT_EQ(ReadFileText(box.Path("out/big.bin")), "the old big.bin\n");
    EXPECT_TRUE(Leftovers(box.root).empty());
}

// A later run with Update must not take a cut file for a newer one: there is
// none, the old target stands.
TEST(Interrupted, ANewTargetIsNotCreatedByAnInterruptedRun) {
    SKIP_UNDER_WINE("a POSIX signal to wine reaches no console handler of devex.exe");
    Sandbox box;
    HalfWritten(box);
    fs::remove(box.Path("out/big.bin"));
    Child run(In(box, {"x", "arc", "out/"}));
    ASSERT_TRUE(run.WaitForOutput(DiskPrompt("arc.v00")));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait().signal, SIGTERM);
    EXPECT_FALSE(fs::exists(fs::symlink_status(box.Path("out/big.bin"))));
    EXPECT_TRUE(Leftovers(box.root).empty());
}

TEST(Interrupted, AFullDeviceLeavesTheOldTargetAndNoTemporary) {
    SKIP_UNDER_WINE("the full device is made with POSIX means");
    Sandbox box;
    ArchivePlan plan;
    plan.items.push_back(StoredFile("small.txt", Text("small\n")));
    plan.items.push_back(StoredFile("big.bin", RandomBytes(100000, 9)));
    box.Write(plan);
    fs::create_directories(box.Path("out"));
    WriteText(box.Path("out/big.bin"), "old\n");
    Child run(WithShim(In(box, {"x", "arc", "out/"}), {{"FAULTSHIM_WRITE_LIMIT", "50000"}}));
    ASSERT_TRUE(run.WaitForOutput(Prompt("out/big.bin")));
    run.Send("o\n");
    ChildStatus s = run.Wait();
    EXPECT_EQ(run.out, extractHead + Extracted("out/small.txt") + Prompt("out/big.bin") + Extracting("out/big.bin") +
                           "\n Program aborted\n Write error. Disk full ?\n\n");
    EXPECT_EQ(s.exitCode, 5);
    EXPECT_EQ(ReadFileText(box.Path("out/big.bin")), "old\n");
    EXPECT_TRUE(Leftovers(box.root).empty());
}

// ---- Standard output that cannot be written -------------------------------

struct OutputCase {
    const char* label;
    std::vector<std::string> args;
    bool crcFailure;  // the archive's one file fails its checksum
    int exitCode;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.label; }

class UnwritableOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(UnwritableOutput, RunCompletesThenOneLineOnStandardErrorAndExitFive) {
    const OutputCase& c = GetParam();
    for (bool readOnly : {false, true}) {
        Sandbox box;
        ArchivePlan plan;
        FileItem f = StoredFile("a.txt", Text("a\n"));
        if (c.crcFailure) f.fileChecksum = 1;
        plan.items.push_back(f);
        for (int i = 0; i < 200; ++i) plan.items.push_back(StoredFile(Fmt("f%03d.txt", i), Text("x")));
        box.Write(plan);
        ChildOptions o = In(box, c.args);
        o.outputPath = readOnly ? box.root + "/readonly" : "/dev/full";
        if (readOnly) WriteText(o.outputPath, "");
        o.outputReadOnly = readOnly;
        Child run(o);
        ChildStatus s = run.Wait();
        EXPECT_EQ(s.exitCode, c.exitCode) << readOnly;
        std::string expectedReason = readOnly ? "Bad file descriptor" : "No space left on device";
        EXPECT_EQ(run.err, "devex: cannot write to standard output: " + expectedReason + "\n") << readOnly;
        if (c.args[0] == "x") {  // the run went on to the end
            EXPECT_EQ(ReadFileText(box.Path("out/f199.txt")), "x");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UnwritableOutput,
                         testing::Values(OutputCase{"list", {"l", "arc"}, false, 5},
                                         OutputCase{"verboseList", {"v", "arc"}, false, 5},
                                         OutputCase{"test", {"t", "arc"}, false, 5},
                                         OutputCase{"extract", {"x", "arc", "out/"}, false, 5},
                                         OutputCase{"crcFailureKeepsThree", {"t", "arc"}, true, 3},
                                         OutputCase{"listWithCrcFailureIsFive", {"l", "arc"}, true, 5}),
                         [](const testing::TestParamInfo<OutputCase>& p) { return std::string(p.param.label); });

TEST(UnwritableOutput, ABrokenPipeEndsTheProcessAsUsual) {
    Sandbox box;
    ArchivePlan plan;
    for (int i = 0; i < 2000; ++i) plan.items.push_back(StoredFile(Fmt("f%04d.txt", i), Text("x")));
    box.Write(plan);
    Child run(In(box, {"l", "arc"}));
    run.CloseOutputReader();
    ChildStatus s = run.Wait();
    if (underWine) {
        // Windows has no SIGPIPE: the broken pipe is a failed write, named
        // once at the end, exit code 5.
        EXPECT_EQ(s.signal, 0);
        EXPECT_EQ(s.exitCode, 5);
        EXPECT_EQ(run.err.rfind("devex: cannot write to standard output: ", 0), 0u) << run.err;
        return;
    }
    EXPECT_EQ(s.signal, SIGPIPE);
    EXPECT_EQ(run.err, "");
}

// ---- Prompts without a person ---------------------------------------------

TEST(NoPerson, AnAnswerThatIsNoOfferedLetterIsCancel) {
    for (const std::string& input : {std::string("y\ny\ny\n"), std::string("yes\n"), std::string("\n"),
                                    std::string("x\no\n")}) {
        Sandbox box;
        ArchivePlan plan;
        plan.items.push_back(StoredFile("a.txt", Text("new\n")));
        box.Write(plan);
        fs::create_directories(box.Path("out"));
        WriteText(box.Path("out/a.txt"), "old\n");
        RunResult r = box.Run({"x", "arc", "out/"}, input);
        EXPECT_EQ(r.out, extractHead + Prompt("out/a.txt") + "\n") << input;
        EXPECT_EQ(r.exitCode, 66) << input;
        EXPECT_EQ(ReadFileText(box.Path("out/a.txt")), "old\n");
    }
}

TEST(NoPerson, TheVolumePromptEndsOnceARetryFoundNothing) {
    for (const std::string& input : {std::string("y"), std::string("yyyyyyyy"), std::string("\n\n\n\n")}) {
        Sandbox box;
        HalfWritten(box);
        fs::remove(box.Path("out/big.bin"));
        RunResult r = box.Run({"x", "arc", "out/"}, input);
        EXPECT_EQ(r.out, extractHead + Extracted("out/before.txt") + Extracting("out/big.bin") +
                             DiskPrompt("arc.v00") + DiskPrompt("arc.v00") + "\n\n")
            << input;
        EXPECT_EQ(r.exitCode, 255);
    }
}

TEST(OnATerminal, OtherAnswersAskAgain) {
    SKIP_UNDER_WINE("a pseudo-terminal is no Windows console");
    Sandbox box;
    ArchivePlan plan;
    plan.items.push_back(StoredFile("a.txt", Text("new\n")));
    box.Write(plan);
    fs::create_directories(box.Path("out"));
    WriteText(box.Path("out/a.txt"), "old\n");
    ChildOptions o = In(box, {"x", "arc", "out/"});
    o.terminalInput = true;
    Child run(o);
    ASSERT_TRUE(run.WaitForOutput(Prompt("out/a.txt")));
    run.Send("y\n");
    ASSERT_TRUE(run.WaitForOutput(Prompt("out/a.txt") + Prompt("out/a.txt")));
    run.Send("o\n");
    ChildStatus s = run.Wait();
    EXPECT_EQ(run.out, extractHead + Prompt("out/a.txt") + Prompt("out/a.txt") + Extracted("out/a.txt") +
                           "\n  All OK\n");
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_EQ(ReadFileText(box.Path("out/a.txt")), "new\n");
}

TEST(OnATerminal, TheVolumePromptRetriesUntilTheVolumeIsThere) {
    SKIP_UNDER_WINE("a pseudo-terminal is no Windows console");
    Sandbox box;
    HalfWritten(box);
    fs::remove(box.Path("out/big.bin"));
    ChildOptions o = In(box, {"x", "arc", "out/"});
    o.terminalInput = true;
    Child run(o);
    ASSERT_TRUE(run.WaitForOutput(DiskPrompt("arc.v00")));
    run.Send("y\n");  // 'y' and the line end: two retries, the volume still missing
    std::string three = DiskPrompt("arc.v00") + DiskPrompt("arc.v00") + DiskPrompt("arc.v00");
    ASSERT_TRUE(run.WaitForOutput(three));
    fs::rename(box.root + "/arc.v00", box.Path("arc.v00"));
    run.Send("y\n");
    ChildStatus s = run.Wait();
    EXPECT_EQ(run.out, extractHead + Extracted("out/before.txt") + Extracting("out/big.bin") + three +
                           "\n\n Extracting from arc.v00" + Fmt("\n     ...     %-55s", "big.bin") + " Ok" +
                           Extracted("out/after.txt") + "\n  All OK\n");
    EXPECT_EQ(s.exitCode, 0);
}

}  // namespace
