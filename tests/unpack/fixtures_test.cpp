// SPDX-License-Identifier: MIT
// Archives made by an independent encoder: every file must decode to the expected bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "support.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Le(const std::vector<uint8_t>& b, size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
    return v;
}

struct Entry {
    std::string name;
    bool stored = false;
    bool directory = false;
    uint32_t originalSize = 0;
    std::vector<uint8_t> data;
};

struct Archive {
    bool solid = false;
    std::vector<Entry> entries;
};

// Volumes in order: name.vex, name.v00, name.v01, ...; a part continued from
// the previous volume adds its data to the file begun there.
Archive ReadArchive(const fs::path& first) {
    Archive archive;
    std::vector<fs::path> volumes{first};
    for (int i = 0;; ++i) {
        fs::path next = first;
        next.replace_extension(".v" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        if (!fs::exists(next)) break;
        volumes.push_back(next);
    }
    for (const fs::path& volume : volumes) {
        const std::vector<uint8_t> b = ReadWhole(volume);
        const uint8_t marker[7] = {0x56, 0x65, 0x78, 0x21, 0x1A, 0x07, 0x00};
        EXPECT_TRUE(b.size() >= 20 && std::equal(marker, marker + 7, b.begin())) << volume;
        archive.solid = (Le(b, 7 + 3, 2) & 0x0008) != 0;
        size_t pos = 7 + Le(b, 7 + 5, 2);
        while (pos + 7 <= b.size()) {
            const uint32_t type = b[pos + 2];
            const uint32_t flags = Le(b, pos + 3, 2);
            const uint32_t headerLength = Le(b, pos + 5, 2);
            const uint32_t dataSize = (flags & 0x8000) ? Le(b, pos + 7, 4) : 0;
            if (type == 0x74) {
                const uint32_t nameLength = Le(b, pos + 26, 2);
                std::string name(b.begin() + static_cast<long>(pos + 32),
                                 b.begin() + static_cast<long>(pos + 32 + nameLength));
                for (char& c : name) {
                    if (c == '\\') c = '/';
                    if (b[pos + 15] == 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                }
                const auto dataBegin = b.begin() + static_cast<long>(pos + headerLength);
                if ((flags & 0x0001) && !archive.entries.empty()) {
                    archive.entries.back().data.insert(archive.entries.back().data.end(), dataBegin,
                                                       dataBegin + dataSize);
                } else {
                    Entry entry;
                    entry.name = name;
                    entry.stored = b[pos + 25] == '0';
                    entry.directory = (Le(b, pos + 28, 4) & 0x10) != 0;
                    entry.originalSize = Le(b, pos + 11, 4);
                    entry.data.assign(dataBegin, dataBegin + dataSize);
                    archive.entries.push_back(std::move(entry));
                }
            }
            pos += headerLength + dataSize;
        }
    }
    return archive;
}

class FixtureTest : public testing::TestWithParam<std::string> {};

TEST_P(FixtureTest, EveryFileDecodesToTheExpectedBytes) {
    const fs::path dir = fs::path(DEVEX_UNPACK_FIXTURES) / GetParam();
    const Archive archive = ReadArchive(dir / "arc.vex");
    ASSERT_FALSE(archive.entries.empty());
    WorkAreaHolder holder;
    bool decodedBefore = false;
    int files = 0;
    for (const Entry& entry : archive.entries) {
        if (entry.directory) continue;
        SCOPED_TRACE(entry.name);
        const std::vector<uint8_t> expected = ReadWhole(dir / "expected" / entry.name);
        ASSERT_EQ(expected.size(), entry.originalSize);
        ++files;
        if (entry.stored) {
            EXPECT_EQ(entry.data, expected);
            continue;
        }
        MemoryStream stream;
        stream.packed = entry.data;
        const int continueSolid = archive.solid && decodedBefore ? 1 : 0;
        ASSERT_EQ(DecodeFile(holder.work, StreamOf(stream), continueSolid, entry.originalSize), 0);
        decodedBefore = true;
        EXPECT_EQ(stream.plain.size(), expected.size());
        EXPECT_TRUE(stream.plain == expected);
    }
    EXPECT_GT(files, 0);
}

// Cut packed data: decoding ends with 0 and the output is wrong or short.
TEST(FixtureDamage, TruncatedDataEndsWithZero) {
    const fs::path dir = fs::path(DEVEX_UNPACK_FIXTURES) / "text_chaos";
    const Archive archive = ReadArchive(dir / "arc.vex");
    ASSERT_EQ(archive.entries.size(), 1u);
    const Entry& entry = archive.entries[0];
    const std::vector<uint8_t> expected = ReadWhole(dir / "expected" / entry.name);
    WorkAreaHolder holder;
    for (size_t keep : {entry.data.size() / 2, entry.data.size() - 50, size_t{3}}) {
        MemoryStream stream;
        stream.packed.assign(entry.data.begin(), entry.data.begin() + static_cast<long>(keep));
        EXPECT_EQ(DecodeFile(holder.work, StreamOf(stream), 0, int64_t{1} << 40), 0);
        EXPECT_LE(stream.plain.size(), 266 * (8 * keep + 64));
        EXPECT_FALSE(stream.plain == expected);
        // What was decoded before the cut is right.
        const size_t good = std::min(stream.plain.size(), expected.size()) / 2;
        EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<long>(good / 2), stream.plain.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest,
                         testing::Values("far_chaos", "mv_split3_chaos", "short_files_chaos", "solid_chaos",
                                         "solid_stored_mix_chaos", "text_chaos", "window_exact_chaos",
                                         "zeros_chaos"),
                         [](const testing::TestParamInfo<std::string>& param) { return param.param; });

}  // namespace
