// SPDX-License-Identifier: MIT
// The library interface's newer calls through the public header only: pull
// reads, sources of every kind, solid entries out of order, cancel and
// progress, and ExtractTo over hostile trees.
#include "devex/devex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archive_writer.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = DEVEX_FIXTURES;

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
    Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

Bytes Pattern(std::size_t size, uint32_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = uint8_t("abcdefgh  \n"[(seed >> 16) % 11]);
    }
    return bytes;
}

// A directory of its own for one test, removed with everything in it.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "devex-api-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Every file entry's data through the sink, by shown name.
std::map<std::string, Bytes> SinkRead(devex::Archive& archive) {
    std::map<std::string, Bytes> data;
    std::optional<devex::Entry> entry;
    devex::Status status;
    while ((status = archive.Next(entry)) && entry) {
        if (entry->IsDirectory()) continue;
        Bytes& bytes = data[entry->name];
        devex::Status verdict = archive.Extract([&bytes](const uint8_t* piece, std::size_t size) {
            bytes.insert(bytes.end(), piece, piece + size);
            return true;
        });
        EXPECT_TRUE(verdict) << verdict.message();
    }
    EXPECT_TRUE(status) << status.message();
    return data;
}

// One entry pulled through a reader in pieces of `piece` bytes.
Bytes PullEntry(devex::Archive& archive, std::size_t piece, devex::Status& verdict) {
    devex::EntryReader reader;
    Bytes data;
    verdict = archive.OpenEntry(reader);
    if (!verdict) return data;
    std::vector<uint8_t> buffer(piece);
    for (;;) {
        devex::EntryReader::Result got = reader.Read(buffer);
        data.insert(data.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(got.count));
        if (got.end || !got.status) {
            verdict = got.status;
            break;
        }
        EXPECT_GT(got.count, 0u);
    }
    return data;
}

std::map<std::string, Bytes> PullRead(devex::Archive& archive, std::size_t piece) {
    std::map<std::string, Bytes> data;
    std::optional<devex::Entry> entry;
    devex::Status status;
    while ((status = archive.Next(entry)) && entry) {
        if (entry->IsDirectory()) continue;
        devex::Status verdict;
        data[entry->name] = PullEntry(archive, piece, verdict);
        EXPECT_TRUE(verdict) << entry->name << ": " << verdict.message();
    }
    EXPECT_TRUE(status) << status.message();
    return data;
}

std::vector<fs::path> FixtureArchives() {
    std::vector<fs::path> archives;
    for (const auto& fixture : fs::directory_iterator(kFixtures))
        if (fs::exists(fixture.path() / "arc.vex")) archives.push_back(fixture.path() / "arc.vex");
    return archives;
}

// ---- Pull reads -------------------------------------------------------------

TEST(ApiPull, PiecesOfEverySizeEqualTheSink) {
    ArchivePlan plan;
    plan.items.push_back(CompressedFile("big", Pattern(3u << 20, 7)));  // more than the reader holds ahead
    plan.items.push_back(StoredFile("stored", Pattern(300000, 8)));
    plan.items.push_back(StoredFile("empty", Bytes{}));
    plan.items.push_back(CompressedFile("small", Pattern(10, 9)));
    const Bytes volume = BuildArchive(plan).volumes[0];
    std::vector<fs::path> archives = FixtureArchives();
    ASSERT_FALSE(archives.empty());
    for (std::size_t piece : {std::size_t(1) << 20, std::size_t(65536), std::size_t(4093), std::size_t(1)}) {
        for (const fs::path& path : archives) {
            if (piece == 1 && fs::file_size(path) > (1u << 20)) continue;
            devex::Archive bySink, byPull;
            ASSERT_TRUE(bySink.Open(devex::Source::Path(path)));
            ASSERT_TRUE(byPull.Open(devex::Source::Path(path)));
            EXPECT_EQ(PullRead(byPull, piece), SinkRead(bySink)) << path << " in pieces of " << piece;
        }
        if (piece == 1) continue;
        devex::Archive bySink, byPull;
        ASSERT_TRUE(bySink.OpenMemory(volume));
        ASSERT_TRUE(byPull.OpenMemory(volume));
        EXPECT_EQ(PullRead(byPull, piece), SinkRead(bySink)) << "in pieces of " << piece;
    }
}

// While a reader is open the archive is its; a reader closed early leaves
// the archive readable at the next entry; a damaged entry ends with its
// verdict after its bytes.
TEST(ApiPull, OrderOfCallsAndVerdicts) {
    ArchivePlan plan;
    plan.items.push_back(CompressedFile("a", Pattern(2u << 20, 1)));
    FileItem damaged = CompressedFile("b", Pattern(5000, 2));
    damaged.fileChecksum = 0x12345678;
    plan.items.push_back(damaged);
    plan.items.push_back(Directory("d"));
    plan.items.push_back(StoredFile("c", Text("last")));
    const Bytes volume = BuildArchive(plan).volumes[0];

    devex::Archive archive;
    ASSERT_TRUE(archive.OpenMemory(volume));
    std::optional<devex::Entry> entry;
    ASSERT_TRUE(archive.Next(entry));
    {
        devex::EntryReader reader;
        EXPECT_FALSE(reader.IsOpen());
        ASSERT_TRUE(archive.OpenEntry(reader));
        EXPECT_TRUE(reader.IsOpen());
        std::vector<uint8_t> buffer(1000);
        devex::EntryReader::Result got = reader.Read(buffer);
        EXPECT_EQ(got.count, buffer.size());
        EXPECT_FALSE(got.end);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), Pattern(2u << 20, 1).begin()));
        EXPECT_EQ(archive.Next(entry).code(), devex::ErrorCode::busy);
        EXPECT_EQ(archive.Test().code(), devex::ErrorCode::busy);
        devex::EntryReader second;
        EXPECT_EQ(archive.OpenEntry(second).code(), devex::ErrorCode::busy);
    }  // closed two megabytes early
    ASSERT_TRUE(archive.Next(entry));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "b");
    devex::Status verdict;
    EXPECT_EQ(PullEntry(archive, 4096, verdict), Pattern(5000, 2));
    EXPECT_EQ(verdict.code(), devex::ErrorCode::checksumFailed);
    ASSERT_TRUE(archive.Next(entry));
    devex::EntryReader onDirectory;
    EXPECT_EQ(archive.OpenEntry(onDirectory).code(), devex::ErrorCode::notAFile);
    ASSERT_TRUE(archive.Next(entry));
    EXPECT_EQ(PullEntry(archive, 2, verdict), Text("last"));
    EXPECT_TRUE(verdict) << verdict.message();
    devex::EntryReader afterData;
    EXPECT_EQ(archive.OpenEntry(afterData).code(), devex::ErrorCode::noEntry);

    // A reader outliving its archive, and an archive closed under a reader.
    devex::EntryReader outliving;
    {
        devex::Archive shortLived;
        ASSERT_TRUE(shortLived.OpenMemory(volume));
        ASSERT_TRUE(shortLived.Next(entry));
        ASSERT_TRUE(shortLived.OpenEntry(outliving));
    }
    EXPECT_FALSE(outliving.IsOpen());
    std::vector<uint8_t> buffer(10);
    devex::EntryReader::Result got = outliving.Read(buffer);
    EXPECT_TRUE(got.end || !got.status);
}

// ---- Sources ----------------------------------------------------------------

// The volume at `path` as a source of `kind`; `held` keeps the bytes of the
// memory and callback sources.
devex::Source MakeSource(const std::string& kind, const fs::path& path, std::deque<Bytes>& held) {
    if (kind == "path") return devex::Source::Path(path);
    if (kind == "descriptor") {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        devex::Source source = devex::Source::Descriptor(fd);
        ::close(fd);  // the source holds its own
        return source;
    }
    held.push_back(ReadFile(path));
    const Bytes& bytes = held.back();
    if (kind == "memory") return devex::Source::Memory(bytes);
    auto position = std::make_shared<std::size_t>(0);
    return devex::Source::Callbacks(
        [&bytes, position](std::span<uint8_t> buffer) -> int64_t {
            // Short reads on purpose: the archive asks again.
            std::size_t n = std::min({buffer.size(), bytes.size() - std::min(*position, bytes.size()), std::size_t(777)});
            std::copy_n(bytes.begin() + std::ptrdiff_t(*position), n, buffer.begin());
            *position += n;
            return int64_t(n);
        },
        [position](uint64_t offset) {
            *position = std::size_t(offset);
            return true;
        });
}

TEST(ApiSources, EveryKindReadsTheFixtures) {
    for (const fs::path& first : FixtureArchives()) {
        devex::Archive reference;
        ASSERT_TRUE(reference.OpenFile(first.string()));
        const std::map<std::string, Bytes> expected = SinkRead(reference);
        for (std::string kind : {"path", "descriptor", "memory", "callbacks"}) {
            std::deque<Bytes> held;
            std::vector<std::string> asked;
            devex::Archive archive;
            devex::Status opened = archive.Open(MakeSource(kind, first, held), [&](const std::string& name) {
                asked.push_back(name);
                // The name follows from the first's: "arc.vex" for a path, "memory.vex" otherwise.
                fs::path next = first.parent_path() / ("arc" + fs::path(name).extension().string());
                return fs::exists(next) ? std::optional<devex::Source>(MakeSource(kind, next, held)) : std::nullopt;
            });
            ASSERT_TRUE(opened) << kind << ": " << opened.message();
            EXPECT_EQ(SinkRead(archive), expected) << first << " from " << kind;
            EXPECT_EQ(asked.empty(), !archive.IsMultiVolume()) << first << " from " << kind;
        }
    }
}

TEST(ApiSources, FailuresOfEachKind) {
    TempDir dir;
    devex::Archive archive;
    EXPECT_EQ(archive.Open(devex::Source::Path(dir.path / "missing.vex")).code(), devex::ErrorCode::openFailed);
    EXPECT_EQ(archive.Open(devex::Source::Descriptor(-1)).code(), devex::ErrorCode::openFailed);
    const Bytes junk = Text("not an archive at all, not at all");
    EXPECT_EQ(archive.Open(devex::Source::Memory(junk)).code(), devex::ErrorCode::notAnArchive);
    EXPECT_EQ(archive.Open(devex::Source::Callbacks({}, {})).code(), devex::ErrorCode::openFailed);

    // A descriptor's offset is left where it was; a path with bytes that are
    // not UTF-8 opens as it is.
    ArchivePlan plan;
    plan.items.push_back(CompressedFile("x", Pattern(100000, 3)));
    plan.items.push_back(StoredFile("y", Text("y")));
    const Bytes volume = BuildArchive(plan).volumes[0];
    const fs::path odd = dir.path / "\xFF\x01odd.vex";
    ASSERT_TRUE(WriteFileBytes(odd.string(), volume));
    int fd = ::open(odd.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
    ASSERT_TRUE(archive.Open(devex::Source::Descriptor(fd)));
    EXPECT_EQ(SinkRead(archive).size(), 2u);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5);
    ::close(fd);
    ASSERT_TRUE(archive.Open(devex::Source::Path(odd)));
    EXPECT_EQ(SinkRead(archive).size(), 2u);

    // Callbacks that fail in the middle of the data: a read error.
    std::size_t position = 0;
    devex::Status opened = archive.Open(devex::Source::Callbacks(
        [&](std::span<uint8_t> buffer) -> int64_t {
            if (position >= 1000) return -1;
            std::size_t n = std::min(buffer.size(), 1000 - position);
            std::copy_n(volume.begin() + std::ptrdiff_t(position), n, buffer.begin());
            position += n;
            return int64_t(n);
        },
        [&](uint64_t offset) {
            position = std::size_t(offset);
            return true;
        }));
    ASSERT_TRUE(opened) << opened.message();
    std::optional<devex::Entry> entry;
    devex::Status status = archive.Next(entry);
    if (status) status = archive.Test();
    EXPECT_EQ(status.code(), devex::ErrorCode::readFailed) << status.message();

    // A volume the opener does not supply.
    ArchivePlan split;
    split.maxVolumeSize = 3000;
    split.items.push_back(CompressedFile("long", Pattern(60000, 4)));
    const BuiltArchive set = BuildArchive(split);
    ASSERT_GT(set.volumes.size(), 1u);
    ASSERT_TRUE(archive.Open(devex::Source::Memory(set.volumes[0]), [](const std::string&) { return std::nullopt; }));
    status = archive.Next(entry);
    if (status) status = archive.Test();
    EXPECT_EQ(status.code(), devex::ErrorCode::missingVolume) << status.message();
}

// ---- Solid archives in any order --------------------------------------------

TEST(ApiSolid, AnyEntryAfterAnyOther) {
    ArchivePlan plan;
    plan.solid = true;
    std::vector<Bytes> contents;
    for (uint32_t i = 0; i < 6; ++i) {
        contents.push_back(Pattern(20000 + i * 3000, i % 2 ? 11 : i));  // repeats reach back into earlier files
        plan.items.push_back(i == 2 ? StoredFile("f" + std::to_string(i), contents.back())
                                    : CompressedFile("f" + std::to_string(i), contents.back()));
    }
    const Bytes volume = BuildArchive(plan).volumes[0];
    // Which entries to read, in one pass over the archive.
    const std::vector<std::vector<int>> orders = {{5}, {3, 4}, {1, 3, 5}, {0, 4}, {2, 5}, {4, 5}};
    for (const auto& wanted : orders) {
        for (std::string how : {"extract", "pull"}) {
            devex::Archive archive;
            ASSERT_TRUE(archive.OpenMemory(volume));
            std::optional<devex::Entry> entry;
            std::size_t next = 0;
            for (int index = 0; next < wanted.size(); ++index) {
                ASSERT_TRUE(archive.Next(entry));
                ASSERT_TRUE(entry);
                if (index != wanted[next]) continue;
                ++next;
                Bytes data;
                devex::Status verdict;
                if (how == "pull") {
                    data = PullEntry(archive, 5000, verdict);
                } else {
                    verdict = archive.Extract([&](const uint8_t* piece, std::size_t size) {
                        data.insert(data.end(), piece, piece + size);
                        return true;
                    });
                }
                EXPECT_TRUE(verdict) << how << " f" << index << ": " << verdict.message();
                EXPECT_EQ(data, contents[std::size_t(index)]) << how << " f" << index;
            }
            ASSERT_TRUE(archive.Next(entry));
            if (wanted.back() != 5) {
                EXPECT_TRUE(entry);
            }
        }
    }
    // Across volumes, from files beside the first.
    TempDir dir;
    plan.maxVolumeSize = 9000;
    const BuiltArchive set = BuildArchive(plan);
    ASSERT_GT(set.volumes.size(), 2u);
    ASSERT_TRUE(WriteVolumes(set, (dir.path / "s.vex").string()));
    devex::Archive archive;
    ASSERT_TRUE(archive.Open(devex::Source::Path(dir.path / "s.vex")));
    std::optional<devex::Entry> entry;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(archive.Next(entry));
    ASSERT_TRUE(entry);
    devex::Status verdict;
    EXPECT_EQ(PullEntry(archive, 65536, verdict), contents[4]);
    EXPECT_TRUE(verdict) << verdict.message();
}

// ---- Cancel and progress ----------------------------------------------------

TEST(ApiCallbacks, ProgressAndCancel) {
    ArchivePlan plan;
    plan.items.push_back(CompressedFile("big", Pattern(1u << 20, 5)));
    plan.items.push_back(StoredFile("next", Text("next")));
    const Bytes volume = BuildArchive(plan).volumes[0];

    devex::Archive archive;
    ASSERT_TRUE(archive.OpenMemory(volume));
    std::vector<std::uint64_t> seen;
    archive.SetProgress([&](const devex::Entry& entry, std::uint64_t done, std::uint64_t total) {
        EXPECT_EQ(total, entry.originalSize);
        seen.push_back(done);
    });
    std::optional<devex::Entry> entry;
    ASSERT_TRUE(archive.Next(entry));
    ASSERT_TRUE(archive.Test());
    ASSERT_GT(seen.size(), 2u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 1u << 20);

    // Stopped in the middle of the data; the next entry still reads.
    std::atomic<int> asked{0};
    archive.SetProgress({});
    ASSERT_TRUE(archive.OpenMemory(volume));
    archive.SetCancel([&] { return ++asked > 3; });
    ASSERT_TRUE(archive.Next(entry));
    EXPECT_EQ(archive.Test().code(), devex::ErrorCode::cancelled);
    EXPECT_EQ(archive.Next(entry).code(), devex::ErrorCode::cancelled);
    asked = -100;
    ASSERT_TRUE(archive.Next(entry));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "next");

    // Through a reader: the verdict says so.
    ASSERT_TRUE(archive.OpenMemory(volume));
    asked = 0;
    archive.SetCancel([&] { return ++asked > 3; });
    ASSERT_TRUE(archive.Next(entry));
    devex::Status verdict;
    Bytes partial = PullEntry(archive, 65536, verdict);
    EXPECT_EQ(verdict.code(), devex::ErrorCode::cancelled);
    EXPECT_LT(partial.size(), 1u << 20);

    // ExtractTo is asked after each entry: stopped after the first one.
    TempDir dir;
    ASSERT_TRUE(archive.OpenMemory(volume));
    archive.SetCancel([] { return true; });
    devex::ExtractResult result = archive.ExtractTo(dir.path / "out");
    EXPECT_EQ(result.status.code(), devex::ErrorCode::cancelled);
    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(result.entries[0].outcome, devex::Outcome::extracted);
    EXPECT_EQ(fs::file_size(dir.path / "out/big"), 1u << 20);
    EXPECT_FALSE(fs::exists(dir.path / "out/next"));
}

TEST(ApiVersion, MacrosAndLibraryAgree) {
    const devex::Version version = devex::LibraryVersion();
    EXPECT_EQ(version.major, DEVEX_VERSION_MAJOR);
    EXPECT_EQ(version.minor, DEVEX_VERSION_MINOR);
    EXPECT_EQ(version.patch, DEVEX_VERSION_PATCH);
    EXPECT_EQ(std::to_string(version.major) + "." + std::to_string(version.minor), DEVEX_PROJECT_VERSION);
}

// ---- ExtractTo ----------------------------------------------------------------

ArchivePlan TreeArchive() {
    ArchivePlan plan;
    plan.items.push_back(StoredFile("top.txt", Text("top\n")));
    plan.items.push_back(StoredFile("sub\\f.txt", Text("f\n")));
    plan.items.push_back(CompressedFile("real\\deep\\g.txt", Text("g\ng\ng\ng\n")));
    plan.items.push_back(Directory("sub\\made"));
    plan.items.push_back(StoredFile("last.txt", Text("last\n")));
    return plan;
}

std::map<std::string, std::string> TreeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(item.path(), root).generic_string();
        if (item.is_symlink())
            tree[name] = "-> " + fs::read_symlink(item.path()).string();
        else if (item.is_directory())
            tree[name] = "/";
        else
            tree[name] = ReadText(item.path());
    }
    return tree;
}

std::map<std::string, std::string> FilesOf(const fs::path& root) {
    std::map<std::string, std::string> files = TreeOf(root);
    std::erase_if(files, [](const auto& item) { return item.second == "/"; });
    return files;
}

using Outcomes = std::map<std::string, devex::Outcome>;

Outcomes OutcomesOf(const devex::ExtractResult& result) {
    Outcomes outcomes;
    for (const devex::EntryOutcome& e : result.entries) outcomes[e.name] = e.outcome;
    return outcomes;
}

struct TreeCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> links;  // below the destination -> target
    std::vector<std::string> files;                          // "name=content" below the destination
    std::vector<std::string> refused;                        // the entries refused
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.label; }

class ApiExtractTo : public testing::TestWithParam<TreeCase> {};

TEST_P(ApiExtractTo, NoLinkBelowTheDestinationIsFollowed) {
    const TreeCase& c = GetParam();
    TempDir dir;
    const fs::path out = dir.path / "out", outside = dir.path / "outside";
    fs::create_directories(outside / "sub");
    WriteText(outside / "victim", "outside\n");
    fs::create_directories(out / "real");
    for (const std::string& f : c.files) WriteText(out / f.substr(0, f.find('=')), f.substr(f.find('=') + 1));
    for (const auto& [path, target] : c.links) {
        fs::create_directories((out / path).parent_path());
        fs::create_symlink(target == "@outside" ? outside.string() : target, out / path);
    }
    const auto outsideBefore = TreeOf(outside);
    const Bytes volume = BuildArchive(TreeArchive()).volumes[0];
    devex::Archive archive;
    ASSERT_TRUE(archive.OpenMemory(volume));
    devex::ExtractOptions options;
    options.onConflict = devex::Conflict::overwrite;  // a link standing at a file's name is replaced, never followed
    devex::ExtractResult result = archive.ExtractTo(out, options);
    EXPECT_EQ(result.status.code(), c.refused.empty() ? devex::ErrorCode::none : devex::ErrorCode::extractFailed)
        << result.status.message();
    EXPECT_EQ(TreeOf(outside), outsideBefore);
    Outcomes expected = {{"top.txt", devex::Outcome::extracted},       {"sub/f.txt", devex::Outcome::extracted},
                         {"real/deep/g.txt", devex::Outcome::extracted}, {"sub/made", devex::Outcome::extracted},
                         {"last.txt", devex::Outcome::extracted}};
    for (const std::string& name : c.refused) expected[name] = devex::Outcome::refused;
    EXPECT_EQ(OutcomesOf(result), expected);
    EXPECT_EQ(ReadText(out / "top.txt"), "top\n");
    EXPECT_EQ(ReadText(out / "last.txt"), "last\n");
    for (const auto& [name, content] : TreeOf(out))
        EXPECT_EQ(name.find(".devex"), std::string::npos) << "left over: " << name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ApiExtractTo,
    testing::Values(TreeCase{"linkToOutsideRelative", {{"sub", "../outside/sub"}}, {}, {"sub/f.txt", "sub/made"}},
                    TreeCase{"linkToOutsideAbsolute", {{"sub", "@outside"}}, {}, {"sub/f.txt", "sub/made"}},
                    TreeCase{"linkToADirectoryInside", {{"sub", "real"}}, {}, {"sub/f.txt", "sub/made"}},
                    TreeCase{"danglingLink", {{"sub", "../nowhere"}}, {}, {"sub/f.txt", "sub/made"}},
                    TreeCase{"plainFileForADirectory", {}, {"sub=not a directory\n"}, {"sub/f.txt", "sub/made"}},
                    TreeCase{"linkDeeperDown", {{"real/deep", "@outside"}}, {}, {"real/deep/g.txt"}},
                    TreeCase{"linkAtADirectoryEntry", {{"sub/made", "@outside"}}, {"sub/keep=k\n"}, {"sub/made"}},
                    TreeCase{"linkAtAFile", {{"top.txt", "@outside"}}, {}, {}}),
    [](const testing::TestParamInfo<TreeCase>& param) { return std::string(param.param.label); });

TEST(ApiExtractToOptions, ConflictsMembersTimesAndNames) {
    ArchivePlan plan;
    FileItem dated = StoredFile("a.txt", Text("new a\n"));
    dated.dosDateTime = DosDateTime(2001, 2, 3, 4, 5, 6);
    plan.items.push_back(dated);
    plan.items.push_back(CompressedFile("docs\\b.txt", Text("new b, new b, new b\n")));
    plan.items.push_back(StoredFile("..\\evil.txt", Text("evil\n")));
    plan.items.push_back(StoredFile("c.dat", Text("c\n")));
    FileItem locked = StoredFile("e.txt", Text("e"));
    locked.extraFlags = devex::kEncrypted;
    plan.items.push_back(locked);
    const Bytes volume = BuildArchive(plan).volumes[0];

    struct Case {
        const char* label;
        devex::Conflict onConflict;
        std::optional<devex::ConflictChoice> answer;  // for ask
        std::string a, b;                             // the two files afterwards
        devex::Outcome outcome;                       // of the two existing ones
    };
    const std::vector<Case> cases = {
        {"skip", devex::Conflict::skip, {}, "old a\n", "old b\n", devex::Outcome::skipped},
        {"overwrite", devex::Conflict::overwrite, {}, "new a\n", "new b, new b, new b\n", devex::Outcome::extracted},
        // The existing files are newer than 2001 and than the writer's default date.
        {"update", devex::Conflict::update, {}, "old a\n", "old b\n", devex::Outcome::skipped},
        {"askOverwrite", devex::Conflict::ask, devex::ConflictChoice::overwrite, "new a\n", "new b, new b, new b\n",
         devex::Outcome::extracted},
        {"askSkip", devex::Conflict::ask, devex::ConflictChoice::skip, "old a\n", "old b\n", devex::Outcome::skipped},
        {"askWithoutCallback", devex::Conflict::ask, {}, "old a\n", "old b\n", devex::Outcome::skipped},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteText(dir.path / "out/a.txt", "old a\n");
        WriteText(dir.path / "out/docs/b.txt", "old b\n");
        devex::Archive archive;
        ASSERT_TRUE(archive.OpenMemory(volume));
        devex::ExtractOptions options;
        options.onConflict = c.onConflict;
        std::vector<std::string> asked;
        if (c.answer)
            options.conflict = [&](const std::string& target) {
                asked.push_back(target);
                return *c.answer;
            };
        devex::ExtractResult result = archive.ExtractTo(dir.path / "out", options);
        EXPECT_EQ(result.status.code(), devex::ErrorCode::extractFailed) << c.label;
        EXPECT_EQ(ReadText(dir.path / "out/a.txt"), c.a) << c.label;
        EXPECT_EQ(ReadText(dir.path / "out/docs/b.txt"), c.b) << c.label;
        EXPECT_EQ(ReadText(dir.path / "out/c.dat"), "c\n") << c.label;
        EXPECT_FALSE(fs::exists(dir.path / "evil.txt")) << c.label;
        EXPECT_EQ(OutcomesOf(result), (Outcomes{{"a.txt", c.outcome},
                                                {"docs/b.txt", c.outcome},
                                                {"../evil.txt", devex::Outcome::refused},
                                                {"c.dat", devex::Outcome::extracted},
                                                {"e.txt", devex::Outcome::unsupported}}))
            << c.label;
        if (c.answer) {
            EXPECT_EQ(asked.size(), 2u) << c.label;
        }
    }

    // Members, stored times; a cancel at a conflict ends the run there.
    TempDir dir;
    devex::Archive archive;
    ASSERT_TRUE(archive.OpenMemory(volume));
    devex::ExtractOptions options;
    options.members = {"*.txt"};
    options.times = true;
    devex::ExtractResult result = archive.ExtractTo(dir.path / "made/here", options);
    EXPECT_EQ(ReadText(dir.path / "made/here/a.txt"), "new a\n");
    EXPECT_FALSE(fs::exists(dir.path / "made/here/c.dat"));
    EXPECT_EQ(OutcomesOf(result).at("c.dat"), devex::Outcome::skipped);
    struct stat info {};
    ASSERT_EQ(::stat((dir.path / "made/here/a.txt").c_str(), &info), 0);
    struct tm local {};
    time_t stamp = info.st_mtime;
    localtime_r(&stamp, &local);
    EXPECT_EQ(local.tm_year + 1900, 2001);
    EXPECT_EQ(local.tm_hour, 4);

    options = {};
    options.onConflict = devex::Conflict::ask;
    options.conflict = [](const std::string&) { return devex::ConflictChoice::cancel; };
    result = archive.ExtractTo(dir.path / "made/here", options);
    EXPECT_EQ(result.status.code(), devex::ErrorCode::cancelled);
    EXPECT_TRUE(result.entries.empty());

    // The archive's own reading is left where it was.
    std::optional<devex::Entry> entry;
    ASSERT_TRUE(archive.Next(entry));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "a.txt");
}

// The fixtures extract to what they must, from a path source with the volumes
// beside it, by one thread and by decoding workers (ThreadSanitizer too).
TEST(ApiThreads, ExtractToTheFixtures) {
    for (int threads : {1, 4}) {
        for (const fs::path& first : FixtureArchives()) {
            TempDir dir;
            devex::Archive archive;
            ASSERT_TRUE(archive.Open(devex::Source::Path(first)));
            devex::ExtractOptions options;
            options.threads = threads;
            int progressed = 0;
            archive.SetProgress([&](const devex::Entry&, std::uint64_t, std::uint64_t) { ++progressed; });
            devex::ExtractResult result = archive.ExtractTo(dir.path / "x", options);
            EXPECT_TRUE(result.status) << first << ": " << result.status.message();
            EXPECT_EQ(progressed, int(result.entries.size()));
            // Files only: the fixtures keep no empty directories.
            auto expected = FilesOf(first.parent_path() / "expected");
            auto got = FilesOf(dir.path / "x");
            EXPECT_TRUE(got == expected) << first << " with " << threads << " threads";
            for (const auto& [name, content] : expected) EXPECT_EQ(got.count(name), 1u) << first << ": " << name;
            for (const auto& [name, content] : got) EXPECT_EQ(expected.count(name), 1u) << first << ": " << name;
        }
    }
}

// Readers of two archives on two threads at once.
TEST(ApiThreads, TwoReadersAtOnce) {
    const fs::path first = kFixtures / "far_chaos" / "arc.vex";
    const fs::path second = kFixtures / "text_chaos" / "arc.vex";
    auto pull = [](const fs::path& path) {
        devex::Archive archive;
        EXPECT_TRUE(archive.Open(devex::Source::Path(path)));
        return PullRead(archive, 10000);
    };
    const auto aloneFirst = pull(first), aloneSecond = pull(second);
    std::map<std::string, Bytes> together[2];
    std::thread one([&] { together[0] = pull(first); });
    std::thread two([&] { together[1] = pull(second); });
    one.join();
    two.join();
    EXPECT_EQ(together[0], aloneFirst);
    EXPECT_EQ(together[1], aloneSecond);
}

}  // namespace

// The recovery mode through the library: damage in a header and in the
// marker is passed over, the entries after it come whole, and the entry after
// the damage says what was skipped; without the mode the archive ends there.
TEST(ApiRecover, EntriesAfterDamageComeWhole) {
    ArchivePlan plan;
    for (int i = 0; i < 6; ++i)
        plan.items.push_back(CompressedFile("f" + std::to_string(i) + ".txt", Text(std::string(3000 + 100 * i, char('a' + i)))));
    BuiltArchive built = BuildArchive(plan);
    Bytes& volume = built.volumes[0];
    for (const BlockInfo& block : built.blocks)
        if (block.name == "f2.txt")
            for (std::size_t i = 3; i < 20; ++i) volume[block.start + i] ^= 0x5A;
    for (std::size_t i = 0; i < 4; ++i) volume[i] = 0;  // the marker too

    devex::Archive plain;
    EXPECT_EQ(plain.Open(devex::Source::Memory(volume)).code(), devex::ErrorCode::notAnArchive);

    devex::Archive archive;
    devex::OpenOptions options;
    options.recover = true;
    ASSERT_TRUE(archive.Open(devex::Source::Memory(volume), {}, options).ok());
    std::vector<std::string> names;
    std::vector<devex::ErrorCode> skipped;
    std::optional<devex::Entry> entry;
    for (;;) {
        ASSERT_TRUE(archive.Next(entry).ok());
        if (!entry) break;
        names.push_back(entry->name);
        skipped.push_back(entry->skipped.code());
        EXPECT_TRUE(archive.Test().ok()) << entry->name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"f0.txt", "f1.txt", "f3.txt", "f4.txt", "f5.txt"}));
    // The marker's damage is reported on the first entry, the header's on f3.
    EXPECT_EQ(skipped[0], devex::ErrorCode::damageSkipped);
    EXPECT_EQ(skipped[1], devex::ErrorCode::none);
    EXPECT_EQ(skipped[2], devex::ErrorCode::damageSkipped);
    EXPECT_EQ(skipped[3], devex::ErrorCode::none);
}
