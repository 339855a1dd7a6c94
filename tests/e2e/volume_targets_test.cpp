// SPDX-License-Identifier: MIT
// A stored name that is the name of a volume of the archive being read (the
// volume open now, a later one, an earlier one, the single archive) never
// replaces that volume: by --overwrite, by the Overwrite answer or by a
// Rename to its name, with one thread or five, the target is refused as one
// that cannot be made, the volumes keep their bytes, and the rest of the
// archive is read as ever.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

const Bytes splitData = RandomBytes(3000, 11);
const Bytes small = Text("volume?");

// A set of three volumes; `early` goes first (in arc.vex), `late` after the
// split file (in arc.v01). Either may be empty.
ArchivePlan VolumeSet(const std::string& early, const std::string& late) {
    ArchivePlan plan;
    if (!early.empty()) plan.items.push_back(StoredFile(early, small));
    plan.items.push_back(StoredFile("before.txt", Text("before\n")));
    FileItem split = StoredFile("split.bin", splitData);
    split.parts = {1000, 1200};
    plan.items.push_back(split);
    if (!late.empty()) plan.items.push_back(StoredFile(late, small));
    plan.items.push_back(CompressedFile("after.txt", SampleText(5000, 4)));
    return plan;
}

enum class Way { OverwriteFlag, OverwriteAnswer, RenameAnswer };

struct VolumeCase {
    std::string label;
    bool single;       // one.vex alone, else the set arc.vex, arc.v00, arc.v01
    std::string early, late;  // stored names, as VolumeSet takes them
    Way way;
    std::string refused;  // the target refused, as shown
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.label; }

class VolumeTargets : public testing::TestWithParam<std::tuple<VolumeCase, int>> {};

TEST_P(VolumeTargets, AVolumeIsNeverReplaced) {
    const auto& [c, threads] = GetParam();
    Sandbox box;
    std::vector<std::string> volumes;
    std::string first;
    if (c.single) {
        ArchivePlan plan;
        plan.items.push_back(StoredFile("before.txt", Text("before\n")));
        plan.items.push_back(StoredFile(c.early, small));
        plan.items.push_back(CompressedFile("after.txt", SampleText(5000, 4)));
        box.Write(plan, "one.vex");
        volumes = {"one.vex"};
        first = "one.vex";
    } else {
        BuiltArchive built = box.Write(VolumeSet(c.early, c.late));
        ASSERT_EQ(built.volumes.size(), 3u);
        volumes = {"arc.vex", "arc.v00", "arc.v01"};
        first = "arc.vex";
    }
    // Renamed onto a volume: the file asked about is an ordinary one.
    if (c.way == Way::RenameAnswer) WriteText(box.Path("before.txt"), "standing\n");
    std::map<std::string, std::string> kept;
    for (const std::string& v : volumes) kept[v] = ReadFileText(box.Path(v));

    std::vector<std::string> args = {"--threads", std::to_string(threads)};
    if (c.way == Way::OverwriteFlag) args.push_back("--overwrite");
    args.insert(args.end(), {"x", first, "./"});
    // A Rename answer is a path as typed: the refused target is that text.
    std::string input;
    if (c.way == Way::OverwriteAnswer) input = "o\no\n";
    if (c.way == Way::RenameAnswer) input = "r\n" + c.refused + "\n";
    FullRun run = RunCaptured(box.work, args, input);

    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find(Fmt("\n Cannot create %s", c.refused.c_str())), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "devex: cannot create '" + c.refused + "': it is a volume of the archive being read\n");
    EXPECT_EQ(run.out.find("Bad archive"), std::string::npos) << run.out;
    for (const std::string& v : volumes) EXPECT_EQ(ReadFileText(box.Path(v)), kept[v]) << v;
    // Every other file comes out whole.
    EXPECT_EQ(ReadFileText(box.Path("after.txt")), AsString(SampleText(5000, 4)));
    if (!c.single) {
        EXPECT_EQ(ReadFileText(box.Path("split.bin")), AsString(splitData));
    }
    EXPECT_EQ(ReadFileText(box.Path("before.txt")), c.way == Way::RenameAnswer ? "standing\n" : "before\n");
    EXPECT_EQ(run.out.substr(run.out.size() - 19), "\n  Total errors: 1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, VolumeTargets,
    testing::Combine(
        testing::Values(
            VolumeCase{"theCurrentVolume", false, "arc.vex", "", Way::OverwriteFlag, "./arc.vex"},
            VolumeCase{"theNextVolume", false, "arc.v00", "", Way::OverwriteFlag, "./arc.v00"},
            VolumeCase{"aLaterVolume", false, "arc.v01", "", Way::OverwriteFlag, "./arc.v01"},
            VolumeCase{"anEarlierVolume", false, "", "arc.vex", Way::OverwriteFlag, "./arc.vex"},
            VolumeCase{"theSingleArchive", true, "one.vex", "", Way::OverwriteFlag, "./one.vex"},
            VolumeCase{"theNextVolumeAnswered", false, "arc.v00", "", Way::OverwriteAnswer, "./arc.v00"},
            VolumeCase{"theSingleArchiveAnswered", true, "one.vex", "", Way::OverwriteAnswer, "./one.vex"},
            VolumeCase{"renamedToTheNextVolume", false, "", "", Way::RenameAnswer, "arc.v00"},
            VolumeCase{"renamedToTheCurrentVolume", false, "", "", Way::RenameAnswer, "arc.vex"}),
        testing::Values(1, 5)),
    [](const testing::TestParamInfo<std::tuple<VolumeCase, int>>& param) {
        return std::get<0>(param.param).label + "_" + std::to_string(std::get<1>(param.param)) + "threads";
    });

}  // namespace
