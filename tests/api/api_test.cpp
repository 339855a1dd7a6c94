// SPDX-License-Identifier: MIT
// The library interface as another program sees it: archives made by the
// test writer or taken from the shared fixtures, read from memory and from
// files, entry by entry.
#include "devex/devex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "archive_writer.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = DEVEX_FIXTURES;

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Further volumes from a built set, by the names the reader asks for.
struct VolumeSet {
    BuiltArchive built;
    std::vector<std::string> asked;

    devex::VolumeSource Source() {
        return [this](const std::string& name) -> std::optional<std::span<const uint8_t>> {
            asked.push_back(name);
            for (std::size_t i = 1; i < built.volumes.size(); ++i)
                if (VolumeName("set.vex", i) == name) return std::span<const uint8_t>(built.volumes[i]);
            return std::nullopt;
        };
    }
};

struct Read {
    std::vector<devex::Entry> entries;
    std::vector<devex::Status> verdicts;  // one per entry: Extract's, or ok for a directory
    std::map<std::string, Bytes> data;    // by shown name
    devex::Status end;                    // what the last Next gave
};

// Every entry in order, each one extracted.
Read ReadAll(devex::Archive& archive) {
    Read read;
    std::optional<devex::Entry> entry;
    while ((read.end = archive.Next(entry)) && entry) {
        read.entries.push_back(*entry);
        if (entry->IsDirectory()) {
            read.verdicts.emplace_back();
            continue;
        }
        Bytes& bytes = read.data[entry->name];
        read.verdicts.push_back(archive.Extract([&bytes](const uint8_t* data, std::size_t size) {
            bytes.insert(bytes.end(), data, data + size);
            return true;
        }));
    }
    return read;
}

Read ReadMemory(const Bytes& volume) {
    devex::Archive archive;
    devex::Status opened = archive.OpenMemory(volume);
    EXPECT_TRUE(opened) << opened.message();
    return ReadAll(archive);
}

Bytes Pattern(std::size_t size, uint32_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = uint8_t("abcdefgh  \n"[(seed >> 16) % 11]);
    }
    return bytes;
}

std::string FileName(std::size_t index) {
    std::string name = std::to_string(index);
    name.insert(name.begin(), 'f');
    return name;
}

TEST(ApiEntries, EveryHeaderFieldAsStored) {
    ArchivePlan plan;
    plan.mainHeader.extra = Text("more");  // read past, as the header length says
    FileItem upper = CompressedFile("DOCS/READ.ME", Text("read me, read me, read me"));
    upper.dosDateTime = DosDateTime(2024, 12, 31, 23, 59, 58);
    upper.fileAttributes = 0x21;
    plan.items.push_back(upper);
    plan.items.push_back(Directory("DOCS"));
    FileItem posix = StoredFile("src\\Main.c", Text("int main() {}\n"));
    posix.hostSystem = 3;
    plan.items.push_back(posix);
    FileItem zeroed = StoredFile(std::string("cut\0tail", 8), Text("x"));
    plan.items.push_back(zeroed);
    plan.items.push_back(StoredFile("\x9A" "BER.TXT", Text("u")));  // code page 437
    const BuiltArchive built = BuildArchive(plan);

    devex::Archive archive;
    ASSERT_TRUE(archive.OpenMemory(built.volumes[0]));
    EXPECT_FALSE(archive.IsSolid());
    EXPECT_FALSE(archive.IsMultiVolume());
    Read read = ReadAll(archive);
    ASSERT_TRUE(read.end) << read.end.message();
    ASSERT_EQ(read.entries.size(), 5u);

    const devex::Entry& a = read.entries[0];
    EXPECT_EQ(a.storedName, "DOCS/READ.ME");
    EXPECT_EQ(a.name, "docs/read.me");  // MS-DOS names are shown in lower case
    EXPECT_EQ(a.originalSize, 25u);
    EXPECT_EQ(a.packedSize, built.blocks[0].dataSize);
    EXPECT_EQ(a.dosDateTime, DosDateTime(2024, 12, 31, 23, 59, 58));
    EXPECT_EQ(a.modified.year, 2024);
    EXPECT_EQ(a.modified.month, 12);
    EXPECT_EQ(a.modified.day, 31);
    EXPECT_EQ(a.modified.hour, 23);
    EXPECT_EQ(a.modified.minute, 59);
    EXPECT_EQ(a.modified.second, 58);
    EXPECT_EQ(a.attributes, 0x21u);
    EXPECT_EQ(a.method, '5');
    EXPECT_EQ(a.version, 15);
    EXPECT_EQ(a.flags, devex::kHasDataArea);
    EXPECT_EQ(a.crc32, Crc32(Text("read me, read me, read me")));
    EXPECT_TRUE(a.headerIntact);
    EXPECT_FALSE(a.IsDirectory());

    EXPECT_TRUE(read.entries[1].IsDirectory());
    EXPECT_EQ(read.entries[1].name, "docs");

    const devex::Entry& c = read.entries[2];
    EXPECT_EQ(c.storedName, "src\\Main.c");
    EXPECT_EQ(c.name, "src/Main.c");  // not MS-DOS: the case stays
    EXPECT_EQ(c.hostSystem, 3);
    EXPECT_EQ(c.method, '0');

    EXPECT_EQ(read.entries[3].storedName, std::string("cut\0tail", 8));
    EXPECT_EQ(read.entries[3].name, "cut");
    EXPECT_EQ(read.entries[4].storedName, "\x9A" "BER.TXT");
    EXPECT_EQ(read.entries[4].name, "\xC3\xBC" "ber.txt");  // shown as the console shows it

    EXPECT_EQ(read.data["docs/read.me"], Text("read me, read me, read me"));
    EXPECT_EQ(read.data["src/Main.c"], Text("int main() {}\n"));
    for (const devex::Status& verdict : read.verdicts) EXPECT_TRUE(verdict) << verdict.message();
}

// Solid or not, stored or compressed, and the data to the sink in pieces.
TEST(ApiExtract, GivesTheFilesBytes) {
    for (bool solid : {false, true}) {
        ArchivePlan plan;
        plan.solid = solid;
        std::vector<Bytes> contents = {Pattern(70000, 1), Pattern(3, 2), Bytes{}, Pattern(20000, 1), Pattern(999, 4)};
        for (std::size_t i = 0; i < contents.size(); ++i) {
            const std::string name = FileName(i);
            plan.items.push_back(i == 2 || i == 4 ? StoredFile(name, contents[i]) : CompressedFile(name, contents[i]));
        }
        Read read = ReadMemory(BuildArchive(plan).volumes[0]);
        ASSERT_TRUE(read.end) << read.end.message();
        ASSERT_EQ(read.entries.size(), contents.size());
        for (std::size_t i = 0; i < contents.size(); ++i) {
            EXPECT_TRUE(read.verdicts[i]) << read.verdicts[i].message();
            EXPECT_EQ(read.data[FileName(i)], contents[i]) << "solid " << solid << " file " << i;
        }
    }
}

// The files the fixtures' independent encoder made, from their files with the
// volumes beside them, and as the command extracts them.
TEST(ApiExtract, FixtureArchivesFromFiles) {
    for (const auto& fixture : fs::directory_iterator(kFixtures)) {
        if (!fs::exists(fixture.path() / "arc.vex")) continue;
        devex::Archive archive;
        ASSERT_TRUE(archive.OpenFile((fixture.path() / "arc.vex").string()));
        Read read = ReadAll(archive);
        ASSERT_TRUE(read.end) << fixture.path() << ": " << read.end.message();
        std::size_t files = 0;
        for (const auto& expected : fs::recursive_directory_iterator(fixture.path() / "expected")) {
            if (!expected.is_regular_file()) continue;
            ++files;
            std::string name = fs::relative(expected.path(), fixture.path() / "expected").generic_string();
            ASSERT_TRUE(read.data.count(name)) << fixture.path() << ": " << name;
            EXPECT_EQ(read.data[name], ReadFile(expected.path())) << fixture.path() << ": " << name;
        }
        EXPECT_EQ(read.data.size(), files) << fixture.path();
        for (const devex::Status& verdict : read.verdicts) EXPECT_TRUE(verdict) << verdict.message();
    }
}

// A file across three volumes, the volumes asked for by name.
TEST(ApiVolumes, FromMemoryThroughTheCallback) {
    ArchivePlan plan;
    const Bytes big = Pattern(30000, 9);
    plan.items.push_back(StoredFile("one.txt", Text("first")));
    FileItem split = CompressedFile("split.bin", big);
    split.parts = {500, 700};
    plan.items.push_back(split);
    plan.items.push_back(StoredFile("last.txt", Text("last")));
    VolumeSet set{BuildArchive(plan), {}};
    ASSERT_EQ(set.built.volumes.size(), 3u);

    devex::Archive archive;
    ASSERT_TRUE(archive.OpenMemory(set.built.volumes[0], "set.vex", set.Source()));
    EXPECT_TRUE(archive.IsMultiVolume());
    Read read = ReadAll(archive);
    ASSERT_TRUE(read.end) << read.end.message();
    EXPECT_EQ(set.asked, (std::vector<std::string>{"set.v00", "set.v01"}));
    EXPECT_EQ(archive.VolumeName(), "set.v01");
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_TRUE(read.entries[1].ContinuesInNext());
    EXPECT_EQ(read.data["split.bin"], big);
    EXPECT_EQ(read.data["last.txt"], Text("last"));
    for (const devex::Status& verdict : read.verdicts) EXPECT_TRUE(verdict) << verdict.message();

    // Passing the split file over still reaches the file after it; its
    // continued parts are not entries.
    set.asked.clear();
    devex::Archive listing;
    ASSERT_TRUE(listing.OpenMemory(set.built.volumes[0], "set.vex", set.Source()));
    std::vector<std::string> names;
    std::optional<devex::Entry> entry;
    devex::Status status;
    while ((status = listing.Next(entry)) && entry) names.push_back(entry->name);
    EXPECT_TRUE(status) << status.message();
    EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "split.bin", "last.txt"}));
    EXPECT_EQ(set.asked, (std::vector<std::string>{"set.v00", "set.v01"}));

    // A volume that is not supplied ends the read with an error, passing over
    // or extracting alike.
    for (bool extract : {false, true}) {
        set.built.volumes.pop_back();
        devex::Archive missing;
        ASSERT_TRUE(missing.OpenMemory(set.built.volumes[0], "set.vex", set.Source()));
        std::optional<devex::Entry> e;
        devex::Status s;
        while ((s = missing.Next(e)) && e) {
            if (extract) s = missing.Test();
            if (!s) break;
        }
        EXPECT_EQ(s.code(), devex::ErrorCode::missingVolume) << s.message();
        EXPECT_EQ(s.message(), "Volume set.v01 is missing");
        // The archive stays at its error.
        EXPECT_EQ(missing.Next(e).code(), devex::ErrorCode::missingVolume);
        EXPECT_FALSE(e);
        set.built = BuildArchive(plan);
    }

    // A supplied volume that is not an archive is a broken one; a first
    // volume from a file takes the rest from the callback as well.
    const fs::path first = fs::temp_directory_path() / ("devex-api-" + std::to_string(::getpid()) + ".vex");
    ASSERT_TRUE(WriteFileBytes(first.string(), set.built.volumes[0]));
    set.built.volumes[2] = Text("not a volume at all");
    set.asked.clear();
    devex::Archive fromFile;
    ASSERT_TRUE(fromFile.OpenFile(first.string(), [&set](const std::string& name) {
        return set.Source()("set" + name.substr(name.rfind('.')));
    }));
    Read broken = ReadAll(fromFile);
    fs::remove(first);
    EXPECT_EQ(set.asked, (std::vector<std::string>{"set.v00", "set.v01"}));
    EXPECT_EQ(broken.end.code(), devex::ErrorCode::brokenArchive) << broken.end.message();
    ASSERT_EQ(broken.verdicts.size(), 2u);  // the split file ends the read
    EXPECT_TRUE(broken.verdicts[0]);
    EXPECT_EQ(broken.verdicts[1].code(), devex::ErrorCode::brokenArchive);
    EXPECT_EQ(broken.data["one.txt"], Text("first"));
}

// What cannot be read is an error value with a message; the entries after a
// bad one are still read where the archive allows it.
TEST(ApiErrors, EachFaultItsValue) {
    devex::Archive none;
    devex::Status status = none.OpenFile("/nonexistent/none.vex");
    EXPECT_EQ(status.code(), devex::ErrorCode::openFailed);
    EXPECT_FALSE(status.message().empty());
    std::optional<devex::Entry> entry;
    EXPECT_EQ(none.Next(entry).code(), devex::ErrorCode::noEntry);

    const Bytes garbage = Text("this is not an archive at all");
    devex::Archive bad;
    EXPECT_EQ(bad.OpenMemory(garbage, "bad.vex").code(), devex::ErrorCode::notAnArchive);

    ArchivePlan plan;
    FileItem damaged = CompressedFile("damaged", Pattern(5000, 3));
    damaged.fileChecksum = 0x12345678;
    plan.items.push_back(damaged);
    FileItem locked = StoredFile("locked", Text("secret"));
    locked.extraFlags = encrypted;
    plan.items.push_back(locked);
    FileItem newer = StoredFile("newer", Text("later method"));
    newer.versionNeeded = 20;
    plan.items.push_back(newer);
    plan.items.push_back(Directory("dir"));
    FileItem badHeader = StoredFile("badheader", Text("fine data"));
    badHeader.wrongHeaderChecksum = true;
    plan.items.push_back(badHeader);
    plan.items.push_back(StoredFile("good", Text("good")));
    Read read = ReadMemory(BuildArchive(plan).volumes[0]);
    ASSERT_TRUE(read.end) << read.end.message();
    ASSERT_EQ(read.entries.size(), 6u);
    EXPECT_EQ(read.verdicts[0].code(), devex::ErrorCode::checksumFailed);
    EXPECT_EQ(read.verdicts[0].message(), "damaged: CRC failed");
    EXPECT_EQ(read.verdicts[1].code(), devex::ErrorCode::encrypted);
    EXPECT_EQ(read.verdicts[2].code(), devex::ErrorCode::unknownMethod);
    EXPECT_TRUE(read.verdicts[3]);  // a directory is not extracted
    EXPECT_FALSE(read.entries[4].headerIntact);
    EXPECT_TRUE(read.entries[5].headerIntact);
    EXPECT_EQ(read.data["badheader"], Text("fine data"));
    EXPECT_EQ(read.data["good"], Text("good"));
    EXPECT_TRUE(read.verdicts[5]);

    // A header that cannot be right ends the archive there.
    Bytes truncated = BuildArchive(plan).volumes[0];
    TruncateAt(truncated, 20 + 3);
    devex::Archive cut;
    ASSERT_TRUE(cut.OpenMemory(truncated));
    EXPECT_EQ(cut.Next(entry).code(), devex::ErrorCode::brokenArchive);
}

// A decoded byte count other than the header's original size fails like a
// wrong checksum: four GiB claimed with no data and the checksum of no data
// must not pass.
TEST(ApiErrors, ADecodedCountOtherThanTheOriginalSizeFails) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        ArchivePlan plan;
        FileItem empty = compressed ? CompressedFile("huge.bin", {}) : StoredFile("huge.bin", {});
        empty.originalSize = compressed ? 100000u : 0xFFFFFFFFu;
        empty.fileChecksum = 0;
        plan.items.push_back(empty);
        FileItem longer = StoredFile("long.txt", Text("long"));
        longer.originalSize = 400;
        plan.items.push_back(longer);
        plan.items.push_back(StoredFile("good.txt", Text("good")));
        Read read = ReadMemory(BuildArchive(plan).volumes[0]);
        ASSERT_TRUE(read.end) << read.end.message();
        ASSERT_EQ(read.verdicts.size(), 3u);
        EXPECT_EQ(read.verdicts[0].code(), devex::ErrorCode::checksumFailed);
        EXPECT_EQ(read.verdicts[0].message(), "huge.bin: CRC failed");
        EXPECT_EQ(read.verdicts[1].code(), devex::ErrorCode::checksumFailed);
        EXPECT_TRUE(read.verdicts[2]) << read.verdicts[2].message();
        EXPECT_EQ(read.data["good.txt"], Text("good"));
    }
}

// A file that claims to continue where the next volume begins a file of its
// own: the split file fails, the file found there is the next entry.
TEST(ApiVolumes, ANextVolumeThatDoesNotContinueTheFile) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        ArchivePlan plan;
        FileItem big = compressed ? CompressedFile("big.bin", Pattern(5000, 2)) : StoredFile("big.bin", Pattern(3000, 4));
        big.extraFlags = continuedInNext;
        plan.items.push_back(big);
        plan.items.push_back(VolumeBreak{});
        plan.items.push_back(StoredFile("other.txt", Text("other")));
        plan.items.push_back(StoredFile("last.txt", Text("last")));
        VolumeSet set{BuildArchive(plan), {}};
        ASSERT_EQ(set.built.volumes.size(), 2u);
        devex::Archive archive;
        ASSERT_TRUE(archive.OpenMemory(set.built.volumes[0], "set.vex", set.Source()));
        Read read = ReadAll(archive);
        ASSERT_TRUE(read.end) << read.end.message();
        ASSERT_EQ(read.entries.size(), 3u);
        EXPECT_EQ(read.verdicts[0].code(), devex::ErrorCode::checksumFailed);
        EXPECT_EQ(read.entries[1].name, "other.txt");
        EXPECT_TRUE(read.verdicts[1]) << read.verdicts[1].message();
        EXPECT_EQ(read.data["other.txt"], Text("other"));
        EXPECT_TRUE(read.verdicts[2]) << read.verdicts[2].message();
        EXPECT_EQ(read.data["last.txt"], Text("last"));
    }
}

// The continued-in-next flag outside a volume set is damage: no volume is
// asked for, and the file after it is read.
TEST(ApiVolumes, ContinuedInNextOutsideAVolumeSet) {
    ArchivePlan plan;
    FileItem flagged = StoredFile("empty", {});
    flagged.extraFlags = continuedInNext;
    plan.items.push_back(flagged);
    plan.items.push_back(StoredFile("intact.txt", Text("intact")));
    Read read = ReadMemory(BuildArchive(plan).volumes[0]);
    ASSERT_TRUE(read.end) << read.end.message();
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.verdicts[0].code(), devex::ErrorCode::checksumFailed);
    EXPECT_TRUE(read.verdicts[1]) << read.verdicts[1].message();
    EXPECT_EQ(read.data["intact.txt"], Text("intact"));
}

// The calls that need a current entry, and the decoder's chain in a solid
// archive.
TEST(ApiErrors, OrderOfCalls) {
    ArchivePlan plan;
    plan.solid = true;
    plan.items.push_back(CompressedFile("a", Pattern(4000, 5)));
    plan.items.push_back(CompressedFile("b", Pattern(4000, 5)));
    plan.items.push_back(StoredFile("c", Text("stored")));
    const Bytes volume = BuildArchive(plan).volumes[0];

    devex::Archive archive;
    ASSERT_TRUE(archive.OpenMemory(volume));
    EXPECT_TRUE(archive.IsSolid());
    EXPECT_EQ(archive.Test().code(), devex::ErrorCode::noEntry);  // before the first Next
    std::optional<devex::Entry> entry;
    ASSERT_TRUE(archive.Next(entry));
    ASSERT_TRUE(entry);
    ASSERT_TRUE(archive.Next(entry));  // "a" passed over undecoded: decoded first, into nothing
    EXPECT_TRUE(archive.Test());
    ASSERT_TRUE(archive.Next(entry));
    EXPECT_TRUE(archive.Test());  // a stored file needs no chain
    EXPECT_EQ(archive.Test().code(), devex::ErrorCode::noEntry);  // its data was read already
    ASSERT_TRUE(archive.Next(entry));
    EXPECT_FALSE(entry);

    // A sink that refuses: the next file of a plain archive is still read.
    plan.solid = false;
    devex::Archive refused;
    const Bytes plain = BuildArchive(plan).volumes[0];
    ASSERT_TRUE(refused.OpenMemory(plain));
    ASSERT_TRUE(refused.Next(entry));
    devex::Status status = refused.Extract([](const uint8_t*, std::size_t) { return false; });
    EXPECT_EQ(status.code(), devex::ErrorCode::sinkFailed);
    ASSERT_TRUE(refused.Next(entry));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "b");
    EXPECT_TRUE(refused.Test());

    // A sink that throws: the exception is the caller's, the archive ends.
    devex::Archive thrown;
    ASSERT_TRUE(thrown.OpenMemory(plain));
    ASSERT_TRUE(thrown.Next(entry));
    EXPECT_THROW(thrown.Extract([](const uint8_t*, std::size_t) -> bool { throw std::runtime_error("full"); }),
                 std::runtime_error);
    EXPECT_EQ(thrown.Next(entry).code(), devex::ErrorCode::sinkFailed);
}

// Two archives read at once on two threads share nothing: each gives what it
// gives alone (run under ThreadSanitizer too).
TEST(ApiThreads, TwoArchivesAtOnce) {
    const fs::path first = kFixtures / "solid_chaos" / "arc.vex";
    const Bytes second = ReadFile(kFixtures / "far_chaos" / "arc.vex");
    auto readFirst = [&] {
        devex::Archive archive;
        EXPECT_TRUE(archive.OpenFile(first.string()));
        return ReadAll(archive);
    };
    auto readSecond = [&] { return ReadMemory(second); };
    const Read aloneFirst = readFirst();
    const Read aloneSecond = readSecond();
    ASSERT_FALSE(aloneFirst.data.empty());
    ASSERT_FALSE(aloneSecond.data.empty());

    constexpr int kRounds = 4;
    std::vector<Read> together[2];
    std::thread one([&] {
        for (int i = 0; i < kRounds; ++i) together[0].push_back(readFirst());
    });
    std::thread two([&] {
        for (int i = 0; i < kRounds; ++i) together[1].push_back(readSecond());
    });
    one.join();
    two.join();
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(together[0][i].data, aloneFirst.data) << "round " << i;
        EXPECT_EQ(together[1][i].data, aloneSecond.data) << "round " << i;
        EXPECT_EQ(together[0][i].entries.size(), aloneFirst.entries.size());
        EXPECT_EQ(together[1][i].entries.size(), aloneSecond.entries.size());
    }
}

}  // namespace
