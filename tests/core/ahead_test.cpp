// SPDX-License-Identifier: MIT
// Decoding ahead hands the run's thread every file it was given, also after
// its scan has reached the end of the volume (a small archive is scanned
// whole at once): the results are the files' own checksums and counts.
#include "driver/ahead.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "archive/archive.h"
#include "base/platform.h"
#include "unpack/decode.h"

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

}  // namespace
