// SPDX-License-Identifier: MIT
// Stored names on a UTF-8 host: MS-DOS names in code page 437 become UTF-8,
// every name is shown without control bytes or broken UTF-8, fields line up
// by columns, and masks match by characters. Names from other hosts are
// created with the bytes stored.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

struct NameCase {
    const char* what;
    std::string stored;   // name bytes in the header
    uint8_t host;
    std::string created;  // the name on disk
    std::string shown;    // the name on the console
    size_t columns;       // terminal columns of `shown`, counted by hand
};

const std::vector<NameCase>& Names() {
    static const std::vector<NameCase> cases = {
        {"code page letters", DosName("MÜLLER.TXT"), hostMsDos, "müller.txt", "müller.txt", 10},
        {"code page pairs", DosName("ÇÄÅÉÆÖÜÑ.DOC"), hostMsDos, "çäåéæöüñ.doc", "çäåéæöüñ.doc", 12},
        {"letters without a pair keep their case", DosName("ΣΩ±½.TXT"), hostMsDos, "ΣΩ±½.txt", "ΣΩ±½.txt", 8},
        {"box drawing bytes", "\xc9\xcd\xbb\xba.TXT", hostMsDos, "╔═╗║.txt", "╔═╗║.txt", 8},
        {"control bytes", "A\x01\x1f" "B.TXT", hostMsDos, "a\x01\x1f" "b.txt", "a^A^_b.txt", 10},
        {"escape sequences", "T\x1b]0;OWNED\x07\x1b[2K.TXT", hostMsDos, "t\x1b]0;owned\x07\x1b[2k.txt",
         "t^[]0;owned^G^[[2k.txt", 22},
        {"a forged line", "FAKE\n Ok\x7f.TXT", hostMsDos, "fake\n ok\x7f.txt", "fake^J ok^?.txt", 15},
        {"invalid UTF-8 from another host", "Caf\xe9.txt", hostUnix, "Caf\xe9.txt", "Caf\\xE9.txt", 11},
        {"a C1 control from another host", "a\xc2\x9b" "31m.txt", hostUnix, "a\xc2\x9b" "31m.txt",
         "a\\xC2\\x9B31m.txt", 16},
        {"UTF-8 from another host", "Café.txt", hostUnix, "Café.txt", "Café.txt", 8},
        {"wide characters", "日本語.txt", hostUnix, "日本語.txt", "日本語.txt", 10},
        {"a combining mark", "Cafe\u0301.txt", hostUnix, "Cafe\u0301.txt", "Cafe\u0301.txt", 8},
    };
    return cases;
}

std::string Content(size_t i) { return "content " + std::to_string(i) + "\n"; }

ArchivePlan NamesArchive() {
    ArchivePlan plan;
    for (size_t i = 0; i < Names().size(); ++i) {
        FileItem f = StoredFile(Names()[i].stored, Text(Content(i)));
        f.hostSystem = Names()[i].host;
        plan.items.push_back(f);
    }
    return plan;
}

// `shown` left-aligned in a field of `field` columns, given its own width.
std::string Field(const std::string& shown, size_t columns, size_t field) {
    return shown + std::string(columns < field ? field - columns : 0, ' ');
}

const std::string extractHead = "\n Extracting from arc.vex\n";
const std::string testHead = "\n Testing archive arc.vex\n";
const std::string creatingOut = "\n Creating    out" + std::string(52, ' ');

TEST(Names, ExtractionCreatesRealNamesAndShowsSafeAlignedOnes) {
    SKIP_UNDER_WINE("Windows holds no control character or byte that is not UTF-8 in a name (WindowsNames covers the refusal)");
    Sandbox box;
    box.Write(NamesArchive());
    RunResult r = box.Run({"x", "arc", "out/"});
    std::string expected = extractHead + creatingOut;
    Tree files{{"out", DirMark}};
    for (size_t i = 0; i < Names().size(); ++i) {
        const NameCase& c = Names()[i];
        expected += "\n Extracting " + Field("out/" + c.shown, c.columns + 4, 50) + " Ok";
        files["out/" + c.created] = Content(i);
    }
    EXPECT_EQ(r.out, expected + "\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(box.created, files);
}

TEST(Names, TestLinesShowSafeNamesInFiftyColumns) {
    Sandbox box;
    box.Write(NamesArchive());
    RunResult r = box.Run({"t", "arc"});
    std::string expected = testHead;
    for (const NameCase& c : Names()) expected += "\n Testing    " + Field(c.shown, c.columns, 50) + " Ok";
    EXPECT_EQ(r.out, expected + "\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
}

TEST(Names, ListingColumnCountsCharacters) {
    Sandbox box;
    box.Write(NamesArchive());
    const std::string rule(77, '-');
    const std::string figures = "      Size   Packed  Ratio   Date   Time  Attr   CRC-32  Meth Ver\n";
    std::string list = "\n Archive arc.vex\n\n Name       " + figures + rule;
    std::string verbose = "\n Archive arc.vex\n\n Pathname/Comment\n" + std::string(12, ' ') + figures + rule;
    for (size_t i = 0; i < Names().size(); ++i) {
        const NameCase& c = Names()[i];
        std::string row = Fmt(" %8zu %8zu  100%%  11-01-25 11:32 %s %8.8X  m0  1.5", Content(i).size(),
                              Content(i).size(), c.host == hostMsDos ? "....A" : "     ", Crc32(Text(Content(i))));
        list += "\n " + Field(c.shown, c.columns, 12) + row;
        verbose += "\n " + c.shown + "\n" + std::string(13, ' ') + row;
    }
    std::string totals = Fmt("\n%s\n%5zu %16zu %8zu  100%%\n", rule.c_str(), Names().size(), size_t(10 * 10 + 2 * 11),
                             size_t(10 * 10 + 2 * 11));
    RunResult l = box.Run({"l", "arc"});
    EXPECT_EQ(l.out, list + totals + "\n");
    RunResult v = box.Run({"v", "arc"});
    EXPECT_EQ(v.out, verbose + totals + "\n");
}

TEST(Names, MasksAreTypedInUtf8AndMatchCharacters) {
    struct MaskCase {
        const char* mask;
        std::set<std::string> selected;  // shown names
    };
    const MaskCase cases[] = {
        {"MÜLLER.TXT", {"müller.txt"}},
        {"m?ller.*", {"müller.txt"}},
        {"m??ller.*", {}},
        {"çäåéæöüñ.DOC", {"çäåéæöüñ.doc"}},
        {"????????.doc", {"çäåéæöüñ.doc"}},
        {"σω±½.txt", {}},  // Σ and Ω have no lower-case partner in the code page
        {"ΣΩ±½.txt", {"ΣΩ±½.txt"}},
        {"???.txt", {"日本語.txt"}},
        {"????.txt", {"ΣΩ±½.txt", "╔═╗║.txt", "a^A^_b.txt", "Caf\\xE9.txt", "Café.txt"}},
        {"caf?.txt", {"Caf\\xE9.txt", "Café.txt"}},
        {"cafe?.txt", {"Cafe\u0301.txt"}},
        {"╔═╗?.*", {"╔═╗║.txt"}},
        {"a????.txt", {"a\\xC2\\x9B31m.txt"}},  // the C1 control is one character
        {"a??b.txt", {"a^A^_b.txt"}},
    };
    Sandbox box;
    box.Write(NamesArchive());
    for (const MaskCase& m : cases) {
        RunResult r = box.Run({"t", "arc", m.mask});
        std::string expected = testHead;
        for (const NameCase& c : Names())
            if (m.selected.count(c.shown)) expected += "\n Testing    " + Field(c.shown, c.columns, 50) + " Ok";
        expected += m.selected.empty() ? "\n No files\n" : "\n  All OK\n";
        EXPECT_EQ(r.out, expected) << "mask " << m.mask;
    }
}

TEST(Names, DirectoriesAndPathsOfDosNames) {
    ArchivePlan plan;
    plan.items.push_back(Directory(DosName("ÄRGER")));
    plan.items.push_back(StoredFile(DosName("ÄRGER\\MÜLLER.TXT"), Text("brief\n")));
    plan.items.push_back(StoredFile(DosName("ÄRGER/ÜBER/Ñ.TXT"), Text("tiefer\n")));
    Sandbox box;
    box.Write(plan);
    RunResult r = box.Run({"x", "arc", "out/", "ärger\\*.*"});
    EXPECT_EQ(r.out, extractHead + creatingOut + "\n Creating    " + Field("out/ärger", 9, 55) + "\n Extracting " +
                         Field("out/ärger/müller.txt", 20, 50) + " Ok" +
                         "\n Creating    " + Field("out/ärger/über", 14, 55) + "\n Extracting " +
                         Field("out/ärger/über/ñ.txt", 20, 50) + " Ok" + "\n  All OK\n");
    EXPECT_EQ(box.created, (Tree{{"out", DirMark},
                                 {"out/ärger", DirMark},
                                 {"out/ärger/müller.txt", "brief\n"},
                                 {"out/ärger/über", DirMark},
                                 {"out/ärger/über/ñ.txt", "tiefer\n"}}));
    // A mask's directory part folds the code page's letters too.
    RunResult upper = box.Run({"t", "arc", "ÄRGER/ÜBER/*.TXT"});
    EXPECT_EQ(upper.out, testHead + "\n Testing    " + Field("ärger/über/ñ.txt", 16, 50) + " Ok" + "\n  All OK\n");
    RunResult exact = box.Run({"t", "arc", "ÄRGER/MÜLLER.TXT"});
    EXPECT_EQ(exact.out, testHead + "\n Testing    " + Field("ärger/müller.txt", 16, 50) + " Ok" + "\n  All OK\n");
    // The directory entry's own line shows its stored name.
    RunResult all = box.Run({"x", "arc", "dir/"});
    std::string start = extractHead + "\n Creating    " + Field("dir", 3, 55) + "\n Creating    " + Field("ärger", 5, 55);
    EXPECT_EQ(all.out.substr(0, start.size()), start);
}

TEST(Names, BrokenHeaderShowsTheStoredNameSafely) {
    // As stored: upper case, but in UTF-8 and without the escape byte.
    ArchivePlan plan;
    FileItem broken = StoredFile(DosName("MÜLLER\x1b.TXT"), Text("x"));
    broken.wrongHeaderChecksum = true;
    plan.items.push_back(broken);
    Sandbox box;
    box.Write(plan);
    RunResult r = box.Run({"t", "arc"});
    EXPECT_NE(r.out.find("\n MÜLLER^[.TXT: file header broken\n" "\n Testing    " + Field("müller^[.txt", 12, 50)),
              std::string::npos)
        << r.out;
}

TEST(Names, MessagesAboutRefusedAndFailedFilesShowSafeNames) {
    ArchivePlan plan;
    FileItem crc = StoredFile(DosName("ÄÖ.TXT"), Text("x"));
    crc.fileChecksum = 1;
    plan.items.push_back(crc);
    FileItem wide = StoredFile("日本.txt", Text("x"));
    wide.hostSystem = hostUnix;
    wide.fileChecksum = 1;
    plan.items.push_back(wide);
    FileItem future = StoredFile("new\x1b[31m", Text("x"));
    future.hostSystem = hostUnix;
    future.versionNeeded = 20;
    plan.items.push_back(future);
    FileItem locked = StoredFile("\xff\xfe", Text("x"));
    locked.hostSystem = hostUnix;
    locked.extraFlags = encrypted;
    plan.items.push_back(locked);
    Sandbox box;
    box.Write(plan);
    RunResult r = box.Run({"t", "arc"});
    EXPECT_EQ(r.out, testHead + "\n Testing    " + Field("äö.txt", 6, 50) + "\n " + Field("äö.txt", 6, 15) +
                         " : CRC failed" + "\n Testing    " + Field("日本.txt", 8, 50) + "\n " + Field("日本.txt", 8, 15) +
                         " : CRC failed" + "\n new^[[31m: unknown method" +
                         "\n \\xFF\\xFE: cannot process encrypted file" + "\n  Total errors: 4\n");
}

TEST(Names, RenameWithTheShownTextReplacesTheExistingFile) {
    SKIP_UNDER_WINE("Windows holds no control character or byte that is not UTF-8 in a name (WindowsNames covers the refusal)");
    // The prompt shows the safe form; answering with it exactly means the
    // file that is there, not a new file named after the caret text.
    ArchivePlan plan;
    plan.items.push_back(StoredFile("T\x1b[2J.TXT", Text("new\n")));
    Sandbox box;
    box.Write(plan);
    fs::create_directory(box.Path("out"));
    WriteText(box.Path("out/t\x1b[2j.txt"), "old\n");
    const std::string shown = "out/t^[[2j.txt";
    RunResult r = box.Run({"x", "arc", "out/"}, "r\n" + shown + "\n");
    EXPECT_EQ(r.out, extractHead + "\n " + shown + " already exists. [R]ename, [O]verwrite, [S]kip, [U]pdate or [C]ancel ? " +
                         "\n New name: " + "\n Renaming " + shown + " to " + shown + "\n Extracting " +
                         Field(shown, 14, 50) + " Ok" + "\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(box.created, (Tree{{"out/t\x1b[2j.txt", "new\n"}}));
}

TEST(Names, RenameToAnotherNameIsShownSafely) {
    SKIP_UNDER_WINE("Windows holds no control character or byte that is not UTF-8 in a name (WindowsNames covers the refusal)");
    ArchivePlan plan;
    plan.items.push_back(StoredFile(DosName("Ü.TXT"), Text("new\n")));
    Sandbox box;
    box.Write(plan);
    fs::create_directory(box.Path("out"));
    WriteText(box.Path("out/ü.txt"), "old\n");
    RunResult r = box.Run({"x", "arc", "out/"}, "r\nout/\x1b]2;x\x07ü2.txt\n");
    EXPECT_EQ(r.out, extractHead + "\n out/ü.txt already exists. [R]ename, [O]verwrite, [S]kip, [U]pdate or [C]ancel ? " +
                         "\n New name: " + "\n Renaming out/ü.txt to out/^[]2;x^Gü2.txt" + "\n Extracting " +
                         Field("out/^[]2;x^Gü2.txt", 18, 50) + " Ok" + "\n  All OK\n");
    EXPECT_EQ(box.created, (Tree{{"out/\x1b]2;x\x07ü2.txt", "new\n"}}));
}

// mkvex makes archives of real trees: code page names and another host's names.
int RunMkvex(const std::string& directory, const std::vector<std::string>& args) {
    std::string command = "cd '" + directory + "' && '" MKVEX_BINARY "'";
    for (const std::string& a : args) command += " '" + a + "'";
    return std::system((command + " >/dev/null").c_str());
}

TEST(Names, MkvexStoresCodePageNamesThatComeBackLowerCased) {
    Sandbox box;
    fs::create_directories(box.Path("src/Ärger"));
    WriteText(box.Path("src/Ärger/MÜLLER.TXT"), "brief\n");
    WriteText(box.Path("src/Ñandú.txt"), "vogel\n");
    ASSERT_EQ(RunMkvex(box.work, {"-c", "-d", "arc.vex", "src"}), 0);
    RunResult r = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(box.created, (Tree{{"out", DirMark},
                                 {"out/src", DirMark},
                                 {"out/src/ärger", DirMark},
                                 {"out/src/ärger/müller.txt", "brief\n"},
                                 {"out/src/ñandú.txt", "vogel\n"}}));
    fs::create_directories(box.Path("wide"));
    WriteText(box.Path("wide/日本.txt"), "x");
    EXPECT_NE(RunMkvex(box.work, {"-c", "wide.vex", "wide"}), 0);
}

TEST(Names, MkvexMarksAnotherHostSoCaseSensitiveTreesRoundTrip) {
    SKIP_UNDER_WINE("Windows names ignore case: Makefile and makefile are one file (WindowsCase covers it)");
    Sandbox box;
    fs::create_directories(box.Path("src"));
    WriteText(box.Path("src/Makefile"), "upper\n");
    WriteText(box.Path("src/makefile"), "lower\n");
    WriteText(box.Path("src/Café.txt"), "utf8\n");
    ASSERT_EQ(RunMkvex(box.work, {"-H", "3", "arc.vex", "src"}), 0);
    RunResult r = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(box.created, (Tree{{"out", DirMark},
                                 {"out/src", DirMark},
                                 {"out/src/Café.txt", "utf8\n"},
                                 {"out/src/Makefile", "upper\n"},
                                 {"out/src/makefile", "lower\n"}}));
    EXPECT_NE(RunMkvex(box.work, {"-H", "3", "-d", "dirs.vex", "src"}), 0);
}

}  // namespace
