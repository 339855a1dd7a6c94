// SPDX-License-Identifier: MIT
// The recovery mode: damage of every kind and place, in archives that are
// solid and not, and a volume set that lost a volume. Each case names the
// files that must come back whole; every file the run reports " Ok" must hold
// its stored bytes, the damage is reported and counted (exit 3), and one
// thread and five give the same run.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace {

// Eight files, compressed and stored, of a few kilobytes each.
std::vector<FileItem> Files() {
    std::vector<FileItem> files;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dat";
        const Bytes data = i % 3 == 2 ? RandomBytes(2000 + 300 * size_t(i), uint32_t(i)) : SampleText(3000 + 500 * size_t(i), uint32_t(i));
        files.push_back(i % 3 == 2 ? StoredFile(name, data) : CompressedFile(name, data));
    }
    return files;
}

const BlockInfo& Block(const BuiltArchive& built, const std::string& name) {
    for (const BlockInfo& b : built.blocks)
        if (b.name == name) return b;
    throw std::runtime_error("no block " + name);
}

void Garbage(Bytes& v, size_t at, size_t n, uint32_t seed = 9) {
    const Bytes noise = RandomBytes(n, seed);
    for (size_t i = 0; i < n && at + i < v.size(); ++i) v[at + i] = noise[i];
}

struct RecoverCase {
    std::string label;
    bool solid = false;
    std::function<void(BuiltArchive&)> damage;
    std::set<std::string> whole;  // must come back byte for byte
    std::vector<std::string> shown;  // texts the console must show
};

void PrintTo(const RecoverCase& c, std::ostream* os) { *os << c.label; }

std::set<std::string> AllBut(std::set<std::string> gone) {
    std::set<std::string> all;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dat";
        if (!gone.count(name)) all.insert(name);
    }
    return all;
}

class Recover : public testing::TestWithParam<RecoverCase> {};

TEST_P(Recover, EveryUntouchedFileComesBackWhole) {
    const RecoverCase& c = GetParam();
    ArchivePlan plan;
    for (const FileItem& f : Files()) plan.items.push_back(f);
    plan.solid = c.solid;
    BuiltArchive built = BuildArchive(plan);
    c.damage(built);
    std::map<std::string, std::string> original;
    for (const FileItem& f : Files()) original[f.name] = AsString(f.data);

    std::string reference;
    int referenceCode = -1;
    Tree referenceTree;
    for (int threads : {1, 5}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Sandbox box;
        box.WriteVolumes(built);
        FullRun run = RunCaptured(box.work, {"--recover", "--threads", std::to_string(threads), "x", "arc.vex", "out/"});
        EXPECT_EQ(run.exitCode, 3) << run.out;
        for (const std::string& text : c.shown) EXPECT_NE(run.out.find(text), std::string::npos) << text << run.out;
        EXPECT_NE(run.out.find("\n  Given back whole: "), std::string::npos) << run.out;
        for (const std::string& name : c.whole) EXPECT_EQ(ReadFileText(box.Path("out/" + name)), original[name]) << name;
        // Nothing reported Ok holds other bytes than stored.
        for (const auto& [name, bytes] : original) {
            if (run.out.find(Fmt("\n Extracting %-50s Ok", ("out/" + name).c_str())) == std::string::npos) continue;
            EXPECT_EQ(ReadFileText(box.Path("out/" + name)), bytes) << name << " reported Ok";
        }
        const Tree tree = ReadTree(box.work + "/out");
        if (threads == 1) {
            reference = run.out;
            referenceCode = run.exitCode;
            referenceTree = tree;
        } else {
            EXPECT_EQ(run.out, reference);
            EXPECT_EQ(run.exitCode, referenceCode);
            EXPECT_TRUE(tree == referenceTree) << "the files differ";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Recover,
    testing::Values(
        RecoverCase{"garbageInAHeader", false,
                    [](BuiltArchive& b) { Garbage(b.volumes[0], Block(b, "f4.dat").start + 3, 20); },
                    AllBut({"f4.dat"}), {"\n Skipped "}},
        RecoverCase{"bitsFlippedInAName", false,
                    [](BuiltArchive& b) { b.volumes[0][Block(b, "f5.dat").start + 33] ^= 0x24; },
                    AllBut({"f5.dat"}), {": file header broken", "\n Skipped "}},
        RecoverCase{"bitsFlippedInData", false,
                    [](BuiltArchive& b) { b.volumes[0][Block(b, "f6.dat").dataStart + 100] ^= 0x10; },
                    AllBut({"f6.dat"}), {"\n f6.dat          : CRC failed"}},
        RecoverCase{"garbageAcrossTwoBlocks", false,
                    [](BuiltArchive& b) {
                        const BlockInfo& f4 = Block(b, "f4.dat");
                        Garbage(b.volumes[0], f4.start - 200, 260);
                    },
                    AllBut({"f3.dat", "f4.dat"}), {"\n f3.dat          : CRC failed", "\n Skipped "}},
        RecoverCase{"aRangeCutFromData", false,
                    [](BuiltArchive& b) {
                        const BlockInfo& f2 = Block(b, "f2.dat");
                        Bytes& v = b.volumes[0];
                        v.erase(v.begin() + long(f2.dataStart + 100), v.begin() + long(f2.dataStart + 700));
                    },
                    AllBut({"f2.dat"}), {"\n Resumed at offset "}},
        RecoverCase{"bytesInsertedIntoData", false,
                    [](BuiltArchive& b) {
                        const BlockInfo& f1 = Block(b, "f1.dat");
                        const Bytes noise = RandomBytes(77, 5);
                        Bytes& v = b.volumes[0];
                        v.insert(v.begin() + long(f1.dataStart + 50), noise.begin(), noise.end());
                    },
                    AllBut({"f1.dat"}), {"\n Skipped 77 damaged bytes at offset "}},
        RecoverCase{"garbageInTheMarker", false, [](BuiltArchive& b) { Garbage(b.volumes[0], 0, 5); }, AllBut({}),
                    {"\n Skipped "}},
        RecoverCase{"garbageInTheMainHeader", false, [](BuiltArchive& b) { Garbage(b.volumes[0], 9, 8); },
                    AllBut({}), {"\n Archive header broken"}},
        RecoverCase{"solidGarbageInAHeader", true,
                    [](BuiltArchive& b) { Garbage(b.volumes[0], Block(b, "f4.dat").start + 3, 20); },
                    {"f0.dat", "f1.dat", "f2.dat", "f3.dat", "f5.dat"},  // f5 is stored
                    {"\n Skipped "}}),
    [](const testing::TestParamInfo<RecoverCase>& param) { return param.param.label; });

// A volume set whose middle volume is missing: the file split into it is
// lost by name, the files before and after come back, and the continuation
// in the volume after it is not taken for anything.
TEST(RecoverVolumes, AMissingVolumeIsPassedOver) {
    ArchivePlan plan;
    plan.items.push_back(CompressedFile("before.txt", SampleText(4000, 1)));
    FileItem split = StoredFile("split.bin", RandomBytes(5000, 2));
    split.parts = {1500, 2000};
    plan.items.push_back(split);
    plan.items.push_back(CompressedFile("after.txt", SampleText(6000, 3)));
    const BuiltArchive built = BuildArchive(plan);
    ASSERT_EQ(built.volumes.size(), 3u);
    std::string reference;
    for (int threads : {1, 5}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Sandbox box;
        box.WriteVolumes(built);
        fs::remove(box.Path("arc.v00"));
        FullRun run = RunCaptured(box.work, {"--recover", "--threads", std::to_string(threads), "x", "arc.vex", "out/"});
        EXPECT_EQ(run.exitCode, 3) << run.out;
        EXPECT_NE(run.out.find("\n Volume arc.v00 is missing: passed over"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\n split.bin       : lost"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Given back whole: 2, damaged: 0, lost: 1"), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(box.Path("out/split.bin")));
        EXPECT_EQ(ReadFileText(box.Path("out/before.txt")), AsString(SampleText(4000, 1)));
        EXPECT_EQ(ReadFileText(box.Path("out/after.txt")), AsString(SampleText(6000, 3)));
        if (threads == 1) reference = run.out;
        else EXPECT_EQ(run.out, reference);
    }
    // Without the mode the missing volume ends the run at its prompt.
    Sandbox box;
    box.WriteVolumes(built);
    fs::remove(box.Path("arc.v00"));
    EXPECT_EQ(box.Run({"x", "arc.vex", "out/"}).exitCode, 255);
}

}  // namespace
