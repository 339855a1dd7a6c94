// SPDX-License-Identifier: MIT
// Exact under the process's limits and on damaged volume sets: a descriptor
// limit, a file-size limit, stored data that lies about its size, headers
// cut by the end of their volume, volumes out of order and a next volume
// whose first header is damaged. Every case runs with one thread and with
// several: the console text, the exit code and every file must be the same,
// and the ones this table names.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cctype>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "run_devex.h"

namespace {

// 300 stored files of 100 bytes in three directories, and some compressed.
BuiltArchive ManySmall() {
    ArchivePlan plan;
    for (int i = 0; i < 300; ++i) {
        std::string name = "d";
        name += std::to_string(i % 3);
        name += "\\s";
        name += std::to_string(i);
        name += ".txt";
        plan.items.push_back(StoredFile(name, Words(100, uint32_t(i + 1))));
        if (i % 10 == 0) plan.items.push_back(CompressedFile(name + ".z", Words(3000, uint32_t(i + 7))));
    }
    return BuildArchive(plan);
}

struct Result {
    DevexRun run;
    std::map<std::string, std::string> tree;
};

Result RunIn(const std::vector<std::pair<std::string, Bytes>>& files, std::vector<std::string> arguments, int threads,
             std::vector<std::pair<int, unsigned long long>> limits = {}) {
    const std::string dir = MakeTempDirectory();
    for (const auto& [name, bytes] : files)
        WriteFile(dir + "/" + name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    arguments.insert(arguments.begin(), {"--threads", std::to_string(threads)});
    Result result{RunDevex({arguments, dir, "", {}, std::move(limits)}), SnapshotTree(dir)};
    RemoveTree(dir);
    return result;
}

std::vector<std::pair<std::string, Bytes>> VolumesOf(const BuiltArchive& built) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (std::size_t i = 0; i < built.volumes.size(); ++i) files.push_back({VolumeName("arc.vex", i), built.volumes[i]});
    return files;
}

bool HasHiddenFile(const std::map<std::string, std::string>& tree) {
    for (const auto& [path, record] : tree)
        if (path.find(".devex-") != std::string::npos) return true;
    return false;
}

// Workers hold the files they wrote ahead; the run's own thread always keeps
// the descriptors it needs, so every limit gives what one thread gives
// without a limit: everything, exit 0.
TEST(Limits, EveryDescriptorLimitGivesWhatOneThreadGives) {
    const auto files = VolumesOf(ManySmall());
    const Result reference = RunIn(files, {"x", "arc.vex", "out/"}, 1);
    ASSERT_EQ(reference.run.exitCode, 0) << reference.run.output;
    ASSERT_NE(reference.run.output.find("All OK"), std::string::npos);
    const std::vector<unsigned long long> limits = {16, 32, 64, 200, 1024};
    for (unsigned long long descriptors : limits) {
        for (int threads : {1, 2, 15, 64, 256}) {
            SCOPED_TRACE("ulimit -n " + std::to_string(descriptors) + ", " + std::to_string(threads) + " threads");
            const Result r = RunIn(files, {"x", "arc.vex", "out/"}, threads, {{RLIMIT_NOFILE, descriptors}});
            EXPECT_EQ(r.run.signal, 0) << r.run.errors;
            EXPECT_EQ(r.run.exitCode, 0) << r.run.errors;
            EXPECT_EQ(r.run.output, reference.run.output);
            EXPECT_EQ(r.run.errors.find("Sanitizer"), std::string::npos) << r.run.errors;
            EXPECT_TRUE(r.tree == reference.tree) << "the files differ";
        }
    }
}

// A write past the file-size limit is a write error: the console text is
// complete, nothing is left under a hidden name, exit 5 and the reason. A
// limit below the archive but above every file it holds changes nothing.
TEST(Limits, AFileSizeLimitIsAWriteError) {
    ArchivePlan plan;
    plan.items.push_back(CompressedFile("small.txt", Words(20000, 1)));
    plan.items.push_back(StoredFile("big.bin", Noise(380000, 2)));
    plan.items.push_back(StoredFile("mid.bin", Noise(300000, 3)));
    plan.items.push_back(CompressedFile("after.txt", Words(30000, 4)));
    const auto files = VolumesOf(BuildArchive(plan));
    ASSERT_GT(files[0].second.size(), 450000u);
    // Below one file (big.bin); below the archive, not below any file.
    for (unsigned long long bytes : {200000ull, 450000ull}) {
        const bool fails = bytes < 300000;
        for (bool replacing : {false, true}) {
            std::vector<std::pair<std::string, Bytes>> setup = files;
            if (replacing) setup.push_back({"big.bin", Bytes{'o', 'l', 'd'}});
            std::vector<std::string> arguments = {"--overwrite", "x", "arc.vex", "./"};
            SCOPED_TRACE("ulimit -f " + std::to_string(bytes / 1024) + (replacing ? " over existing files" : ""));
            const Result one = RunIn(setup, arguments, 1, {{RLIMIT_FSIZE, bytes}});
            EXPECT_EQ(one.run.signal, 0);
            EXPECT_EQ(one.run.exitCode, fails ? 5 : 0) << one.run.output;
            const std::string verdict = fails ? "\n Program aborted\n Write error. Disk full ?\n" : "\n  All OK\n";
            EXPECT_NE(one.run.output.find(verdict), std::string::npos) << one.run.output;
            if (fails) {
                EXPECT_EQ(one.run.errors, "devex: cannot write './big.bin': File too large\n");
            }
            EXPECT_FALSE(HasHiddenFile(one.tree));
            for (int threads : {2, 15}) {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                const Result many = RunIn(setup, arguments, threads, {{RLIMIT_FSIZE, bytes}});
                EXPECT_EQ(many.run.signal, 0);
                EXPECT_EQ(many.run.exitCode, one.run.exitCode);
                EXPECT_EQ(many.run.output, one.run.output);
                EXPECT_TRUE(many.tree == one.tree) << "the files differ";
            }
        }
    }
}

// Stored files whose headers claim one byte each while their data holds 3
// MiB: files held ahead in memory are counted by what they can hold, so
// the work ahead stays within its budget instead of holding every file.
TEST(Limits, StoredDataThatLiesAboutItsSizeKeepsMemoryFlat) {
    ArchivePlan plan;
    for (int i = 0; i < 12; ++i) {
        std::string name = std::to_string(i);
        name += ".bin";
        FileItem item = StoredFile(name, Noise(3u << 20, uint32_t(i + 1)));
        item.originalSize = 1;
        plan.items.push_back(item);
    }
    const auto files = VolumesOf(BuildArchive(plan));
    // Without unnamed files the work ahead holds its files in memory.
    auto run = [&](int threads) {
        const std::string dir = MakeTempDirectory();
        for (const auto& [name, bytes] : files)
            WriteFile(dir + "/" + name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
        DevexRun r = RunDevex({{"--threads", std::to_string(threads), "x", "arc.vex", "out/"},
                               dir,
                               "",
                               {{"FAULTSHIM_NO_TMPFILE", "1"}},
                               {}});
        RemoveTree(dir);
        return r;
    };
    const DevexRun one = run(1);
    const DevexRun many = run(15);
    EXPECT_EQ(one.exitCode, 3);  // every size is wrong
    EXPECT_EQ(many.output, one.output);
    EXPECT_EQ(many.exitCode, one.exitCode);
    // At most the budget of 4 MiB and a file in flight beyond one thread's
    // peak; holding them all would take 36 MiB.
    EXPECT_LT(many.peakRssKb - one.peakRssKb, 16 * 1024) << one.peakRssKb << " KiB with one thread";
}

// Damaged volumes and volume sets: the verdicts as one thread gives them, and
// the ones expected.
struct DamageCase {
    std::string label;
    std::function<std::vector<std::pair<std::string, Bytes>>()> files;
    std::vector<std::string> arguments;
    int exitCode;
    std::vector<std::string> present;  // texts the console must show
    std::vector<std::string> absent;   // texts it must not show
    std::vector<std::string> notCreated;
    int unexpectedEnds;  // how often "Unexpected end of archive" is shown
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

// A file header whose length runs past the end of its volume, its fixed
// fields and name all there.
std::vector<std::pair<std::string, Bytes>> CutHeader() {
    ArchivePlan plan;
    plan.items.push_back(CompressedFile("first.txt", Words(5000, 1)));
    FileItem last = StoredFile("cut.txt", Bytes{'x'});
    last.dataArea = false;
    last.afterName = Bytes(4, 0);
    last.headerLength = 32 + 7 + 400;  // the volume ends 396 bytes short of it
    plan.items.push_back(last);
    return VolumesOf(BuildArchive(plan));
}

// A three-volume set whose second and third volumes are swapped: the split
// file's last part is another file's.
std::vector<std::pair<std::string, Bytes>> SwappedVolumes() {
    ArchivePlan plan;
    FileItem first = StoredFile("alpha.bin", Noise(3000, 1));
    first.parts = {1000};
    plan.items.push_back(first);
    FileItem second = StoredFile("beta.bin", Noise(3000, 2));
    second.parts = {1000};
    plan.items.push_back(second);
    BuiltArchive built = BuildArchive(plan);
    auto files = VolumesOf(built);
    if (files.size() == 3) std::swap(files[1].second, files[2].second);
    return files;
}

// A split file whose next volume starts with a damaged header (cut short).
std::vector<std::pair<std::string, Bytes>> DamagedNextVolume() {
    ArchivePlan plan;
    FileItem first = StoredFile("alpha.bin", Noise(3000, 1));
    first.parts = {1000};
    plan.items.push_back(first);
    BuiltArchive built = BuildArchive(plan);
    auto files = VolumesOf(built);
    // The next volume keeps its marker and main header (20 bytes) and 20
    // bytes of its first file header.
    if (files.size() == 2) files[1].second.resize(40);
    return files;
}

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, VerdictsAsOneThreadGivesThem) {
    const DamageCase& c = GetParam();
    const auto files = c.files();
    const Result one = RunIn(files, c.arguments, 1);
    EXPECT_EQ(one.run.exitCode, c.exitCode) << one.run.output;
    for (const std::string& text : c.present) EXPECT_NE(one.run.output.find(text), std::string::npos) << one.run.output;
    for (const std::string& text : c.absent) EXPECT_EQ(one.run.output.find(text), std::string::npos) << one.run.output;
    for (const std::string& name : c.notCreated) EXPECT_EQ(one.tree.count(name), 0u) << name;
    int ends = 0;
    for (std::size_t at = one.run.output.find("Unexpected end of archive"); at != std::string::npos;
         at = one.run.output.find("Unexpected end of archive", at + 1))
        ++ends;
    EXPECT_EQ(ends, c.unexpectedEnds) << one.run.output;
    for (int threads : {2, 15}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Result many = RunIn(files, c.arguments, threads);
        EXPECT_EQ(many.run.output, one.run.output);
        EXPECT_EQ(many.run.exitCode, one.run.exitCode);
        EXPECT_TRUE(many.tree == one.tree) << "the files differ";
    }
}

std::string CaseName(const ::testing::TestParamInfo<DamageCase>& param) {
    std::string name;
    for (char ch : param.param.label) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Damage,
    ::testing::Values(
        DamageCase{"header past the end, x", CutHeader, {"x", "arc.vex", "out/"}, 3,
                   {"\n Unexpected end of archive", "\n  Total errors: 1"}, {"cut.txt"}, {"out/cut.txt"}, 1},
        DamageCase{"header past the end, t", CutHeader, {"t", "arc.vex"}, 3,
                   {"\n Unexpected end of archive", "\n  Total errors: 1"}, {"cut.txt"}, {}, 1},
        DamageCase{"volumes out of order, x", SwappedVolumes, {"x", "arc.vex", "out/"}, 3,
                   {"\n alpha.bin       : CRC failed"}, {"beta.bin        : CRC failed"}, {}, 0},
        DamageCase{"volumes out of order, t", SwappedVolumes, {"t", "arc.vex"}, 3,
                   {"\n alpha.bin       : CRC failed"}, {"beta.bin        : CRC failed"}, {}, 0},
        DamageCase{"next volume's first header damaged, x", DamagedNextVolume, {"x", "arc.vex", "out/"}, 3,
                   {"\n alpha.bin       : CRC failed", "\n  Total errors: 2"}, {}, {}, 1},
        DamageCase{"next volume's first header damaged, t", DamagedNextVolume, {"t", "arc.vex"}, 3,
                   {"\n alpha.bin       : CRC failed", "\n  Total errors: 2"}, {}, {}, 1}),
    CaseName);

}  // namespace
