// SPDX-License-Identifier: MIT
// The reason lines on standard error: a failing device (the faultshim) makes
// a read, a write, a close or a creation fail; the console text and the exit
// code stay what they always were, and standard error names the file and the
// system's reason, once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_writer.h"
#include "run_devex.h"

namespace {

Bytes Lines(std::size_t size, uint8_t seed) {
    Bytes text;
    while (text.size() < size) {
        const std::string line = "line " + std::to_string(text.size() * seed % 9973) + " of the archive\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    text.resize(size);
    return text;
}

struct ReasonCase {
    const char* label;
    std::vector<std::string> arguments;
    // FAULTSHIM_* settings; a READONLY directory is below the work directory,
    // "@b" in a READ_FAIL offset stands for the start of b.txt's packed data.
    std::vector<std::pair<std::string, std::string>> shim;
    std::string consoleEnd;  // how the console text ends
    int exitCode;
    std::string errors;      // standard error, whole
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.label; }

class Reasons : public testing::TestWithParam<ReasonCase> {};

TEST_P(Reasons, NameTheFileAndTheSystemsReason) {
    const ReasonCase& c = GetParam();
    const std::string work = MakeTempDirectory();
    ArchivePlan plan;
    plan.items = {StoredFile("a.txt", Lines(50000, 3)), CompressedFile("b.txt", Lines(60000, 5))};
    const BuiltArchive built = BuildArchive(plan);
    const Bytes& whole = built.volumes.at(0);
    WriteFile(work + "/arc.vex", std::vector<unsigned char>(whole.begin(), whole.end()));
    FileItem split = StoredFile("split.txt", Lines(8000, 7));
    split.parts = {3000};
    ArchivePlan set;
    set.items = {split};
    const BuiltArchive volumes = BuildArchive(set);
    for (std::size_t i = 0; i < volumes.volumes.size(); ++i)
        WriteFile(work + "/" + VolumeName("set.vex", i),
                  std::vector<unsigned char>(volumes.volumes[i].begin(), volumes.volumes[i].end()));

    std::vector<std::pair<std::string, std::string>> shim = c.shim;
    for (auto& [name, value] : shim) {
        if (name == "FAULTSHIM_READONLY") value = work + "/" + value;
        if (std::size_t at = value.find("@b"); at != std::string::npos)
            value.replace(at, 2, std::to_string(built.blocks.at(1).dataStart + 100));
    }
    DevexRun run = RunDevex({c.arguments, work, "", shim, {}});
    RemoveTree(work);

    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, c.exitCode);
    ASSERT_GE(run.output.size(), c.consoleEnd.size()) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - c.consoleEnd.size()), c.consoleEnd) << run.output;
    EXPECT_EQ(run.errors, c.errors);
}

const std::string aborted = "\n Program aborted\n ";

INSTANTIATE_TEST_SUITE_P(
    Table, Reasons,
    testing::Values(
        ReasonCase{"readOfTheArchive", {"t", "arc"}, {{"FAULTSHIM_READ_FAIL", "arc.vex:20000"}},
                   aborted + "Read error\n\n", 2, "devex: cannot read 'arc.vex': Input/output error\n"},
        ReasonCase{"readOfTheNextVolume", {"t", "set"}, {{"FAULTSHIM_READ_FAIL", "set.v00:60"}},
                   aborted + "Read error\n\n", 2, "devex: cannot read 'set.v00': Input/output error\n"},
        ReasonCase{"readOfCompressedData", {"t", "arc"}, {{"FAULTSHIM_READ_FAIL", "arc.vex:@b"}},
                   aborted + "Read error\n\n", 2, "devex: cannot read 'arc.vex': Input/output error\n"},
        ReasonCase{"closeOfTheArchive", {"l", "arc"}, {{"FAULTSHIM_CLOSE_FAIL", "arc.vex"}},
                   aborted + "File close error\n\n", 2, "devex: cannot close 'arc.vex': Input/output error\n"},
        ReasonCase{"closeOfAVolume", {"t", "set"}, {{"FAULTSHIM_CLOSE_FAIL", "set.vex"}},
                   aborted + "File close error\n\n", 2, "devex: cannot close 'set.vex': Input/output error\n"},
        ReasonCase{"closeOfAnExtractedFile", {"x", "arc", "out/"}, {{"FAULTSHIM_CLOSE_FAIL", "a.txt"}},
                   aborted + "File close error\n\n", 2, "devex: cannot close 'out/a.txt': Input/output error\n"},
        ReasonCase{"closeOfAHiddenTemporaryFile", {"x", "arc", "out/"},
                   {{"FAULTSHIM_NO_TMPFILE", "1"}, {"FAULTSHIM_CLOSE_FAIL", ".devex-*"}},
                   aborted + "File close error\n\n", 2, "devex: cannot close 'out/a.txt': Input/output error\n"},
        ReasonCase{"writeOfAStoredFile", {"x", "arc", "out/"}, {{"FAULTSHIM_WRITE_LIMIT", "1000"}},
                   aborted + "Write error. Disk full ?\n\n", 5,
                   "devex: cannot write 'out/a.txt': No space left on device\n"},
        ReasonCase{"writeOfACompressedFile", {"x", "arc", "out/"}, {{"FAULTSHIM_WRITE_LIMIT", "70000"}},
                   aborted + "Write error. Disk full ?\n\n", 5,
                   "devex: cannot write 'out/b.txt': No space left on device\n"},
        // No link works: that is learned before any data is written, so the
        // files go to hidden temporary files and the device fills where it
        // does for any file.
        ReasonCase{"writeWhereNoLinkWorks", {"x", "arc", "out/"},
                   {{"FAULTSHIM_NO_EMPTY_PATH", "1"}, {"FAULTSHIM_NO_PROC", "1"}, {"FAULTSHIM_WRITE_LIMIT", "70000"}},
                   aborted + "Write error. Disk full ?\n\n", 5,
                   "devex: cannot write 'out/b.txt': No space left on device\n"},
        // The link that gives an unnamed file its name fails: the run goes on.
        ReasonCase{"nameOfAnExtractedFile", {"x", "arc", "out/"}, {{"FAULTSHIM_RENAME_FAIL", "a.txt"}},
                   "\n Cannot create out/a.txt\n Extracting out/b.txt" + std::string(41, ' ') +
                       " Ok\n  Total errors: 1\n",
                   1, "devex: cannot create 'out/a.txt': Input/output error\n"},
        ReasonCase{"createInAReadOnlyPlace", {"e", "arc", "out/"}, {{"FAULTSHIM_READONLY", "out"}},
                   "\n Cannot create out/a.txt\n Cannot create out/b.txt\n No files\n", 1,
                   // The destination that cannot be made is named once, not each file below it.
                   "devex: cannot create 'out/': Read-only file system\n"}),
    [](const testing::TestParamInfo<ReasonCase>& p) { return std::string(p.param.label); });

}  // namespace
