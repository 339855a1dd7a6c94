// SPDX-License-Identifier: MIT
// Compressed files, alone and in solid archives: every earlier file is decoded
// so that the decoder state carries over, whatever is selected or refused.
#include "e2e_support.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::string Extracted(const std::string& target) { return Fmt("\n Extracting %-50s", target.c_str()) + " Ok"; }
std::string Skipped(const std::string& name) { return Fmt("\n Skipping   %-50s", name.c_str()) + " Ok"; }
std::string Creating(const std::string& path) { return Fmt("\n Creating    %-55s", path.c_str()); }
const std::string extractHead = "\n Extracting from arc.vex\n";

// Later files repeat much of the earlier ones, so they lean on the carried window.
Bytes Part(int i) {
    Bytes shared = SampleText(30000, 5);
    Bytes own = SampleText(4000 + size_t(i) * 1000, uint32_t(100 + i));
    shared.insert(shared.end(), own.begin(), own.end());
    return shared;
}

ArchivePlan ThreeSolid() {
    ArchivePlan plan;
    plan.solid = true;
    plan.items.push_back(CompressedFile("one.txt", Part(1)));
    plan.items.push_back(CompressedFile("two.txt", Part(2)));
    plan.items.push_back(CompressedFile("three.txt", Part(3)));
    return plan;
}

TEST(Compressed, FilesOfAnArchiveThatIsNotSolid) {
    Sandbox box;
    ArchivePlan plan;
    Bytes big = SampleText(200000, 1);   // longer than the window
    Bytes noise = RandomBytes(20000, 2); // does not compress
    plan.items.push_back(CompressedFile("big.txt", big));
    plan.items.push_back(CompressedFile("empty.txt", {}));
    plan.items.push_back(CompressedFile("noise.bin", noise));
    FileItem varied = CompressedFile("varied.txt", SampleText(50000, 3));
    varied.variedEncoding = true;
    varied.encodingSeed = 9;
    plan.items.push_back(varied);
    plan.items.push_back(StoredFile("plain.txt", Text("plain\n")));
    box.Write(plan);
    RunResult r = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(r.out, extractHead + Creating("out") + Extracted("out/big.txt") + Extracted("out/empty.txt") +
                         Extracted("out/noise.bin") + Extracted("out/varied.txt") + Extracted("out/plain.txt") +
                         "\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(box.created, (Tree{{"out", DirMark},
                                 {"out/big.txt", AsString(big)},
                                 {"out/empty.txt", ""},
                                 {"out/noise.bin", AsString(noise)},
                                 {"out/varied.txt", AsString(SampleText(50000, 3))},
                                 {"out/plain.txt", "plain\n"}}));
}

TEST(Compressed, DamagedPackedDataFailsItsChecksumOnly) {
    Sandbox box;
    ArchivePlan plan;
    plan.items.push_back(CompressedFile("a.txt", SampleText(20000, 4)));
    plan.items.push_back(CompressedFile("b.txt", SampleText(3000, 5)));
    BuiltArchive built = BuildArchive(plan);
    built.volumes[0][built.blocks[0].dataStart + built.blocks[0].dataSize / 2] ^= 0x5A;
    box.WriteVolumes(built);
    RunResult r = box.Run({"t", "arc"});
    EXPECT_EQ(r.out, "\n Testing archive arc.vex\n" + Fmt("\n Testing    %-50s", "a.txt") +
                         Fmt("\n %-15s : CRC failed", "a.txt") + Fmt("\n Testing    %-50s", "b.txt") + " Ok" +
                         "\n  Total errors: 1\n");
    EXPECT_EQ(r.exitCode, 3);
}

TEST(Solid, WholeArchive) {
    Sandbox box;
    box.Write(ThreeSolid());
    RunResult r = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(r.out, extractHead + Creating("out") + Extracted("out/one.txt") + Extracted("out/two.txt") +
                         Extracted("out/three.txt") + "\n  All OK\n");
    EXPECT_EQ(box.created, (Tree{{"out", DirMark},
                                 {"out/one.txt", AsString(Part(1))},
                                 {"out/two.txt", AsString(Part(2))},
                                 {"out/three.txt", AsString(Part(3))}}));
}

TEST(Solid, UnselectedFilesAreDecodedAsSkipping) {
    Sandbox box;
    ArchivePlan plan = ThreeSolid();
    plan.items.insert(plan.items.begin() + 1, Directory("dir"));
    box.Write(plan);
    RunResult r = box.Run({"x", "arc", "out/", "three.txt"});
    EXPECT_EQ(r.out, extractHead + Skipped("one.txt") + Fmt("\n Skipping    %-55s Ok", "dir") + Skipped("two.txt") +
                         Creating("out") + Extracted("out/three.txt") + "\n  All OK\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(box.created, (Tree{{"out", DirMark}, {"out/three.txt", AsString(Part(3))}}));

    RunResult t = box.Run({"t", "arc", "two.txt"});
    EXPECT_EQ(t.out, "\n Testing archive arc.vex\n" + Skipped("one.txt") + Fmt("\n Skipping    %-55s Ok", "dir") +
                         Fmt("\n Testing    %-50s", "two.txt") + " Ok" + Skipped("three.txt") + "\n  All OK\n");
}

TEST(Solid, StoredFilesLeaveTheDecoderStateAlone) {
    Sandbox box;
    ArchivePlan plan;
    plan.solid = true;
    plan.items.push_back(StoredFile("s0.bin", RandomBytes(5000, 1)));
    plan.items.push_back(CompressedFile("c1.txt", Part(1)));
    plan.items.push_back(StoredFile("s1.bin", RandomBytes(70000, 2)));  // more than a window of its own
    plan.items.push_back(CompressedFile("c2.txt", Part(2)));
    box.Write(plan);
    RunResult r = box.Run({"x", "arc", "out/", "c2.txt"});
    EXPECT_EQ(r.out, extractHead + Skipped("s0.bin") + Skipped("c1.txt") + Skipped("s1.bin") + Creating("out") +
                         Extracted("out/c2.txt") + "\n  All OK\n");
    EXPECT_EQ(box.created, (Tree{{"out", DirMark}, {"out/c2.txt", AsString(Part(2))}}));
}

// The writer stores what it cannot compress, in the middle of the chain too,
// and the files after it still continue the chain's state.
TEST(Solid, IncompressibleFilesAreStored) {
    for (bool solid : {true, false}) {
        SCOPED_TRACE(solid);
        Sandbox box;
        ArchivePlan plan;
        plan.solid = solid;
        plan.storeIncompressible = true;
        plan.items.push_back(CompressedFile("c1.txt", Part(1)));
        plan.items.push_back(CompressedFile("noise.bin", RandomBytes(30000, 4)));
        plan.items.push_back(CompressedFile("c2.txt", Part(2)));
        const BuiltArchive built = box.Write(plan);
        std::string methods;
        for (const BlockInfo& block : built.blocks)
            methods += static_cast<char>(built.volumes[block.volume][block.start + 25]);
        EXPECT_EQ(methods, "505");
        EXPECT_EQ(built.blocks[1].dataSize, 30000u);
        RunResult r = box.Run({"x", "arc", "out/"});
        EXPECT_EQ(r.out, extractHead + Creating("out") + Extracted("out/c1.txt") + Extracted("out/noise.bin") +
                             Extracted("out/c2.txt") + "\n  All OK\n");
        EXPECT_EQ(box.created, (Tree{{"out", DirMark},
                                     {"out/c1.txt", AsString(Part(1))},
                                     {"out/noise.bin", AsString(RandomBytes(30000, 4))},
                                     {"out/c2.txt", AsString(Part(2))}}));
    }
}

TEST(Solid, UnknownMethodIsDecodedWithoutWriting) {
    Sandbox box;
    ArchivePlan plan = ThreeSolid();
    std::get<FileItem>(plan.items[1]).versionNeeded = 20;
    box.Write(plan);
    RunResult r = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(r.out, extractHead + Creating("out") + Extracted("out/one.txt") + "\n two.txt: unknown method" +
                         Skipped("two.txt") + Extracted("out/three.txt") + "\n  Total errors: 1\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(box.created, (Tree{{"out", DirMark},
                                 {"out/one.txt", AsString(Part(1))},
                                 {"out/three.txt", AsString(Part(3))}}));
}

TEST(Solid, EncryptedFileEndsTheRun) {
    for (bool selected : {true, false}) {
        Sandbox box;
        ArchivePlan plan = ThreeSolid();
        std::get<FileItem>(plan.items[1]).extraFlags = encrypted;
        box.Write(plan);
        RunResult r = selected ? box.Run({"x", "arc", "out/"}) : box.Run({"t", "arc", "three.txt"});
        std::string before = selected ? Creating("out") + Extracted("out/one.txt") : Skipped("one.txt");
        std::string head = selected ? extractHead : "\n Testing archive arc.vex\n";
        EXPECT_EQ(r.out, head + before + "\n two.txt: cannot process encrypted file\n\n") << selected;
        EXPECT_EQ(r.exitCode, 2);
    }
}

TEST(Solid, SkippedConflictAndUncreatableTargetStillDecode) {
    Sandbox box;
    ArchivePlan plan = ThreeSolid();
    std::get<FileItem>(plan.items[1]).name = "sub\\two.txt";
    box.Write(plan);
    fs::create_directory(box.Path("out"));
    WriteText(box.Path("out/one.txt"), "keep\n");
    WriteText(box.Path("out/sub"), "a file, not a directory\n");
    RunResult r = box.Run({"x", "arc", "out/"}, std::string("s\n"));
    EXPECT_EQ(r.out, extractHead +
                         "\n out/one.txt already exists. [R]ename, [O]verwrite, [S]kip, [U]pdate or [C]ancel ? " +
                         Skipped("one.txt") + "\n Cannot create out/sub/two.txt" + Skipped("sub/two.txt") +
                         Extracted("out/three.txt") + "\n  Total errors: 1\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(box.created, (Tree{{"out/three.txt", AsString(Part(3))}}));
}

TEST(Solid, VolumeSetFromTheFirstVolumeOnly) {
    Sandbox box;
    ArchivePlan plan = ThreeSolid();
    plan.maxVolumeSize = 4000;
    BuiltArchive built = box.Write(plan);
    ASSERT_GE(built.volumes.size(), 3u);
    ASSERT_EQ(built.blocks[1].volume, 1u);  // arc.v00 begins with a continued part
    ASSERT_EQ(built.blocks[1].name, built.blocks[0].name);
    RunResult whole = box.Run({"x", "arc", "out/"});
    EXPECT_EQ(whole.exitCode, 0) << whole.out;
    EXPECT_EQ(whole.out.substr(whole.out.size() - 10), "\n  All OK\n");
    EXPECT_EQ(box.created.at("out/three.txt"), AsString(Part(3)));

    RunResult later = box.Run({"t", "arc.v00"});
    EXPECT_EQ(later.out, "\n Testing archive arc.v00\n\nSolid archive: first volume required\n\n");
    EXPECT_EQ(later.exitCode, 2);
}

}  // namespace
