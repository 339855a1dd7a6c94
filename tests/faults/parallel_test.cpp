// SPDX-License-Identifier: MIT
// Decoding on worker threads changes nothing a user sees: every archive of the
// table runs once with one thread and once with several, each in a fresh
// directory set up the same way, and the console text, the exit code and every
// file and directory afterwards must be the same byte for byte.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "archive_writer.h"
#include "run_devex.h"

namespace {


// Many small files in a few directories, some stored, some empty, one large.
std::vector<FileItem> ManyFiles(int count) {
    std::vector<FileItem> files;
    for (int i = 0; i < count; ++i) {
        const std::string name = "d" + std::to_string(i % 4) + "\\f" + std::to_string(i) + ".txt";
        const Bytes data = i % 9 == 4 ? Bytes{} : Words(200 + std::size_t(i) * 37 % 6000, uint32_t(i + 1));
        files.push_back(i % 7 == 3 ? StoredFile(name, data) : CompressedFile(name, data));
    }
    return files;
}

struct Setup {
    std::vector<std::pair<std::string, Bytes>> files;  // volumes and existing targets
    std::vector<std::string> directories;
};

// What a case runs on: the files of its directory and the shim's settings.
struct Prepared {
    Setup setup;
    std::vector<std::pair<std::string, std::string>> shim;
};

// The archives are built when the case runs, not when the table is made: the
// test process stays small, and so does every devex started from it.
struct Case {
    std::string label;
    std::vector<std::string> arguments;  // after --threads N
    std::string input;
    std::function<Prepared()> prepare;
};

Setup Volumes(const BuiltArchive& built) {
    Setup s;
    for (std::size_t i = 0; i < built.volumes.size(); ++i) s.files.push_back({VolumeName("arc.vex", i), built.volumes[i]});
    return s;
}

BuiltArchive Plain(const std::vector<FileItem>& files) {
    ArchivePlan plan;
    plan.items.assign(files.begin(), files.end());
    return BuildArchive(plan);
}

// Offset of the data of the block named `name` in the first volume.
std::size_t DataOf(const BuiltArchive& built, const std::string& name) {
    for (const BlockInfo& block : built.blocks)
        if (block.name == name) return block.dataStart;
    ADD_FAILURE() << "no block " << name;
    return 0;
}


BuiltArchive Many() { return Plain(ManyFiles(120)); }

// Many small files as one solid archive: in directories taken in turn, or
// one directory after another.
BuiltArchive SolidMany(bool grouped) {
    std::vector<FileItem> files = ManyFiles(120);
    if (grouped)
        std::stable_sort(files.begin(), files.end(),
                         [](const FileItem& a, const FileItem& b) { return a.name.substr(0, 2) < b.name.substr(0, 2); });
    ArchivePlan plan;
    plan.solid = true;
    plan.items.assign(files.begin(), files.end());
    return BuildArchive(plan);
}
BuiltArchive SolidInTurn() { return SolidMany(false); }
BuiltArchive SolidGrouped() { return SolidMany(true); }

BuiltArchive Damaged() {
    std::vector<FileItem> files = ManyFiles(40);
    files[5].fileChecksum = 0x12345678;
    files[22].fileChecksum = 0;
    BuiltArchive built = Plain(files);
    for (const char* name : {"d1\\f9.txt", "d2\\f30.txt", "d1\\f33.txt"})
        PatchBytes(built.volumes[0], DataOf(built, name) + 20, {0xA5, 0x5A, 0xFF, 0x00});
    return built;
}

// Verdicts beyond the checksum: a size field larger or smaller than the
// decoded data (the checksum of the data is right), the continued flag outside
// a volume set, and padding after the last block.
BuiltArchive WrongSizes() {
    std::vector<FileItem> files = ManyFiles(40);
    files[6].originalSize = uint32_t(files[6].data.size() + 100);
    files[14].originalSize = uint32_t(files[14].data.size() - 50);
    files[18].extraFlags = continuedInNext;
    BuiltArchive built = Plain(files);
    built.volumes[0].insert(built.volumes[0].end(), 300, 0x00);
    return built;
}

BuiltArchive Refusals() {
    std::vector<FileItem> files = ManyFiles(30);
    files[4].extraFlags = encrypted;
    files[8].versionNeeded = 20;
    files[11].name = "..\\outside.txt";
    files.push_back(Directory("d9"));
    return Plain(files);
}

Setup Conflicts() {
    Setup s = Volumes(Many());
    s.directories = {"out", "out/d1", "out/d2", "out/d3"};
    for (const char* name : {"out/d1/f5.txt", "out/d2/f10.txt", "out/d3/f19.txt", "out/d1/f21.txt"})
        s.files.push_back({name, Bytes{'o', 'l', 'd'}});
    return s;
}

BuiltArchive TwoVolumeSets() {
    ArchivePlan plan;
    std::vector<FileItem> files = ManyFiles(50);
    files[20].data = Words(60000, 99);
    files[20].parts = {9000};
    files[40].data = Words(50000, 98);
    files[40].parts = {7000};
    plan.items.assign(files.begin(), files.end());
    return BuildArchive(plan);
}

BuiltArchive LargeFiles() {
    std::vector<FileItem> files = ManyFiles(12);
    files.insert(files.begin() + 3, CompressedFile("big1.txt", Words(3u << 20, 5)));
    files.insert(files.begin() + 8, CompressedFile("big2.bin", Noise(1500000, 6)));
    files.push_back(StoredFile("stored.bin", Noise(300000, 7)));
    return Plain(files);
}

// A large file across two volumes behind a small one.
BuiltArchive AcrossVolumes(bool stored) {
    FileItem file = stored ? StoredFile("big.bin", Noise(2u << 20, 9)) : CompressedFile("big.txt", Words(3u << 20, 8));
    file.parts = {stored ? std::size_t{1200000} : std::size_t{150000}};
    ArchivePlan plan;
    plan.items = {CompressedFile("first.txt", Words(5000, 10)), file};
    return BuildArchive(plan);
}

BuiltArchive Solid() {
    ArchivePlan plan;
    plan.solid = true;
    plan.items = {CompressedFile("a.txt", Words(40000, 11)), CompressedFile("big.txt", Words(2u << 20, 12)),
                  StoredFile("big.bin", Noise(1500000, 13)), CompressedFile("b.txt", Words(30000, 14))};
    return BuildArchive(plan);
}

Setup WithoutLastVolume(const BuiltArchive& built) {
    Setup s = Volumes(built);
    s.files.pop_back();
    return s;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    auto add = [&](std::string label, std::vector<std::string> arguments, std::string input,
                   std::function<Prepared()> prepare) {
        cases.push_back({std::move(label), std::move(arguments), std::move(input), std::move(prepare)});
    };
    const std::vector<std::string> x{"x", "arc.vex", "out/"};
    const std::vector<std::string> t{"t", "arc.vex", "out/"};
    const auto plainly = [](BuiltArchive (*make)()) { return [make] { return Prepared{Volumes(make()), {}}; }; };

    add("many files, x", x, "", plainly(Many));
    add("many files, e", {"e", "arc.vex", "out/"}, "", plainly(Many));
    add("many files, t", t, "", plainly(Many));
    add("masks", {"x", "arc.vex", "out/", "d1\\*.txt", "f7.txt"}, "", plainly(Many));

    // Damaged data and wrong checksums among good files; an archive cut
    // inside a file's data: that file ends short, the archive there.
    add("damaged files, x", x, "", plainly(Damaged));
    add("damaged files, t", t, "", plainly(Damaged));
    add("archive cut short", x, "", [] {
        BuiltArchive built = Damaged();
        TruncateAt(built.volumes[0], DataOf(built, "d1\\f25.txt") + 30);
        return Prepared{Volumes(built), {}};
    });

    add("wrong sizes, x", x, "", plainly(WrongSizes));
    add("wrong sizes, t", t, "", plainly(WrongSizes));

    // Refusals and names that are never used.
    add("refused files", x, "", plainly(Refusals));

    // Existing targets: the questions and their answers come in archive order.
    const auto conflicts = [] { return Prepared{Conflicts(), {}}; };
    add("conflicts answered", x, "o\ns\nr\nout/renamed.txt\nx\ns\n", conflicts);
    add("conflict cancelled", x, "o\nc\n", conflicts);
    add("conflicts without input", x, "", conflicts);

    // Devices that fail in the middle of the archive.
    const auto readFailing = [] {
        const BuiltArchive built = Many();
        return Prepared{Volumes(built),
                        {{"FAULTSHIM_READ_FAIL", "arc.vex:" + std::to_string(DataOf(built, "d1\\f61.txt") + 40)}}};
    };
    add("read error mid-way, x", x, "", readFailing);
    add("read error mid-way, t", t, "", readFailing);
    add("full device mid-way", x, "", [] { return Prepared{Volumes(Many()), {{"FAULTSHIM_WRITE_LIMIT", "200000"}}}; });
    add("close failure of a file", x, "",
        [] { return Prepared{Volumes(Many()), {{"FAULTSHIM_CLOSE_FAIL", "f40.txt"}}}; });

    // Volumes: files decoded ahead in each volume, files across two, and a
    // volume that is refused.
    add("volumes", x, "", plainly(TwoVolumeSets));
    add("refused volume", {"t", "arc.vex"}, "n\n", [] { return Prepared{WithoutLastVolume(TwoVolumeSets()), {}}; });

    // Large files are decoded by workers into unnamed files like small ones
    // (into memory only up to a limit; beyond it the main thread decodes them
    // and writes beside it).
    add("large files, x", x, "", plainly(LargeFiles));
    add("large files, t", t, "", plainly(LargeFiles));
    add("large file, read error", x, "", [] {
        const BuiltArchive built = LargeFiles();
        return Prepared{Volumes(built),
                        {{"FAULTSHIM_READ_FAIL", "arc.vex:" + std::to_string(DataOf(built, "big1.txt") + 5000)}}};
    });
    for (const char* limit : {"700000", "2500000", "3600000"})
        add(std::string("large files, full device at ") + limit, x, "", [limit] {
            return Prepared{Volumes(LargeFiles()), {{"FAULTSHIM_WRITE_LIMIT", limit}}};
        });
    add("large file damaged", x, "", [] {
        BuiltArchive built = LargeFiles();
        PatchBytes(built.volumes[0], DataOf(built, "big1.txt") + 5000, {0x00, 0xFF, 0x00, 0xFF});
        return Prepared{Volumes(built), {}};
    });

    // Large files across volumes: a write that fails in the first part ends
    // the run before the next volume is asked for.
    for (bool stored : {false, true}) {
        const std::string name = stored ? "big.bin" : "big.txt";
        for (const char* limit : {"300000", "1000000"})
            add(name + " across volumes, full device at " + limit, x, "", [stored, limit] {
                return Prepared{Volumes(AcrossVolumes(stored)), {{"FAULTSHIM_WRITE_LIMIT", limit}}};
            });
        add(name + " across volumes, full device, next volume missing", x, "n\n", [stored] {
            return Prepared{WithoutLastVolume(AcrossVolumes(stored)), {{"FAULTSHIM_WRITE_LIMIT", "300000"}}};
        });
        add(name + " across volumes, tested", {"t", "arc.vex"}, "",
            [stored] { return Prepared{Volumes(AcrossVolumes(stored)), {}}; });
    }

    // The destination stands before the run: files decoded ahead go to
    // unnamed files beside it from the first file on (so they do in the
    // conflict cases above), also when the device fills. Where unnamed files cannot be made,
    // files decoded ahead are held in memory.
    const auto standing = [](BuiltArchive (*make)(), std::vector<std::pair<std::string, std::string>> shim) {
        return [make, shim] {
            Prepared p{Volumes(make()), shim};
            p.setup.directories = {"out"};
            return p;
        };
    };
    add("destination standing, x", x, "", standing(Many, {}));
    add("destination standing, full device", x, "", standing(Many, {{"FAULTSHIM_WRITE_LIMIT", "200000"}}));
    add("destination standing, large files, full device", x, "",
        standing(LargeFiles, {{"FAULTSHIM_WRITE_LIMIT", "2500000"}}));
    // A directory of the destination that takes no new file, and one that
    // cannot be made: refused before any data, as one thread refuses them.
    add("read-only directory", x, "", [] {
        Prepared p{Volumes(Many()), {{"FAULTSHIM_READONLY", "@/out/d2"}}};
        p.setup.directories = {"out", "out/d2"};
        return p;
    });
    add("directory that cannot be made", x, "", [] {
        Prepared p{Volumes(Many()), {{"FAULTSHIM_READONLY", "@/out/d1"}}};
        p.setup.directories = {"out"};
        return p;
    });
    add("no unnamed files, x", x, "", standing(Many, {{"FAULTSHIM_NO_TMPFILE", "1"}}));
    add("no unnamed files, large files", x, "", standing(LargeFiles, {{"FAULTSHIM_NO_TMPFILE", "1"}}));
    add("no unnamed files, full device", x, "",
        standing(Many, {{"FAULTSHIM_NO_TMPFILE", "1"}, {"FAULTSHIM_WRITE_LIMIT", "200000"}}));

    // A solid archive is decoded in turn, its large files written beside it.
    add("solid, x", x, "", plainly(Solid));
    add("solid, t", t, "", plainly(Solid));
    add("solid, full device", x, "", [] { return Prepared{Volumes(Solid()), {{"FAULTSHIM_WRITE_LIMIT", "1200000"}}}; });
    // Small files of a solid archive take empty files made beside the run's
    // thread, in their own directory: the same refusals, the same last file.
    add("solid, small files in turn", x, "", plainly(SolidInTurn));
    add("solid, small files grouped", x, "", plainly(SolidGrouped));
    add("solid, small files, full device", x, "",
        [] { return Prepared{Volumes(SolidGrouped()), {{"FAULTSHIM_WRITE_LIMIT", "150000"}}}; });
    add("solid, read-only directory", x, "", [] {
        Prepared p{Volumes(SolidGrouped()), {{"FAULTSHIM_READONLY", "@/out/d2"}}};
        p.setup.directories = {"out", "out/d2"};
        return p;
    });
    add("solid, no unnamed files", x, "", [] { return Prepared{Volumes(SolidInTurn()), {{"FAULTSHIM_NO_TMPFILE", "1"}}}; });
    return cases;
}

struct Outcome {
    DevexRun run;
    std::map<std::string, std::string> tree;
};

Outcome RunWith(const Case& c, const Prepared& p, int threads) {
    const std::string dir = MakeTempDirectory();
    for (const std::string& d : p.setup.directories) ::mkdir((dir + "/" + d).c_str(), 0777);
    for (const auto& [name, bytes] : p.setup.files)
        WriteFile(dir + "/" + name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    std::vector<std::string> arguments{"--threads", std::to_string(threads)};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // A setting "@/path" names a path below the case's directory.
    std::vector<std::pair<std::string, std::string>> shim = p.shim;
    for (auto& [name, value] : shim)
        if (value.rfind("@/", 0) == 0) value = dir + value.substr(1);
    Outcome outcome{RunDevex({arguments, dir, c.input, shim, {}}), SnapshotTree(dir)};
    RemoveTree(dir);
    return outcome;
}

// Test names and failure messages show a case by its label.
void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

class Parallel : public ::testing::TestWithParam<Case> {};

TEST_P(Parallel, SameAsOneThread) {
    const Case& c = GetParam();
    const Prepared prepared = c.prepare();
    const Outcome one = RunWith(c, prepared, 1);
    ASSERT_FALSE(one.run.timedOut);
    ASSERT_EQ(one.run.signal, 0) << one.run.errors;
    ASSERT_FALSE(one.run.output.empty());
    for (int threads : {2, 5}) {
        SCOPED_TRACE(threads);
        const Outcome many = RunWith(c, prepared, threads);
        EXPECT_FALSE(many.run.timedOut);
        EXPECT_EQ(many.run.signal, 0) << many.run.errors;
        EXPECT_EQ(many.run.errors.find("Sanitizer"), std::string::npos) << many.run.errors;
        EXPECT_EQ(many.run.output, one.run.output);
        EXPECT_EQ(many.run.exitCode, one.run.exitCode);
        EXPECT_TRUE(many.tree == one.tree) << "the files differ";
    }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (char ch : info.param.label) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, Parallel, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
