// SPDX-License-Identifier: MIT
// Extract (x, e) and test (t): stored files, directory entries, masks,
// refused files, checksum failures, targets that cannot be created, existing
// targets and hostile stored names.
#include "e2e_support.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::string Extracted(const std::string& target) { return Fmt("\n Extracting %-50s", target.c_str()) + " Ok"; }
std::string Tested(const std::string& name) { return Fmt("\n Testing    %-50s", name.c_str()) + " Ok"; }
std::string Creating(const std::string& path) { return Fmt("\n Creating    %-55s", path.c_str()); }
std::string CrcFailed(const std::string& name) { return Fmt("\n %-15s : CRC failed", name.c_str()); }
const std::string extractHead = "\n Extracting from arc.vex\n";
const std::string testHead = "\n Testing archive arc.vex\n";

const Bytes bigData = RandomBytes(40000, 7);  // more than one copy chunk

ArchivePlan StoredTree() {
    ArchivePlan plan;
    plan.items.push_back(Directory("doc"));
    plan.items.push_back(StoredFile("doc\\a.txt", Text("doc a\n")));
    plan.items.push_back(StoredFile("top.bin", bigData));
    plan.items.push_back(StoredFile("empty", {}));
    plan.items.push_back(StoredFile("Sub/Deep/X.TXT", Text("deep\n")));
    return plan;
}

TEST(Extract, StoredFilesAndDirectoriesWithPaths) {
    Sandbox box;
    box.Write(StoredTree());
    RunResult r = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(r.out, extractHead + Creating("out") + Creating("doc") + Extracted("out/doc/a.txt") +
                         Extracted("out/top.bin") + Extracted("out/empty") + Creating("out/sub") +
                         Creating("out/sub/deep") + Extracted("out/sub/deep/x.txt") + "\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(box.created, (Tree{{"out", DirMark},
                                 {"out/doc", DirMark},
                                 {"out/doc/a.txt", "doc a\n"},
                                 {"out/top.bin", AsString(bigData)},
                                 {"out/empty", ""},
                                 {"out/sub", DirMark},
                                 {"out/sub/deep", DirMark},
                                 {"out/sub/deep/x.txt", "deep\n"}}));
}

TEST(Extract, IntoOneDirectoryByNamePart) {
    Sandbox box;
    box.Write(StoredTree());
    RunResult r = box.Run({"e", "arc", "out/"});
    EXPECT_EQ(r.out, extractHead + Creating("out") + Extracted("out/a.txt") + Extracted("out/top.bin") +
                         Extracted("out/empty") + Extracted("out/x.txt") + "\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(box.created, (Tree{{"out", DirMark},
                                 {"out/a.txt", "doc a\n"},
                                 {"out/top.bin", AsString(bigData)},
                                 {"out/empty", ""},
                                 {"out/x.txt", "deep\n"}}));
}

TEST(Extract, WithoutDestinationIntoTheWorkingDirectory) {
    Sandbox box;
    box.Write(StoredTree());
    RunResult r = box.Run({"x", "arc", "doc/*.*"});
    EXPECT_EQ(r.out, extractHead + Creating("doc") + Extracted("doc/a.txt") + "\n  All OK\n");
    EXPECT_EQ(box.created, (Tree{{"doc", DirMark}, {"doc/a.txt", "doc a\n"}}));
}

TEST(Test, ChecksEveryFileAndWritesNothing) {
    Sandbox box;
    box.Write(StoredTree());
    RunResult r = box.Run({"t", "arc"});
    EXPECT_EQ(r.out, testHead + Fmt("\n Testing     %-55s Ok", "doc") + Tested("doc/a.txt") + Tested("top.bin") +
                         Tested("empty") + Tested("sub/deep/x.txt") + "\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(box.created.empty());
}

TEST(Test, OnlyDirectoriesIsNoFiles) {
    Sandbox box;
    ArchivePlan plan;
    plan.items.push_back(Directory("one"));
    plan.items.push_back(Directory("one\\two"));
    box.Write(plan);
    RunResult r = box.Run({"t", "arc"});
    EXPECT_EQ(r.out, testHead + Fmt("\n Testing     %-55s Ok", "one") + Fmt("\n Testing     %-55s Ok", "one/two") +
                         "\n No files\n");
    EXPECT_EQ(r.exitCode, 1);
}

struct MaskCase {
    std::vector<std::string> masks;
    std::vector<std::string> selected;
};

class Masks : public testing::TestWithParam<MaskCase> {};

TEST_P(Masks, SelectStoredNames) {
    Sandbox box;
    ArchivePlan plan;
    for (const char* name : {"readme.txt", "doc\\readme.txt", "doc\\a.txt", "doc\\old\\a.txt", "docs\\a.txt",
                             "DOC2\\A.TXT", "readme", "a.b.c"})
        plan.items.push_back(StoredFile(name, Text(name)));
    box.Write(plan);
    std::vector<std::string> args = {"t", "arc"};
    args.insert(args.end(), GetParam().masks.begin(), GetParam().masks.end());
    RunResult r = box.Run(args);
    std::string expected = testHead;
    for (const auto& name : GetParam().selected) expected += Tested(name);
    expected += GetParam().selected.empty() ? "\n No files\n" : "\n  All OK\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exitCode, GetParam().selected.empty() ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Masks,
    testing::Values(
        // no mask, or "*.*": every name, whatever dots it holds
        MaskCase{{}, {"readme.txt", "doc/readme.txt", "doc/a.txt", "doc/old/a.txt", "docs/a.txt", "doc2/a.txt",
                      "readme", "a.b.c"}},
        MaskCase{{"*.*"}, {"readme.txt", "doc/readme.txt", "doc/a.txt", "doc/old/a.txt", "docs/a.txt", "doc2/a.txt",
                           "readme", "a.b.c"}},
        MaskCase{{"*.txt"}, {"readme.txt", "doc/readme.txt", "doc/a.txt", "doc/old/a.txt", "docs/a.txt",
                             "doc2/a.txt"}},
        MaskCase{{"readme.txt"}, {"readme.txt"}},
        MaskCase{{"*"}, {"readme"}},
        MaskCase{{"README.*"}, {"readme.txt", "doc/readme.txt", "readme"}},
        // a wildcard makes the mask's directory a prefix of the stored one
        MaskCase{{"doc/*.txt"}, {"doc/readme.txt", "doc/a.txt", "doc/old/a.txt", "docs/a.txt", "doc2/a.txt"}},
        MaskCase{{"doc\\a.txt"}, {"doc/a.txt"}},
        MaskCase{{"DOC/A.TXT"}, {"doc/a.txt"}},
        MaskCase{{"c:*.txt"}, {"readme.txt", "doc/readme.txt", "doc/a.txt", "doc/old/a.txt", "docs/a.txt",
                               "doc2/a.txt"}},
        MaskCase{{"d?c/*.txt"}, {}},
        MaskCase{{"a.b.c"}, {"a.b.c"}},
        MaskCase{{"?.?.?"}, {"a.b.c"}},
        MaskCase{{"readme.", "doc/old/a.txt"}, {"doc/old/a.txt", "readme"}}),
    [](const testing::TestParamInfo<MaskCase>& p) {
        std::string masks;
        for (const auto& m : p.param.masks) masks += m + " ";
        return NameFrom(p.index, masks);
    });

TEST(Extract, UnknownMethodAndEncryptedFilesAreRefused) {
    Sandbox box;
    ArchivePlan plan;
    plan.items.push_back(StoredFile("a.txt", Text("a\n")));
    FileItem v20 = StoredFile("b.txt", Text("b\n"));
    v20.versionNeeded = 20;
    plan.items.push_back(v20);
    FileItem secret = StoredFile("c.txt", Text("c\n"));
    secret.extraFlags = encrypted;
    plan.items.push_back(secret);
    FileItem both = secret;
    both.name = "d.txt";
    both.versionNeeded = 13;
    plan.items.push_back(both);
    plan.items.push_back(StoredFile("e.txt", Text("e\n")));
    box.Write(plan);
    RunResult r = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(r.out, extractHead + Creating("out") + Extracted("out/a.txt") + "\n b.txt: unknown method" +
                         "\n c.txt: cannot process encrypted file" + "\n d.txt: unknown method" +
                         "\n d.txt: cannot process encrypted file" + Extracted("out/e.txt") +
                         "\n  Total errors: 4\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(box.created, (Tree{{"out", DirMark}, {"out/a.txt", "a\n"}, {"out/e.txt", "e\n"}}));
}

TEST(Extract, ChecksumFailureKeepsTheFileAndEndsWith3) {
    Sandbox box;
    ArchivePlan plan;
    FileItem bad = StoredFile("bad.txt", Text("content\n"));
    bad.fileChecksum = Crc32(Text("content\n")) ^ 0x80000000u;  // only the top bit differs
    plan.items.push_back(bad);
    plan.items.push_back(StoredFile("good.txt", Text("good\n")));
    box.Write(plan);
    RunResult r = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(r.out, extractHead + Creating("out") + Fmt("\n Extracting %-50s", "out/bad.txt") +
                         CrcFailed("bad.txt") + Extracted("out/good.txt") + "\n  Total errors: 1\n");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(box.created, (Tree{{"out", DirMark}, {"out/bad.txt", "content\n"}, {"out/good.txt", "good\n"}}));

    RunResult t = box.Run({"t", "arc"});
    EXPECT_EQ(t.out, testHead + Fmt("\n Testing    %-50s", "bad.txt") + CrcFailed("bad.txt") + Tested("good.txt") +
                         "\n  Total errors: 1\n");
    EXPECT_EQ(t.exitCode, 3);
}

TEST(Extract, LastExitCodeWins) {
    Sandbox box;
    ArchivePlan plan;
    FileItem bad = StoredFile("bad.txt", Text("x"));
    bad.fileChecksum = 1;
    plan.items.push_back(bad);
    FileItem v20 = StoredFile("new.txt", Text("y"));
    v20.versionNeeded = 20;
    plan.items.push_back(v20);
    box.Write(plan);
    RunResult r = box.Run({"t", "arc"});
    EXPECT_EQ(r.out, testHead + Fmt("\n Testing    %-50s", "bad.txt") + CrcFailed("bad.txt") +
                         "\n new.txt: unknown method\n  Total errors: 2\n");
    EXPECT_EQ(r.exitCode, 1);
}

TEST(Extract, TargetThatCannotBeCreatedIsCountedAsAnError) {
    Sandbox box;
    ArchivePlan plan;
    plan.items.push_back(StoredFile("sub\\a.txt", Text("a\n")));
    plan.items.push_back(StoredFile("b.txt", Text("b\n")));
    box.Write(plan);
    fs::create_directory(box.Path("out"));
    WriteText(box.Path("out/sub"), "a plain file where a directory should be\n");
    RunResult r = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(r.out, extractHead + "\n Cannot create out/sub/a.txt" + Extracted("out/b.txt") +
                         "\n  Total errors: 1\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(box.created, (Tree{{"out/b.txt", "b\n"}}));
}

// An existing target asks; the answers come from standard input.
struct ConflictCase {
    const char* label;
    std::string input;
    std::string afterPrompt;   // output after the first prompt
    int exitCode;
    Tree created;              // below the sandbox, out/a.txt existed before as "old\n"
    bool oldTarget = false;    // the existing file is dated 1990, else now
};

const std::string prompt =
    "\n out/a.txt already exists. [R]ename, [O]verwrite, [S]kip, [U]pdate or [C]ancel ? ";

class Conflicts : public testing::TestWithParam<ConflictCase> {};

TEST_P(Conflicts, AnswerDecides) {
    const ConflictCase& c = GetParam();
    Sandbox box;
    ArchivePlan plan;
    plan.items.push_back(StoredFile("a.txt", Text("new a\n")));
    plan.items.push_back(StoredFile("b.txt", Text("new b\n")));
    box.Write(plan);
    fs::create_directory(box.Path("out"));
    WriteText(box.Path("out/a.txt"), "old\n");
    if (c.oldTarget) SetModificationTime(box.Path("out/a.txt"), 1990, 6, 1, 12, 0);
    RunResult r = box.Run({"x", "arc", "out/"}, c.input);
    EXPECT_EQ(r.out, extractHead + prompt + c.afterPrompt);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(box.created, c.created);
}

const std::string bDone = Extracted("out/b.txt") + "\n  All OK\n";

INSTANTIATE_TEST_SUITE_P(
    Table, Conflicts,
    testing::Values(
        ConflictCase{"overwrite", "o\n", Extracted("out/a.txt") + bDone, 0,
                     {{"out/a.txt", "new a\n"}, {"out/b.txt", "new b\n"}}},
        ConflictCase{"overwriteUpperCaseAfterBlanks", "  O\n", Extracted("out/a.txt") + bDone, 0,
                     {{"out/a.txt", "new a\n"}, {"out/b.txt", "new b\n"}}},
        ConflictCase{"skip", "s\n", bDone, 0, {{"out/b.txt", "new b\n"}}},
        ConflictCase{"rename", "r\nout/c.txt\n",
                     "\n New name: \n Renaming out/a.txt to out/c.txt" + Extracted("out/c.txt") + bDone, 0,
                     {{"out/c.txt", "new a\n"}, {"out/b.txt", "new b\n"}}},
        ConflictCase{"updateOlder", "u\n", "\n Existing file was older" + Extracted("out/a.txt") + bDone, 0,
                     {{"out/a.txt", "new a\n"}, {"out/b.txt", "new b\n"}}, true},
        ConflictCase{"updateNewer", "U\n", "\n Existing file was same or newer" + bDone, 0,
                     {{"out/b.txt", "new b\n"}}},
        ConflictCase{"cancel", "c\n", "\n", 66, {}},
        ConflictCase{"endOfInput", "", "\n", 66, {}},
        // Answers from a file: one that is no offered letter is Cancel.
        ConflictCase{"otherAnswerFromAFileIsCancel", "x\n\no\n", "\n", 66, {}},
        ConflictCase{"yesIsNoAnswer", "yes\n", "\n", 66, {}}),
    [](const testing::TestParamInfo<ConflictCase>& p) { return std::string(p.param.label); });

TEST(Extract, SameNamePartTwiceMeetsTheExistingFile) {
    Sandbox box;
    ArchivePlan plan;
    plan.items.push_back(StoredFile("doc\\a.txt", Text("doc\n")));
    plan.items.push_back(StoredFile("src\\a.txt", Text("src\n")));
    box.Write(plan);
    RunResult r = box.Run({"e", "arc", "out/"}, std::string("o\n"));
    EXPECT_EQ(r.out, extractHead + Creating("out") + Extracted("out/a.txt") +
                         "\n out/a.txt already exists. [R]ename, [O]verwrite, [S]kip, [U]pdate or [C]ancel ? " +
                         Extracted("out/a.txt") + "\n  All OK\n");
    EXPECT_EQ(box.created, (Tree{{"out", DirMark}, {"out/a.txt", "src\n"}}));
}

// Stored names that try to leave the destination.
struct HostileCase {
    std::string name;
    std::string inside;   // where the file lands below out/, empty when refused
    std::string shownRefused = {};  // the refused target below out/deep/ as x shows it
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const MaskCase& c, std::ostream* os) {
    for (const auto& m : c.masks) *os << m << " ";
}

class HostileNames : public testing::TestWithParam<HostileCase> {};

void CheckHostile(const HostileCase& c, const std::string& command) {
    Sandbox box;
    fs::create_directories(box.Path("out/deep"));
    ArchivePlan plan;
    plan.items.push_back(StoredFile(c.name, Text("payload\n")));
    box.Write(plan);
    RunResult r = box.Run({command, "arc", "out/deep/"});
    for (const auto& [path, content] : box.created)
        EXPECT_EQ(path.rfind("out/deep/", 0), 0u) << command << " " << c.name << " wrote " << path;
    if (c.inside.empty()) {
        std::string shown = command == "x" ? c.shownRefused : "x";
        EXPECT_EQ(r.out, extractHead + "\n Cannot create out/deep/" + shown + "\n No files\n") << command;
        EXPECT_EQ(r.exitCode, 1) << command;
        EXPECT_TRUE(box.created.empty()) << command;
    } else {
        std::string inside = command == "e" ? fs::path(c.inside).filename().string() : c.inside;
        EXPECT_EQ(r.exitCode, 0) << command << r.out;
        EXPECT_EQ(box.created.count("out/deep/" + inside), 1u) << command << r.out;
    }
}

TEST_P(HostileNames, WithPathsNothingIsWrittenOutsideTheDestination) { CheckHostile(GetParam(), "x"); }
// A name with a parent-directory component is refused by 'e' too, though its
// name part alone would land inside.
TEST_P(HostileNames, ByNamePartTheSameNamesAreRefused) { CheckHostile(GetParam(), "e"); }

INSTANTIATE_TEST_SUITE_P(Table, HostileNames,
                         testing::Values(HostileCase{"..\\x", "", "../x"}, HostileCase{"../x", "", "../x"},
                                         HostileCase{"a\\..\\..\\x", "", "a/../../x"},
                                         HostileCase{"c:..\\x", "", "../x"},
                                         HostileCase{"a/../../../x", "", "a/../../../x"}, HostileCase{"\\etc\\x", "etc/x"},
                                         HostileCase{"/etc/x", "etc/x"}, HostileCase{"c:\\x", "x"},
                                         HostileCase{"c:x", "x"}, HostileCase{"\\\\\\x", "x"}),
                         [](const testing::TestParamInfo<HostileCase>& p) { return NameFrom(p.index, p.param.name); });

}  // namespace
