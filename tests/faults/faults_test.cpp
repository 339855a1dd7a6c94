// SPDX-License-Identifier: MIT
// Hostile archives and failing devices, end to end: the built devex runs in a
// fresh directory, with the faultshim preloaded where a device must fail. Each
// case checks the exact console text and exit code, that the run neither
// crashed nor hung, and that nothing outside the destination changed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "encoder.h"
#include "run_devex.h"

namespace {

namespace fs = std::filesystem;

// Console texts of devex.
std::string Pad(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}
std::string TestingHead(const std::string& archive) { return "\n Testing archive " + archive + "\n"; }
std::string ExtractingHead(const std::string& archive) { return "\n Extracting from " + archive + "\n"; }
std::string Testing(const std::string& name) { return "\n Testing    " + Pad(name, 50); }
std::string Extracting(const std::string& target) { return "\n Extracting " + Pad(target, 50); }
std::string NextVolume(const std::string& archive, const std::string& name) {
    return "\n\n Testing archive " + archive + "\n     ...     " + Pad(name, 55);
}
std::string Prompt(const std::string& archive) { return "\n Disk with " + archive + " required. Continue ? "; }
std::string CrcFailed(const std::string& name) { return "\n " + Pad(name, 15) + " : CRC failed"; }
std::string Aborted(const std::string& message) { return "\n Program aborted\n " + message + "\n\n"; }
const std::string allOk = "\n  All OK\n";
const std::string noFiles = "\n No files\n";
const std::string unexpectedEnd = "\n Unexpected end of archive";
std::string TotalErrors(int count) { return "\n  Total errors: " + std::to_string(count) + "\n"; }



class Faults : public ::testing::Test {
protected:
    void SetUp() override { work = MakeTempDirectory(); }
    void TearDown() override { RemoveTree(work); }

    void Put(const std::string& name, const Bytes& bytes) {
        WriteFile(work + "/" + name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    }

    // Runs devex in the work directory and checks what every run must satisfy:
    // it ended by itself, without a sanitizer report, and left everything
    // outside `destination` ("" = the whole directory) as it was.
    DevexRun Run(const std::vector<std::string>& arguments, const std::string& input = "",
                 const std::vector<std::pair<std::string, std::string>>& shim = {},
                 const std::string& destination = "out") {
        const auto before = Outside(destination);
        DevexRun run = RunDevex({arguments, work, input, shim, {}});
        EXPECT_FALSE(run.timedOut) << "devex hung";
        EXPECT_EQ(run.signal, 0) << "devex died by a signal\n" << run.errors;
        EXPECT_EQ(run.errors.find("Sanitizer"), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find("runtime error"), std::string::npos) << run.errors;
        EXPECT_EQ(Outside(destination), before) << "devex changed something outside " << destination;
        return run;
    }

    std::map<std::string, std::string> Outside(const std::string& destination) {
        auto entries = SnapshotTree(work);
        if (destination.empty()) return entries;
        for (auto it = entries.begin(); it != entries.end();) {
            const bool inside = it->first == destination || it->first.rfind(destination + "/", 0) == 0;
            it = inside ? entries.erase(it) : std::next(it);
        }
        return entries;
    }

    std::string work;
};

// One stored and one compressed file, the faults' usual victims.
const Bytes storedData = Words(70000, 1);
const Bytes packedData = Words(90000, 2);

BuiltArchive TwoFileArchive() {
    ArchivePlan plan;
    plan.items = {StoredFile("a.txt", storedData), CompressedFile("b.txt", packedData)};
    return BuildArchive(plan);
}

// The one volume of an archive of `files`.
Bytes OneVolume(const std::vector<FileItem>& files) {
    ArchivePlan plan;
    plan.items.assign(files.begin(), files.end());
    return BuildArchive(plan).volumes.at(0);
}

// A file split over volumes: every part but the last holds `partSize` packed bytes.
std::vector<Bytes> SplitSet(const FileItem& file, std::size_t partSize, std::size_t parts) {
    FileItem split = file;
    split.parts.assign(parts - 1, partSize);
    ArchivePlan plan;
    plan.items = {split};
    return BuildArchive(plan).volumes;
}

// ---------------------------------------------------------------------------
// A read that fails inside the archive: every place a read can fail ends with
// "Read error" and exit code 2, whichever part of the archive it hits.

struct ReadFailCase {
    const char* label;
    long long offset;  // file offset from which reads of arc.vex fail
    std::string expected;
};

TEST_F(Faults, ReadFailureAnywhereInTheArchiveIsReadError) {
    const BuiltArchive built = TwoFileArchive();
    Put("arc.vex", built.volumes.at(0));
    const long long firstHeader = static_cast<long long>(built.blocks.at(0).start);
    const long long firstData = static_cast<long long>(built.blocks.at(0).dataStart);
    const long long secondHeader = static_cast<long long>(built.blocks.at(1).start);
    const long long secondData = static_cast<long long>(built.blocks.at(1).dataStart);
    const std::string head = TestingHead("arc.vex");
    const std::string fileA = Testing("a.txt");
    const std::string fileB = Testing("b.txt");
    const ReadFailCase cases[] = {
        {"marker", 3, Aborted("Read error")},
        {"main header", 12, Aborted("Read error")},
        {"first file header", firstHeader + 5, head + Aborted("Read error")},
        {"name of the first file", firstHeader + 33, head + Aborted("Read error")},
        {"stored data, first chunk", firstData + 100, head + fileA + Aborted("Read error")},
        {"stored data, later chunk", firstData + 40000, head + fileA + Aborted("Read error")},
        {"second file header", secondHeader + 2, head + fileA + " Ok" + Aborted("Read error")},
        {"compressed data", secondData + 3000, head + fileA + " Ok" + fileB + Aborted("Read error")},
    };
    for (const ReadFailCase& c : cases) {
        SCOPED_TRACE(c.label);
        DevexRun run = Run({"t", "arc.vex"}, "", {{"FAULTSHIM_READ_FAIL", "arc.vex:" + std::to_string(c.offset)}});
        EXPECT_EQ(run.output, c.expected);
        EXPECT_EQ(run.exitCode, 2);
    }
    // The same archive without the fault is whole.
    DevexRun clean = Run({"t", "arc.vex"});
    EXPECT_EQ(clean.output, head + fileA + " Ok" + fileB + " Ok" + allOk);
    EXPECT_EQ(clean.exitCode, 0);
}

TEST_F(Faults, ReadFailureInTheNextVolumeIsReadError) {
    const std::vector<Bytes> volumes = SplitSet(StoredFile("split.txt", storedData), 30000, 3);
    ASSERT_EQ(volumes.size(), 3u);
    Put("arc.vex", volumes[0]);
    Put("arc.v00", volumes[1]);
    Put("arc.v01", volumes[2]);
    // The last byte of the continuation header's name.
    const long long inName = 7 + 13 + 32 + 8;
    DevexRun run = Run({"x", "arc.vex", "out/"}, "", {{"FAULTSHIM_READ_FAIL", "arc.v00:" + std::to_string(inName)}});
    EXPECT_EQ(run.output, ExtractingHead("arc.vex") + "\n Creating    " + Pad("out", 55) +
                              Extracting("out/split.txt") + "\n\n Extracting from arc.v00" +
                              Aborted("Read error"));
    EXPECT_EQ(run.exitCode, 2);
}

// A failing close, of the archive at its end, of a volume left for the next
// one, or of an extracted file (an unnamed file closed once it is linked
// onto its name, which then goes; or, where the file system has no unnamed
// files, a hidden temporary file, which goes; or an unnamed file linked to a
// hidden name first, as it replaces a file), is "File close error" (and never
// a second close of the same stream).
TEST_F(Faults, CloseFailureIsFileCloseError) {
    const std::vector<Bytes> volumes = SplitSet(StoredFile("split.txt", Words(5000, 4)), 3000, 2);
    Put("set.vex", volumes.at(0));
    Put("set.v00", volumes.at(1));
    Put("arc.vex", TwoFileArchive().volumes.at(0));
    using Shim = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* label;
        std::vector<std::string> arguments;
        Shim shim;
        bool existing;  // out/a.txt is there before the run
        std::string expected;
    };
    const std::string extractHead = ExtractingHead("arc.vex") + "\n Creating    " + Pad("out", 55);
    const std::string extracted = Extracting("out/a.txt") + " Ok" + Aborted("File close error");
    const std::vector<std::string> overwrite = {"--overwrite", "x", "arc.vex", "out/"};
    const Case cases[] = {
        {"archive at the end", {"t", "arc.vex"}, {{"FAULTSHIM_CLOSE_FAIL", "arc.vex"}}, false,
         TestingHead("arc.vex") + Testing("a.txt") + " Ok" + Testing("b.txt") + " Ok" + Aborted("File close error")},
        {"volume left for the next", {"t", "set.vex"}, {{"FAULTSHIM_CLOSE_FAIL", "set.vex"}}, false,
         TestingHead("set.vex") + Testing("split.txt") + Aborted("File close error")},
        {"extracted file", {"x", "arc.vex", "out/"}, {{"FAULTSHIM_CLOSE_FAIL", "a.txt"}}, false,
         extractHead + extracted},
        {"extracted file linked through /proc", {"x", "arc.vex", "out/"},
         {{"FAULTSHIM_NO_EMPTY_PATH", "1"}, {"FAULTSHIM_CLOSE_FAIL", "a.txt"}}, false, extractHead + extracted},
        {"extracted file as a hidden temporary", {"x", "arc.vex", "out/"},
         {{"FAULTSHIM_NO_TMPFILE", "1"}, {"FAULTSHIM_CLOSE_FAIL", ".devex-*"}}, false, extractHead + extracted},
        {"extracted file replacing one", overwrite, {{"FAULTSHIM_CLOSE_FAIL", ".devex-*"}}, true,
         ExtractingHead("arc.vex") + extracted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RemoveTree(work + "/out");
        if (c.existing) {
            fs::create_directory(work + "/out");
            WriteFile(work + "/out/a.txt", {'o', 'l', 'd'});
        }
        DevexRun run = Run(c.arguments, "", c.shim);
        EXPECT_EQ(run.output, c.expected);
        EXPECT_EQ(run.exitCode, 2);
        // Nothing stays under the target's name or a temporary one; a file
        // that stood there is as it was.
        if (c.existing) {
            EXPECT_EQ(ReadFile(work + "/out/a.txt"), "old");
            EXPECT_EQ(std::distance(fs::directory_iterator(work + "/out"), fs::directory_iterator()), 1);
        } else {
            EXPECT_FALSE(fs::exists(work + "/out/a.txt"));
            if (fs::exists(work + "/out")) {
                EXPECT_TRUE(fs::is_empty(work + "/out"));
            }
        }
    }
}

// Every way a file gets its name (linked from its descriptor, linked through
// /proc/self/fd, or a hidden temporary file from the start where neither link
// works or the file system has no unnamed files) gives the same run: the same console text and exit code, the
// same files with the same modes and stored times, and what stood at a target
// (a file, a link out of the destination, a hard link to a file outside) is
// replaced by name.
TEST_F(Faults, EveryWayToNameAFileGivesTheSameRun) {
    std::vector<FileItem> files;
    for (int i = 0; i < 6; ++i) {
        std::string name = "d";  // built in steps: GCC 12 warns wrongly of overlap in one chain of +
        name += std::to_string(i % 2);
        name += "\\f" + std::to_string(i) + ".txt";
        const Bytes data = Words(3000 + std::size_t(i) * 500, uint32_t(i + 1));
        files.push_back(i % 2 == 0 ? StoredFile(name, data) : CompressedFile(name, data));
    }
    files.push_back(CompressedFile("big.txt", Words(1200000, 9)));  // written beside the decoder
    Put("arc.vex", OneVolume(files));
    Put("victim", {'o', 'u', 't', 's', 'i', 'd', 'e'});
    using Shim = std::vector<std::pair<std::string, std::string>>;
    const std::pair<const char*, Shim> ways[] = {
        {"linked", {}},
        {"linked through /proc", {{"FAULTSHIM_NO_EMPTY_PATH", "1"}}},
        {"no link works", {{"FAULTSHIM_NO_EMPTY_PATH", "1"}, {"FAULTSHIM_NO_PROC", "1"}}},
        {"hidden temporary files", {{"FAULTSHIM_NO_TMPFILE", "1"}}},
    };
    std::string firstOutput;
    std::map<std::string, std::string> firstTree;
    std::map<std::string, std::pair<mode_t, time_t>> firstStats;
    for (const auto& [label, shim] : ways) {
        SCOPED_TRACE(label);
        RemoveTree(work + "/out");
        fs::create_directories(work + "/out/d0");
        fs::create_directories(work + "/out/d1");
        Put("out/d0/f0.txt", {'o', 'l', 'd'});
        fs::create_symlink("../../victim", work + "/out/d1/f1.txt");
        fs::create_hard_link(work + "/victim", work + "/out/d0/f2.txt");
        DevexRun run = Run({"--overwrite", "--times", "x", "arc.vex", "out/"}, "", shim);
        EXPECT_EQ(run.exitCode, 0);
        ASSERT_GE(run.output.size(), allOk.size());
        EXPECT_EQ(run.output.substr(run.output.size() - allOk.size()), allOk);
        const auto tree = SnapshotTree(work + "/out");
        std::map<std::string, std::pair<mode_t, time_t>> stats;
        for (const auto& [path, record] : tree) {
            if (record[0] == 'd') continue;  // its time is when the run made it
            struct stat st;
            ASSERT_EQ(lstat((work + "/out/" + path).c_str(), &st), 0) << path;
            stats[path] = {st.st_mode, st.st_mtime};
            EXPECT_EQ(record[0], 'f') << path;
            EXPECT_EQ(st.st_nlink, 1u) << path;
        }
        EXPECT_EQ(tree.size(), 9u);  // 2 directories and 7 files, nothing hidden
        if (firstOutput.empty()) {
            firstOutput = run.output;
            firstTree = tree;
            firstStats = stats;
            continue;
        }
        EXPECT_EQ(run.output, firstOutput);
        EXPECT_TRUE(tree == firstTree) << "the files differ";
        EXPECT_TRUE(stats == firstStats) << "the modes or times differ";
    }
}

// ---------------------------------------------------------------------------
// A write that fails: the device is full after `limit` bytes.

TEST_F(Faults, FullDeviceIsWriteErrorForStoredAndCompressedFiles) {
    Put("arc.vex", TwoFileArchive().volumes.at(0));
    struct Case {
        const char* label;
        long long limit;
        std::string expected;
    };
    const std::string head = ExtractingHead("arc.vex") + "\n Creating    " + Pad("out", 55);
    const Case cases[] = {
        {"nothing fits", 0, head + Extracting("out/a.txt") + Aborted("Write error. Disk full ?")},
        {"stored file cut", 50000, head + Extracting("out/a.txt") + Aborted("Write error. Disk full ?")},
        {"compressed file cut", static_cast<long long>(storedData.size()) + 20000,
         head + Extracting("out/a.txt") + " Ok" + Extracting("out/b.txt") + Aborted("Write error. Disk full ?")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RemoveTree(work + "/out");
        DevexRun run = Run({"x", "arc.vex", "out/"}, "", {{"FAULTSHIM_WRITE_LIMIT", std::to_string(c.limit)}});
        EXPECT_EQ(run.output, c.expected);
        EXPECT_EQ(run.exitCode, 5);
    }
}

// ---------------------------------------------------------------------------
// The chain of volumes: a missing volume and what the prompt gets, and next
// volumes that are not what they should be.

class Volumes : public Faults {
protected:
    void SetUp() override {
        Faults::SetUp();
        volumes = SplitSet(StoredFile("split.txt", storedData), 40000, 2);
        ASSERT_EQ(volumes.size(), 2u);
        Put("arc.vex", volumes[0]);
    }
    std::vector<Bytes> volumes;
    const std::string firstPart = TestingHead("arc.vex") + Testing("split.txt");
};

TEST_F(Volumes, MissingVolumeEndsWith255WhateverTheAnswers) {
    struct Case {
        const char* label;
        std::string input;
        int prompts;
    };
    const Case cases[] = {
        {"answered n", "n", 1},
        {"answered N after y", "yN", 2},
        {"answered y, then end of input", "y", 2},
        // Input that is not a terminal answers one retry at most.
        {"a line y and its end, then end of input", "y\n", 2},
        {"many retries", "yyyyyyyy", 2},
        {"end of input at once", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DevexRun run = Run({"t", "arc.vex"}, c.input);
        std::string expected = firstPart;
        for (int i = 0; i < c.prompts; ++i) expected += Prompt("arc.v00");
        EXPECT_EQ(run.output, expected + "\n\n");
        EXPECT_EQ(run.exitCode, 255);
    }
}

TEST_F(Volumes, NextVolumeThatIsNotAnArchiveIsBadArchive) {
    Bytes goodStart = volumes[1];
    TruncateAt(goodStart, 7 + 13 - 1);  // the main header cut short by one byte
    Bytes wrongMarker = volumes[1];
    wrongMarker[3] = '?';
    const std::pair<const char*, Bytes> cases[] = {
        {"noise", Noise(5000)},
        {"empty", {}},
        {"wrong marker", wrongMarker},
        {"main header cut short", goodStart},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        Put("arc.v00", bytes);
        DevexRun run = Run({"t", "arc.vex"});
        EXPECT_EQ(run.output, firstPart + "\n\n Testing archive arc.v00\nBad archive arc.v00" +
                                  Aborted("Broken archive"));
        EXPECT_EQ(run.exitCode, 2);
    }
}

// A next volume with a good start but no file header: the file's data simply
// ends there and it fails under its own name.
TEST_F(Volumes, NextVolumeWithoutFileHeaderEndsTheFileShort) {
    ArchivePlan empty;
    empty.mainHeader.archiveFlags = multiVolume;
    Put("arc.v00", BuildArchive(empty).volumes.at(0));
    DevexRun run = Run({"t", "arc.vex"});
    EXPECT_EQ(run.output, firstPart + "\n\n Testing archive arc.v00" + CrcFailed("split.txt") + TotalErrors(1));
    EXPECT_EQ(run.exitCode, 3);
}

TEST_F(Volumes, WholeSetTestsOk) {
    Put("arc.v00", volumes[1]);
    DevexRun run = Run({"t", "arc.vex"});
    EXPECT_EQ(run.output, firstPart + NextVolume("arc.v00", "split.txt") + " Ok" + allOk);
    EXPECT_EQ(run.exitCode, 0);
}

// ---------------------------------------------------------------------------
// Damaged block chains.

// The longest name the format can state: every byte is read and checked; the
// name cannot be created as a file, and the header's own length, shorter than
// its name, still decides where the next block starts: inside the name, whose
// bytes then claim a block that ends past the end of the volume.
TEST_F(Faults, NameLength65535) {
    const std::string name(65535, 'n');
    FileItem file = StoredFile(name, {});
    file.dataArea = false;
    file.headerLength = 65535;
    Put("arc.vex", OneVolume({file}));

    // (compared without gtest's printing: the texts are 64 KiB long)
    DevexRun test = Run({"t", "arc.vex"});
    EXPECT_TRUE(test.output == TestingHead("arc.vex") + Testing(name) + " Ok" + unexpectedEnd + TotalErrors(1))
        << test.output.substr(0, 200);
    EXPECT_EQ(test.exitCode, 3);

    DevexRun extract = Run({"x", "arc.vex", "out/"});
    EXPECT_TRUE(extract.output == ExtractingHead("arc.vex") + "\n Creating    " + Pad("out", 55) +
                                      "\n Cannot create out/" + name + unexpectedEnd + noFiles)
        << extract.output.substr(0, 200);
    EXPECT_EQ(extract.exitCode, 1);
}

// A name that claims 65535 bytes in a short archive: the name runs past the
// end of the volume, so the header is cut, and the volume ends there. The
// summary's "No files" sets its own exit code.
TEST_F(Faults, NameLength65535BeyondTheEndOfTheArchive) {
    const Bytes data = Words(300);
    FileItem file = StoredFile("short.txt", data);
    file.nameLength = 65535;
    Put("arc.vex", OneVolume({file}));

    DevexRun test = Run({"t", "arc.vex"});
    EXPECT_EQ(test.output, TestingHead("arc.vex") + unexpectedEnd + noFiles);
    EXPECT_EQ(test.exitCode, 1);

    DevexRun extract = Run({"x", "arc.vex", "out/"});
    EXPECT_EQ(extract.output, ExtractingHead("arc.vex") + unexpectedEnd + noFiles);
    EXPECT_EQ(extract.exitCode, 1);

    for (const char* command : {"l", "v"}) {
        SCOPED_TRACE(command);
        DevexRun list = Run({command, "arc.vex"});
        EXPECT_NE(list.output.find(unexpectedEnd), std::string::npos) << list.output;
        EXPECT_EQ(list.exitCode, 0);
    }
}

// Sizes whose 32-bit sum would wrap to the block itself or before it: the
// chain still advances, runs past the end of the volume and ends there, and
// that is reported.
TEST_F(Faults, BlockChainThatWrapsOrPointsBackwardsStillEnds) {
    const Bytes small = Words(500, 9);
    struct Case {
        const char* label;
        uint32_t otherBlockSize;  // data size of an unknown block after the file
        uint16_t otherHeaderLength;
    };
    const Case cases[] = {
        {"wraps to its own start", 0xFFFFFFFFu - 6u, 7},
        {"wraps before its own start", 0xFFFFFFF0u, 7},
        {"largest sizes", 0xFFFFFFFFu, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OtherBlock other;
        other.blockType = 0x7A;
        other.blockFlags = hasDataArea;
        other.headerLength = c.otherHeaderLength;
        other.dataSize = c.otherBlockSize;
        other.data = Bytes(64, 0x5A);  // the few data bytes there are
        ArchivePlan plan;
        plan.items = {StoredFile("a.txt", small), other};
        Put("arc.vex", BuildArchive(plan).volumes.at(0));
        DevexRun run = Run({"t", "arc.vex"});
        EXPECT_EQ(run.output, TestingHead("arc.vex") + Testing("a.txt") + " Ok" + unexpectedEnd + TotalErrors(1));
        EXPECT_EQ(run.exitCode, 3);
    }
    // A file whose compressedSize wraps the same way: its data runs to the end
    // of the volume (all of it there is, so the checksum and the size hold)
    // and the volume ends short of where the header said.
    FileItem file = StoredFile("wrap.txt", small);
    file.compressedSize = 0xFFFFFFF0u;
    Put("arc.vex", OneVolume({file}));
    DevexRun run = Run({"t", "arc.vex"});
    EXPECT_EQ(run.output, TestingHead("arc.vex") + Testing("wrap.txt") + " Ok" + unexpectedEnd + TotalErrors(1));
    EXPECT_EQ(run.exitCode, 3);
}

TEST_F(Faults, HeaderLengthBelowSevenIsBrokenArchive) {
    for (uint16_t length : {0, 1, 6}) {
        for (bool afterAFile : {false, true}) {
            SCOPED_TRACE("headerLength " + std::to_string(length) + (afterAFile ? " after a file" : " first"));
            FileItem damaged = StoredFile("bad.txt", Words(100));
            damaged.headerLength = length;
            std::vector<FileItem> files;
            if (afterAFile) files.push_back(StoredFile("a.txt", Words(200)));
            files.push_back(damaged);
            Put("arc.vex", OneVolume(files));
            DevexRun run = Run({"t", "arc.vex"});
            EXPECT_EQ(run.output, TestingHead("arc.vex") + (afterAFile ? Testing("a.txt") + " Ok" : "") +
                                      Aborted("Broken archive"));
            EXPECT_EQ(run.exitCode, 2);
            DevexRun list = Run({"l", "arc.vex"});
            EXPECT_TRUE(list.output.ends_with(Aborted("Broken archive"))) << list.output;
            EXPECT_EQ(list.exitCode, 2);
        }
    }
}

TEST_F(Faults, StrayBytesAtTheEnd) {
    const Bytes archive = OneVolume({StoredFile("a.txt", Words(1000))});
    for (std::size_t stray = 0; stray <= 6; ++stray) {
        SCOPED_TRACE(std::to_string(stray) + " stray bytes");
        Bytes damaged = archive;
        Bytes strayBytes;
        for (std::size_t i = 0; i < stray; ++i) strayBytes.push_back(uint8_t(0x74 + i));
        AppendBytes(damaged, strayBytes);
        Put("arc.vex", damaged);
        DevexRun run = Run({"t", "arc.vex"});
        EXPECT_EQ(run.output, TestingHead("arc.vex") + Testing("a.txt") + " Ok" +
                                  (stray == 0 ? allOk : unexpectedEnd + TotalErrors(1)));
        EXPECT_EQ(run.exitCode, stray == 0 ? 0 : 3);
    }
}

// ---------------------------------------------------------------------------
// Sizes that claim 4 GiB with a few bytes of data: decoding ends by the
// damaged-stream bound, the checksum fails, and memory stays flat. A stored
// file ends with the volume: its checksum covers what is there, but its size
// is not the one claimed. Each time the volume ends short of the claim.

TEST_F(Faults, FourGigabyteClaimWithAFewBytes) {
    const uint32_t claim = 0xFFFFFFFFu;
    struct Case {
        const char* label;
        FileItem file;
    };
    FileItem compressedNoise = CompressedFile("big.bin", {});
    compressedNoise.packed = Noise(64);
    compressedNoise.fileChecksum = 0x12345678u;
    // The first 40 bytes of a real stream of a 5000-byte text.
    const Bytes text = Words(5000);
    EncoderSession* session = NewEncoderSession();
    Bytes streamStart = EncodeFile(*session, text.data(), text.size(), false, EncodeOptions{});
    FreeEncoderSession(session);
    streamStart.resize(40);
    FileItem compressedCut = CompressedFile("big.txt", text);
    compressedCut.packed = streamStart;
    FileItem storedShort = StoredFile("big.dat", Words(50));
    const Case cases[] = {{"compressed noise", compressedNoise},
                          {"compressed stream cut", compressedCut},
                          {"stored", storedShort}};
    for (const Case& c : cases) {
        for (const char* command : {"t", "x"}) {
            SCOPED_TRACE(std::string(c.label) + ", " + command);
            FileItem file = c.file;
            file.originalSize = claim;
            file.compressedSize = claim;
            Put("arc.vex", OneVolume({file}));
            RemoveTree(work + "/out");
            DevexRun run = Run({command, "arc.vex", "out/"});
            const std::string name = file.name;
            const std::string verdict = CrcFailed(name) + unexpectedEnd + TotalErrors(2);
            const std::string expected =
                command[0] == 't' ? TestingHead("arc.vex") + Testing(name) + verdict
                                  : ExtractingHead("arc.vex") + "\n Creating    " + Pad("out", 55) +
                                        Extracting("out/" + name) + verdict;
            EXPECT_EQ(run.output, expected);
            EXPECT_EQ(run.exitCode, 3);
            EXPECT_LT(run.peakRssKb, 64 * 1024) << "peak memory of devex in KiB";
            std::printf("peak RSS of devex %s (%s, 4 GiB claimed): %ld KiB\n", command, c.label, run.peakRssKb);
            if (command[0] == 'x') {
                std::error_code error;
                EXPECT_LT(fs::file_size(work + "/out/" + name, error), 1u << 20);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The destination fights back.

// A directory, or a file, stands where the target or one of its parent
// directories should go: the file cannot be created and what stands there
// stays as it was, even when the conflict question is answered with overwrite.
TEST_F(Faults, DirectoryWhereTheTargetShouldGo) {
    Put("arc.vex", OneVolume({StoredFile("a.txt", Words(100)), StoredFile("sub\\b.txt", Words(100, 5)),
                              StoredFile("ok.txt", Words(100, 6))}));
    fs::create_directories(work + "/out/a.txt/inner");
    Put("out/a.txt/inner/keep", Words(10));
    Put("out/sub", Words(20));
    const auto before = SnapshotTree(work + "/out");
    DevexRun run = Run({"x", "arc.vex", "out/"}, "o\no\n");
    EXPECT_EQ(run.output, ExtractingHead("arc.vex") +
                              "\n out/a.txt already exists. [R]ename, [O]verwrite, [S]kip, [U]pdate or [C]ancel ? " +
                              "\n Cannot create out/a.txt\n Cannot create out/sub/b.txt" + Extracting("out/ok.txt") +
                              " Ok" + TotalErrors(2));
    EXPECT_EQ(run.exitCode, 1);
    auto after = SnapshotTree(work + "/out");
    EXPECT_EQ(after.erase("ok.txt"), 1u);
    EXPECT_EQ(after, before);
}

// An existing target is never replaced without an answer: at the end of
// standard input the question is cancelled (exit code 66).
TEST_F(Faults, ExistingTargetWithoutAnAnswerStays) {
    Put("arc.vex", OneVolume({StoredFile("a.txt", Words(100))}));
    fs::create_directories(work + "/out");
    Put("out/a.txt", Words(10, 99));
    const auto before = SnapshotTree(work + "/out");
    DevexRun run = Run({"x", "arc.vex", "out/"});
    EXPECT_EQ(run.exitCode, 66);
    EXPECT_EQ(SnapshotTree(work + "/out"), before);
}

// A read-only destination: every file and directory fails to be created; the
// faultshim makes it read-only for any user, chmod does it where the tests
// do not run as root.
TEST_F(Faults, ReadOnlyDestination) {
    Put("arc.vex", OneVolume({StoredFile("a.txt", Words(100)), CompressedFile("d\\b.txt", Words(3000))}));
    fs::create_directories(work + "/out");
    const std::string expected = ExtractingHead("arc.vex") + "\n Cannot create out/a.txt" +
                                 "\n Cannot create out/d/b.txt" + noFiles;
    {
        SCOPED_TRACE("faultshim");
        DevexRun run = Run({"x", "arc.vex", "out/"}, "", {{"FAULTSHIM_READONLY", work + "/out"}}, "");
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.exitCode, 1);
    }
    if (geteuid() != 0) {
        SCOPED_TRACE("chmod");
        fs::permissions(work + "/out", fs::perms::owner_read | fs::perms::owner_exec);
        DevexRun run = Run({"x", "arc.vex", "out/"}, "", {}, "");
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.exitCode, 1);
    }
}

}  // namespace
