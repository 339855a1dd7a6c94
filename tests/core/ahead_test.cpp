// SPDX-License-Identifier: MIT
// Decoding ahead hands the run's thread every file it was given, also after
// its scan has reached the end of the volume (a small archive is scanned
// whole at once): the results are the files' own checksums and counts. The
// reader of a volume file, handed the headers the scan read, reads the same
// headers as without work ahead.
#include "driver/ahead.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>


#include "archive/archive.h"
#include "base/platform.h"
#include "unpack/decode.h"

// Made by the test archive writer (ahead_volume.cpp): 600 files and a
// directory, then a block of another kind.
std::vector<uint8_t> ManyFilesVolume();

namespace {

void Drop(const char*, std::size_t) {}
int NoInput() { return -1; }
void NoBehaviour(ExitBehaviour) {}
void NoWarning(const char*) {}
ConflictReply NoConflict(const ConflictQuestion&) { return {}; }
const Platform silent{.writeConsole = Drop, .readConsoleChar = NoInput, .setExitBehaviour = NoBehaviour,
                      .showWarning = NoWarning, .askConflict = NoConflict};

TEST(DecodeAhead, EveryFileComesFromTheWorkersAfterTheScanEnded) {
    // A fixture of many short files, not solid.
    std::ifstream in(std::string(DEVEX_FIXTURES) + "/short_files_chaos/arc.vex", std::ios::binary);
    const std::vector<uint8_t> volume{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(volume.empty());
    ArchiveReader archive;
    archive.platform = &silent;
    archive.volumeName = "memory.vex";
    archive.openVolume = [](const std::string&) { return std::unique_ptr<ArchiveStream>(); };
    archive.archiveStream = MemoryArchiveStream(volume);
    ASSERT_EQ(ReadArchiveStart(archive), 1);
    WorkArea* own = AllocateWorkArea();
    ASSERT_NE(own, nullptr);
    BuildLookupTables(own);
    {
        DecodeAhead ahead;
        ASSERT_TRUE(ahead.Start(archive, 4, {"*.*"}, false));
        int taken = 0;
        for (int i = 0;; ++i) {
            ahead.ScanAhead(archive);
            if (ReadNextFileHeader(archive) == 0) break;
            if (IsDirectoryEntry(archive.fileHeader) || !(archive.fileHeader.blockFlags & hasDataArea)) {
                SeekArchive(archive, archive.nextBlockPos);
                continue;
            }
            std::optional<AheadResult> result = ahead.Take(archive, own);
            ASSERT_TRUE(result.has_value()) << "file " << i << " was not decoded ahead";
            EXPECT_FALSE(result->failed);
            EXPECT_EQ(result->plainCount, archive.fileHeader.originalSize);
            EXPECT_EQ(~result->dataChecksum, archive.fileHeader.fileChecksum);
            taken += 1;
            SeekArchive(archive, archive.nextBlockPos);
        }
        EXPECT_GE(taken, 3);
    }
    ReleaseWorkArea(own);
}

// What the reader made of one header.
struct HeaderSeen {
    std::string name, storedName;
    uint16_t headerLength, nameLength, blockFlags;
    uint32_t compressedSize, originalSize, fileChecksum;
    int64_t nextBlockPos;
    bool intact;
    bool operator==(const HeaderSeen&) const = default;
};

HeaderSeen Seen(const ArchiveReader& archive) {
    const FileEntryHeader& h = archive.fileHeader;
    return {archive.fileName, archive.storedName, h.headerLength, h.nameLength, h.blockFlags,
            h.compressedSize, h.originalSize, h.fileChecksum, archive.nextBlockPos, archive.headerIntact};
}

void OpenVolume(ArchiveReader& archive, const std::string& path) {
    archive.platform = &silent;
    archive.volumeName = path;
    archive.openVolume = [](const std::string&) { return std::unique_ptr<ArchiveStream>(); };
    archive.archiveStream = OpenArchiveFile(path);
    ASSERT_TRUE(archive.archiveStream);
    ASSERT_EQ(ReadArchiveStart(archive), 1);
}

TEST(DecodeAhead, AReaderOfAFileSeesTheSameHeadersAndEveryFile) {
    const std::vector<uint8_t> volume = ManyFilesVolume();
    const std::string path =
        (std::filesystem::temp_directory_path() / ("devex-ahead-" + std::to_string(getpid()) + ".vex")).string();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(volume.data()), std::streamsize(volume.size()));
        ASSERT_TRUE(out.good());
    }

    std::vector<HeaderSeen> alone;
    {
        ArchiveReader archive;
        OpenVolume(archive, path);
        while (ReadNextFileHeader(archive) != 0) {
            alone.push_back(Seen(archive));
            SeekArchive(archive, archive.nextBlockPos);
        }
        CloseArchive(archive);
    }
    ASSERT_EQ(alone.size(), 601u);

    WorkArea* own = AllocateWorkArea();
    ASSERT_NE(own, nullptr);
    BuildLookupTables(own);
    // Rounds with and without the waiting callback: a wake-up lost on either
    // path hangs the round.
    for (int round = 0; round < 6; ++round) {
        ArchiveReader archive;
        OpenVolume(archive, path);
        DecodeAhead ahead;
        if (round % 2) ahead.WhileWaiting([](int64_t) {});
        ASSERT_TRUE(ahead.Start(archive, 2 + round, {"*.*"}, false));
        std::size_t i = 0;
        for (;; ++i) {
            ahead.ScanAhead(archive);
            if (ReadNextFileHeader(archive) == 0) break;
            ASSERT_LT(i, alone.size());
            ASSERT_EQ(Seen(archive), alone[i]) << "header " << i << " of round " << round;
            if (!IsDirectoryEntry(archive.fileHeader) && (archive.fileHeader.blockFlags & hasDataArea)) {
                std::optional<AheadResult> result = ahead.Take(archive, own);
                ASSERT_TRUE(result.has_value()) << "file " << i << " was not decoded ahead";
                EXPECT_FALSE(result->failed);
                EXPECT_EQ(result->plainCount, archive.fileHeader.originalSize) << i;
                EXPECT_EQ(~result->dataChecksum, archive.fileHeader.fileChecksum) << i;
            }
            SeekArchive(archive, archive.nextBlockPos);
        }
        EXPECT_EQ(i, alone.size()) << "round " << round;
        ahead.Stop();
        CloseArchive(archive);
    }
    ReleaseWorkArea(own);
    std::filesystem::remove(path);
}

}  // namespace
