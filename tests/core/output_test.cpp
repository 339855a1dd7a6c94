// SPDX-License-Identifier: MIT
// The held destination and atomic targets: walks that never follow a link,
// targets invisible until they are committed and then replaced by name only
// (unnamed files linked, or hidden temporary files renamed), nothing left on
// abort and on signals.
#include "output/target.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Every entry below `root`: path -> "d", "l:<target>" or the file's contents.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        if (it->is_symlink()) tree[rel] = "l:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) tree[rel] = "d";
        else if (it->is_regular_file()) tree[rel] = Slurp(it->path());
        else tree[rel] = "special";
    }
    return tree;
}

// root/dest is the destination, root/outside must never change.
class SafeFs : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/devex-safefs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        dest = root / "dest";
        outside = root / "outside";
        fs::create_directories(dest / "a" / "b");
        fs::create_directories(outside / "sub");
        Put(outside / "victim", "outside\n");
        fs::create_directory_symlink(outside, dest / "out");
        fs::create_directory_symlink("b", dest / "a" / "inner");  // a link even to a directory inside
        fs::create_directory_symlink("../..", dest / "a" / "up");
        Put(dest / "file", "plain\n");
        fs::create_symlink(outside / "victim", dest / "a" / "victimlink");
        ASSERT_TRUE(HoldDirectory(held, dest.string(), false));
        outsideBefore = Snapshot(outside);
    }
    void TearDown() override {
        ReleaseDirectory(held);
        EXPECT_EQ(Snapshot(outside), outsideBefore);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Names in `dir` other than those given.
    std::vector<std::string> Hidden(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind(".devex-", 0) == 0) names.push_back(e.path().filename());
        return names;
    }
    // Every name in `dir`.
    std::vector<std::string> Names(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    int Dest() { return OpenDirectoryBelow(held.descriptor, "", false); }
    fs::path root, dest, outside;
    HeldDirectory held;
    LinkSupport links;
    std::map<std::string, std::string> outsideBefore;
};

struct WalkCase {
    const char* relative;
    bool create;
    bool opens;
};

TEST_F(SafeFs, WalkOpensOnlyRealDirectoriesBelowTheHeldOne) {
    const WalkCase cases[] = {
        {"", false, true},          {"a", false, true},          {"a/b", false, true},
        {"a//b/./", false, true},   {"out", false, false},       {"out/sub", true, false},
        {"a/inner", false, false},  {"a/up", false, false},      {"a/up/outside", true, false},
        {"file", false, false},     {"file/x", true, false},     {"a/../a", false, false},
        {"..", true, false},        {"missing", false, false},   {"a/victimlink", true, false},
    };
    for (const WalkCase& c : cases) {
        int fd = OpenDirectoryBelow(held.descriptor, c.relative, c.create);
        EXPECT_EQ(fd >= 0, c.opens) << c.relative;
        if (fd >= 0) {
            struct stat st;
            EXPECT_EQ(fstat(fd, &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.relative;
            close(fd);
        }
    }
    EXPECT_FALSE(fs::exists(dest / "missing"));
}

TEST_F(SafeFs, WalkCreatesMissingComponentsAndReportsEach) {
    std::vector<std::string> reported;
    std::string relative = "a/new/deeper";
    int fd = OpenDirectoryBelow(held.descriptor, relative, true,
                                [&](std::size_t length) { reported.push_back(relative.substr(0, length)); });
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(reported, (std::vector<std::string>{"a/new", "a/new/deeper"}));
    EXPECT_TRUE(fs::is_directory(dest / "a" / "new" / "deeper"));
}

// A walk through the chain of the last walk refuses what a walk of its own
// refuses, whatever the chain held before: the table once more, in order,
// through one chain.
TEST_F(SafeFs, AWalkThroughTheChainRefusesWhatAFreshWalkRefuses) {
    const WalkCase cases[] = {
        {"a/b", false, true},  {"a/inner", false, false}, {"a/b", false, true}, {"a/up/outside", true, false},
        {"a", false, true},    {"out/sub", true, false},  {"", false, true},    {"a/b/../b", false, false},
        {"file/x", true, false}, {"a//b/./", false, true},
    };
    DirectoryChain chain;
    for (const WalkCase& c : cases) {
        const int fd = WalkBelow(chain, held.descriptor, c.relative, c.create);
        EXPECT_EQ(fd >= 0, c.opens) << c.relative;
        if (fd >= 0) {
            struct stat st;
            ASSERT_EQ(fstat(fd, &st), 0);
            struct stat want;
            ASSERT_EQ(stat((dest / c.relative).c_str(), &want), 0);
            EXPECT_EQ(st.st_ino, want.st_ino) << c.relative;
        }
    }
    ReleaseChain(chain);
}

// A level the chain holds that was moved away (and something put in its
// place) between two walks is not used again: the second walk meets the
// tree as it stands, and never the moved directory.
TEST_F(SafeFs, ALevelSwappedBetweenWalksIsNotUsed) {
    struct Swap {
        const char* label;
        std::function<void()> replace;  // after dest/a (or dest/a/b) was moved outside
        bool opens;
    };
    const Swap swaps[] = {
        {"a link to the moved directory",
         [&] { fs::create_directory_symlink(outside / "moved", dest / "a"); }, false},
        {"a new directory with its own b",
         [&] { fs::create_directories(dest / "a" / "b"); }, true},
        {"a lower level swapped for a link",
         [&] {
             fs::rename(outside / "moved", dest / "a");
             fs::rename(dest / "a" / "b", outside / "movedb");
             fs::create_directory_symlink(outside / "movedb", dest / "a" / "b");
         },
         false},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.label);
        DirectoryChain chain;
        ASSERT_GE(WalkBelow(chain, held.descriptor, "a/b", false), 0);
        fs::rename(dest / "a", outside / "moved");
        swap.replace();
        const int fd = WalkBelow(chain, held.descriptor, "a/b", false);
        EXPECT_EQ(fd >= 0, swap.opens);
        if (fd >= 0) {
            struct stat st, want;
            ASSERT_EQ(fstat(fd, &st), 0);
            ASSERT_EQ(stat((dest / "a" / "b").c_str(), &want), 0);
            EXPECT_EQ(st.st_ino, want.st_ino);
        }
        ReleaseChain(chain);
        // Back as it was for the next case; outside as it was.
        fs::remove_all(dest / "a");
        fs::remove_all(outside / "moved");
        fs::remove_all(outside / "movedb");
        fs::create_directories(dest / "a" / "b");
        fs::create_directory_symlink("b", dest / "a" / "inner");
        fs::create_directory_symlink("../..", dest / "a" / "up");
        fs::create_symlink(outside / "victim", dest / "a" / "victimlink");
    }
}

// A deep walk the chain holds whole is checked in one resolution beneath the
// destination: a middle level moved away and replaced, by a link or by a
// directory of the same shape, is met as it now stands.
TEST_F(SafeFs, ADeepLevelSwappedBetweenWalksIsNotUsed) {
    const std::string deep = "a/b/c/d/e";
    fs::create_directories(dest / deep);
    for (bool byLink : {true, false}) {
        SCOPED_TRACE(byLink ? "a link" : "a directory");
        DirectoryChain chain;
        ASSERT_GE(WalkBelow(chain, held.descriptor, deep, false), 0);
        ASSERT_GE(WalkBelow(chain, held.descriptor, deep, false), 0);  // held whole now
        fs::rename(dest / "a" / "b" / "c", outside / "movedc");
        if (byLink)
            fs::create_directory_symlink(outside / "movedc", dest / "a" / "b" / "c");
        else
            fs::create_directories(dest / "a" / "b" / "c" / "d" / "e");
        const int fd = WalkBelow(chain, held.descriptor, deep, false);
        EXPECT_EQ(fd >= 0, !byLink);
        if (fd >= 0) {
            struct stat st, want;
            ASSERT_EQ(fstat(fd, &st), 0);
            ASSERT_EQ(stat((dest / deep).c_str(), &want), 0);
            EXPECT_EQ(st.st_ino, want.st_ino);
        }
        ReleaseChain(chain);
        fs::remove_all(dest / "a" / "b" / "c");
        fs::rename(outside / "movedc", dest / "a" / "b" / "c");
    }
}

// Only a directory the walk made has free names, and only those the run has
// not given (in any ASCII case) nor might meet in another spelling.
TEST_F(SafeFs, FreeNamesOnlyInTheDirectoryTheWalkMade) {
    DirectoryChain chain;
    ASSERT_GE(WalkBelow(chain, held.descriptor, "a/b", true), 0);
    EXPECT_FALSE(LeafIsFree(chain, "x.txt"));  // it stood before
    ASSERT_GE(WalkBelow(chain, held.descriptor, "a/new", true), 0);
    EXPECT_TRUE(LeafIsFree(chain, "x.txt"));
    NoteLeafName(chain, "X.TXT");
    for (const char* name : {"x.txt", "X.txt", "long~1.txt", "caf\xc3\xa9", "dot.", "space "})
        EXPECT_FALSE(LeafIsFree(chain, name)) << name;
    EXPECT_TRUE(LeafIsFree(chain, "y.txt"));
    ASSERT_GE(WalkBelow(chain, held.descriptor, "a/new", true), 0);  // the same walk again
    EXPECT_TRUE(LeafIsFree(chain, "y.txt"));
    EXPECT_FALSE(LeafIsFree(chain, "x.txt"));
    ForgetFreshness(chain);
    EXPECT_FALSE(LeafIsFree(chain, "y.txt"));
    ASSERT_GE(WalkBelow(chain, held.descriptor, "a/new/deeper", true), 0);
    EXPECT_TRUE(LeafIsFree(chain, "y.txt"));
    // Back up one level: that directory's names since it was made are not known.
    ASSERT_GE(WalkBelow(chain, held.descriptor, "a/new", true), 0);
    EXPECT_FALSE(LeafIsFree(chain, "y.txt"));
    ReleaseChain(chain);
}

// Short of descriptors, a deep walk gives up the levels above its parent
// instead of failing, and the next walk opens them again.
TEST_F(SafeFs, ADeepWalkShortOfDescriptorsStillOpens) {
    DirectoryChain chain;
    const std::string deep = "l1/l2/l3/l4/l5/l6/l7/l8";
    ASSERT_GE(WalkBelow(chain, held.descriptor, "a", false), 0);
    // Every free descriptor taken but two: the parent and the next level fit.
    std::vector<int> taken;
    for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    close(taken.back());
    taken.pop_back();
    close(taken.back());
    taken.pop_back();
    errno = 0;
    const int fd = WalkBelow(chain, held.descriptor, deep, true);
    const int error = errno;
    for (int t : taken) close(t);
    ASSERT_GE(fd, 0) << std::strerror(error);
    EXPECT_TRUE(fs::is_directory(dest / deep));
    EXPECT_GE(WalkBelow(chain, held.descriptor, deep + "/l9", true), 0);
    ReleaseChain(chain);
}

TEST_F(SafeFs, HeldDestinationFollowsTheTypedPathAndCreatesItsLevels) {
    HeldDirectory typed;
    std::vector<std::string> reported;
    std::string path = (dest / "out").string() + "/made/here/";
    ASSERT_TRUE(HoldDirectory(typed, path, true, [&](std::size_t n) { reported.push_back(path.substr(0, n)); }));
    // The user named a path through a link: it is followed, levels are made.
    EXPECT_EQ(reported, (std::vector<std::string>{(dest / "out").string() + "/made",
                                                  (dest / "out").string() + "/made/here"}));
    EXPECT_TRUE(fs::is_directory(outside / "made" / "here"));
    ReleaseDirectory(typed);
    fs::remove_all(outside / "made");
    HeldDirectory notThere;
    EXPECT_FALSE(HoldDirectory(notThere, (dest / "nothing").string(), false));
    EXPECT_FALSE(HoldDirectory(notThere, (dest / "file").string(), false));
}

// The ways a target gets its name: linked as the system allows (learned when
// the target is made), linked through /proc/self/fd, or a hidden temporary
// file from the start (no unnamed files, or no way to name one), renamed at
// the end.
struct Way {
    const char* label;
    int atCreate;  // the run's LinkSupport when the target is made
    int atCommit;  // and when it is committed (-1: as the commit learns it)
    bool unnamed;  // the file has no name while it is written
};
const Way kWays[] = {
    {"linked as learned", LinkSupport::Untried, -1, true},
    {"linked through /proc", LinkSupport::ProcPath, LinkSupport::ProcPath, true},
    {"hidden temporary file", LinkSupport::NamedOnly, LinkSupport::NamedOnly, false},
};

// A target written the given way: its LinkSupport goes with it.
struct WayTarget {
    const Way& way;
    LinkSupport links;
    Target target;
    explicit WayTarget(const Way& w) : way(w) { links.method = w.atCreate; }
    bool Create(int directory, const std::string& name, EntryKind standing) {
        return CreateTarget(directory, name, target, standing, links);
    }
    CommitResult Commit() {
        if (way.atCommit >= 0) links.method = way.atCommit;
        return CommitTarget(target, links);
    }
};

// Nothing of the data shows under any name until the commit.
TEST_F(SafeFs, DataIsInvisibleUntilCommit) {
    Put(dest / "a" / "t.txt", "old\n");
    const std::vector<std::string> before = Names(dest / "a");
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.label);
        WayTarget w(way);
        ASSERT_TRUE(w.Create(OpenDirectoryBelow(held.descriptor, "a", false), "t.txt", EntryKind::Other));
        if (way.unnamed && w.target.kind != TargetKind::Unnamed) GTEST_SKIP() << "no unnamed files on this file system";
        ASSERT_TRUE(WriteTarget(w.target, "new content\n", 12));
        EXPECT_EQ(Slurp(dest / "a" / "t.txt"), "old\n");
        if (way.unnamed) {
            EXPECT_EQ(Names(dest / "a"), before);
            EXPECT_TRUE(w.target.temporary.empty());
        } else {
            const std::vector<std::string> hidden = Hidden(dest / "a");
            ASSERT_EQ(hidden.size(), 1u);
            EXPECT_EQ(hidden[0], w.target.temporary);
            EXPECT_EQ(Slurp(dest / "a" / hidden[0]), "new content\n");
        }
        ASSERT_EQ(w.Commit(), CommitResult::Committed);
        EXPECT_FALSE(TargetOpen(w.target));
        EXPECT_EQ(Slurp(dest / "a" / "t.txt"), "new content\n");
        EXPECT_EQ(Names(dest / "a"), before);
        Put(dest / "a" / "t.txt", "old\n");
    }
}

TEST_F(SafeFs, AbortLeavesNothingAndTheTarget) {
    Put(dest / "t.txt", "old\n");
    const std::vector<std::string> before = Names(dest);
    const int pending = PendingTargetCount();
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.label);
        WayTarget w(way);
        ASSERT_TRUE(w.Create(Dest(), "t.txt", EntryKind::Other));
        ASSERT_TRUE(WriteTarget(w.target, "partial", 7));
        EXPECT_EQ(PendingTargetCount(), pending + 1);
        AbortTarget(w.target);
        AbortTarget(w.target);  // twice is harmless
        EXPECT_EQ(PendingTargetCount(), pending);
        EXPECT_EQ(Slurp(dest / "t.txt"), "old\n");
        EXPECT_EQ(Names(dest), before);
        // An aborted target keeps nothing: a commit then names nothing.
        EXPECT_EQ(w.target.kind, TargetKind::None);
        w.Commit();
        EXPECT_EQ(Slurp(dest / "t.txt"), "old\n");
        EXPECT_EQ(Names(dest), before);
    }
}

// Whatever stands at the target is replaced by name, never opened: with what
// stands known, and met at the commit although the check found nothing (it
// came meanwhile) or found something that has gone since.
TEST_F(SafeFs, EveryKindOfExistingEntryIsReplacedByName) {
    const std::map<std::string, std::function<void(const fs::path&)>> kinds = {
        {"hard", [&](const fs::path& at) { fs::create_hard_link(outside / "victim", at); }},
        {"soft", [&](const fs::path& at) { fs::create_symlink(outside / "victim", at); }},
        {"dangling", [&](const fs::path& at) { fs::create_symlink(outside / "absent", at); }},
        {"fifo", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"regular", [](const fs::path& at) { Put(at, "old file\n"); }},
        {"none", [](const fs::path&) {}},
    };
    const std::vector<std::string> before = Names(dest);
    for (const Way& way : kWays) {
        for (const auto& [kind, make] : kinds) {
            for (const std::string checked : {"as found", "found nothing", "found one"}) {
                SCOPED_TRACE(std::string(way.label) + ", " + kind + ", " + checked);
                const fs::path at = dest / kind;
                make(at);
                const EntryKind standing = checked == "found nothing" ? EntryKind::None
                                           : checked == "found one"   ? EntryKind::Other
                                                                      : EntryAt(held.descriptor, kind);
                WayTarget w(way);
                ASSERT_TRUE(w.Create(Dest(), kind, standing));
                ASSERT_TRUE(WriteTarget(w.target, "replaced", 8));
                ASSERT_EQ(w.Commit(), CommitResult::Committed);
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
                EXPECT_EQ(Slurp(at), "replaced");
                std::vector<std::string> expected = before;
                expected.push_back(kind);
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(Names(dest), expected);
                fs::remove(at);
            }
        }
    }
    EXPECT_FALSE(fs::exists(outside / "absent"));
}

// A file made and written on another thread, in another directory of the
// destination, takes the place of the file of a target made for it, and
// the commit names it; nothing shows before.
TEST_F(SafeFs, AFileMadeOnAnotherThreadIsTakenByTheTarget) {
    Put(dest / "a" / "b" / "old.txt", "old\n");
    const std::vector<std::string> top = Names(dest);
    for (EntryKind standing : {EntryKind::None, EntryKind::Other}) {
        const std::vector<std::string> inner = Names(dest / "a" / "b");
        const std::string name = standing == EntryKind::None ? "new.txt" : "old.txt";
        AheadFile made;
        bool written = false;
        std::thread worker([&] { written = made.Make(held.descriptor) && made.Write("taken", 5); });
        worker.join();
        if (!made.Open()) GTEST_SKIP() << "no unnamed files on this file system";
        ASSERT_TRUE(written);
        EXPECT_EQ(Names(dest), top);
        Target target;
        ASSERT_TRUE(CreateTarget(OpenDirectoryBelow(held.descriptor, "a/b", false), name, target, standing, links));
        ASSERT_TRUE(TakeAheadFile(target, made));
        EXPECT_FALSE(made.Open());
        EXPECT_EQ(Names(dest / "a" / "b"), inner);
        ASSERT_EQ(CommitTarget(target, links), CommitResult::Committed);
        EXPECT_EQ(Slurp(dest / "a" / "b" / name), "taken");
        EXPECT_EQ(Names(dest), top);
    }
    // A hidden temporary file is not given way: the caller keeps its file.
    AheadFile made;
    ASSERT_TRUE(made.Make(held.descriptor));
    LinkSupport namedOnly;
    namedOnly.method = LinkSupport::NamedOnly;
    Target target;
    ASSERT_TRUE(CreateTarget(Dest(), "kept.txt", target, EntryKind::None, namedOnly));
    EXPECT_EQ(target.kind, TargetKind::Hidden);
    EXPECT_FALSE(TakeAheadFile(target, made));
    EXPECT_TRUE(made.Open()) << "still the caller's";
    AbortTarget(target);
    EXPECT_TRUE(Hidden(dest).empty());
}

// Open descriptors of this process.
int OpenDescriptors() {
    int n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

// The stock's files are made in the directory it is aimed at and given only
// for that one; a target takes one in place of making its own, and nothing
// of the stock stays open once it stops.
TEST_F(SafeFs, TheStockGivesFilesMadeInTheDirectoryAskedFor) {
    const int before = OpenDescriptors();
    const auto identity = [](int fd) {
        struct stat st;
        EXPECT_EQ(fstat(fd, &st), 0);
        return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    };
    const int a = OpenDirectoryBelow(held.descriptor, "a", false);
    const int b = OpenDirectoryBelow(held.descriptor, "a/b", false);
    {
        UnnamedStock stock;
        ASSERT_TRUE(stock.Start());
        AheadFile file;
        EXPECT_FALSE(stock.Take(identity(a), file)) << "aimed nowhere yet";
        // The maker runs beside: wait (boundedly) for its first file.
        const auto takeSoon = [&](int directory) {
            for (int i = 0; i < 2000; ++i) {
                if (stock.Take(identity(directory), file)) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return false;
        };
        stock.Aim(a, identity(a));
        if (!takeSoon(a)) GTEST_SKIP() << "no unnamed files on this file system";
        EXPECT_FALSE(stock.Take(identity(b), file)) << "made in another directory";
        // The file is the target's: named where it was made, nothing else seen.
        Target target;
        AheadFile taken = std::move(file);
        ASSERT_TRUE(CreateTarget(fcntl(a, F_DUPFD_CLOEXEC, 0), "stocked.txt", target, EntryKind::None, links, &taken));
        EXPECT_FALSE(taken.Open());
        ASSERT_TRUE(WriteTarget(target, "from the stock", 14));
        EXPECT_EQ(Names(dest / "a"), (std::vector<std::string>{"b", "inner", "up", "victimlink"}));
        ASSERT_EQ(CommitTarget(target, links), CommitResult::Committed);
        EXPECT_EQ(Slurp(dest / "a" / "stocked.txt"), "from the stock");
        // Aimed elsewhere: the files made for the first directory are dropped.
        stock.Aim(b, identity(b));
        ASSERT_TRUE(takeSoon(b));
        EXPECT_FALSE(stock.Take(identity(a), file));
        stock.Stop();
        EXPECT_FALSE(stock.Take(identity(b), file)) << "stopped: nothing is left to take";
    }
    close(a);
    close(b);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(Names(dest / "a" / "b"), std::vector<std::string>{});
}

// A file written ahead takes its name at once where none stands, and only
// there; where one stands, or the name cannot be reached by a link, the
// target is made as for any file and takes the file in place of its own.
TEST_F(SafeFs, AFileWrittenAheadIsNamedOnlyWhereNothingStands) {
    Put(dest / "a" / "old.txt", "old\n");
    const int directory = OpenDirectoryBelow(held.descriptor, "a", false);
    ASSERT_GE(directory, 0);
    auto writtenAhead = [&](const char* text) {
        AheadFile made;
        if (made.Make(held.descriptor)) {
            EXPECT_TRUE(made.Write(text, std::strlen(text)));
        }
        return made;
    };
    AheadFile made = writtenAhead("named at once");
    if (!made.Open()) GTEST_SKIP() << "no unnamed files on this file system";
    // Nothing stands: named now, the target holds it; the commit only closes it.
    Target target;
    ASSERT_EQ(NameAheadTarget(fcntl(directory, F_DUPFD_CLOEXEC, 0), "new.txt", made, links, target), AheadName::Named);
    EXPECT_EQ(target.kind, TargetKind::NamedAhead);
    EXPECT_FALSE(made.Open());
    EXPECT_EQ(Slurp(dest / "a" / "new.txt"), "named at once");
    ASSERT_EQ(CommitTarget(target, links), CommitResult::Committed);
    EXPECT_EQ(Slurp(dest / "a" / "new.txt"), "named at once");
    // A name given ahead goes again when the target is aborted.
    AheadFile aborted = writtenAhead("taken back");
    ASSERT_EQ(NameAheadTarget(fcntl(directory, F_DUPFD_CLOEXEC, 0), "back.txt", aborted, links, target),
              AheadName::Named);
    AbortTarget(target);
    EXPECT_FALSE(fs::exists(dest / "a" / "back.txt"));
    // Something stands: never replaced here; the target made for it takes the file.
    AheadFile replacing = writtenAhead("replaces old");
    EXPECT_EQ(NameAheadTarget(directory, "old.txt", replacing, links, target), AheadName::Standing);
    EXPECT_TRUE(replacing.Open()) << "still the caller's";
    EXPECT_FALSE(TargetOpen(target));
    EXPECT_EQ(Slurp(dest / "a" / "old.txt"), "old\n");
    ASSERT_TRUE(CreateTarget(fcntl(directory, F_DUPFD_CLOEXEC, 0), "old.txt", target, EntryKind::Other, links));
    ASSERT_TRUE(TakeAheadFile(target, replacing));
    EXPECT_EQ(Slurp(dest / "a" / "old.txt"), "old\n");
    ASSERT_EQ(CommitTarget(target, links), CommitResult::Committed);
    EXPECT_EQ(Slurp(dest / "a" / "old.txt"), "replaces old");
    EXPECT_TRUE(Hidden(dest / "a").empty());
    // On another file system: neither named nor taken.
    HeldDirectory shm;
    struct stat here, there;
    ASSERT_EQ(stat(dest.c_str(), &here), 0);
    if (stat("/dev/shm", &there) == 0 && there.st_dev != here.st_dev && HoldDirectory(shm, "/dev/shm", false)) {
        AheadFile elsewhere;
        if (elsewhere.Make(shm.descriptor)) {
            EXPECT_EQ(NameAheadTarget(directory, "far.txt", elsewhere, links, target), AheadName::CrossDevice);
            ASSERT_TRUE(CreateTarget(fcntl(directory, F_DUPFD_CLOEXEC, 0), "far.txt", target, EntryKind::None, links));
            EXPECT_FALSE(TakeAheadFile(target, elsewhere));
            EXPECT_TRUE(elsewhere.Open()) << "still the caller's";
            elsewhere.Close();
            AbortTarget(target);
            EXPECT_FALSE(fs::exists(dest / "a" / "far.txt"));
        }
        ReleaseDirectory(shm);
    }
    close(directory);
}

TEST_F(SafeFs, ADirectoryOrABadNameIsNoTarget) {
    for (const char* name : {"a", "", ".", "..", "x/y"}) {
        Target target;
        EXPECT_FALSE(CreateTarget(Dest(), name, target, links)) << name;
        EXPECT_FALSE(TargetOpen(target));
    }
    EXPECT_TRUE(fs::is_directory(dest / "a" / "b"));
    EXPECT_TRUE(Hidden(dest).empty());
}

TEST_F(SafeFs, DirectoryEntriesAreMadeOnlyAsRealDirectories) {
    fs::create_symlink(outside / "sub", dest / "lnk");
    const std::pair<const char*, int> cases[] = {
        {"fresh", 1}, {"a", 0}, {"lnk", -1}, {"file", -1}, {"..", -1}, {"", -1},
    };
    for (const auto& [name, expected] : cases) {
        bool created = false;
        bool ok = MakeDirectoryAt(held.descriptor, name, created);
        EXPECT_EQ(ok ? int(created) : -1, expected) << name;
    }
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dest / "fresh")));
}

// A directory that takes the target's name while the data is written: the
// name cannot be given, nothing new stays, the directory stays.
TEST_F(SafeFs, ACommitThatCannotRenameLeavesNothing) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.label);
        std::vector<std::string> before = Names(dest);
        before.push_back("late");
        std::sort(before.begin(), before.end());
        WayTarget w(way);
        ASSERT_TRUE(w.Create(Dest(), "late", EntryKind::None));
        ASSERT_TRUE(WriteTarget(w.target, "data", 4));
        fs::create_directories(dest / "late" / "inner");
        EXPECT_EQ(w.Commit(), CommitResult::RenameFailed);
        EXPECT_FALSE(TargetOpen(w.target));
        EXPECT_TRUE(fs::is_directory(dest / "late" / "inner"));
        EXPECT_EQ(Names(dest), before);
        fs::remove_all(dest / "late");
    }
}

TEST_F(SafeFs, ANameTooLongIsRefusedBeforeAnyData) {
    Target target;
    errno = 0;
    EXPECT_FALSE(CreateTarget(Dest(), std::string(300, 'n'), target, links));
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(EntryAt(held.descriptor, std::string(300, 'n')), EntryKind::None);
}

TEST_F(SafeFs, EntryKindsAndTimesWithoutFollowingLinks) {
    fs::create_symlink(outside / "victim", dest / "soft");
    EXPECT_EQ(EntryAt(held.descriptor, "a"), EntryKind::Directory);
    EXPECT_EQ(EntryAt(held.descriptor, "file"), EntryKind::Other);
    EXPECT_EQ(EntryAt(held.descriptor, "out"), EntryKind::Other);  // a link to a directory
    EXPECT_EQ(EntryAt(held.descriptor, "soft"), EntryKind::Other);
    EXPECT_EQ(EntryAt(held.descriptor, "none"), EntryKind::None);
    std::time_t t = 0;
    EXPECT_TRUE(RegularFileTime(held.descriptor, "file", t));
    EXPECT_GT(t, 0);
    EXPECT_FALSE(RegularFileTime(held.descriptor, "soft", t));
    EXPECT_FALSE(RegularFileTime(held.descriptor, "a", t));
}

// Hidden temporary files are removed on the way out; unnamed files have
// nothing to remove, but count as open targets all the same.
TEST_F(SafeFs, PendingTargetsAreRemovedOnTheWayOut) {
    const int pending = PendingTargetCount();
    for (const Way& way : {kWays[0], kWays[2]}) {
        SCOPED_TRACE(way.label);
        WayTarget one(way), two(way);
        ASSERT_TRUE(one.Create(Dest(), "one", EntryKind::None));
        ASSERT_TRUE(two.Create(OpenDirectoryBelow(held.descriptor, "a", false), "two", EntryKind::None));
        EXPECT_EQ(Hidden(dest).size() + Hidden(dest / "a").size(), way.unnamed ? 0u : 2u);
        EXPECT_EQ(PendingTargetCount(), pending + 2);
        RemovePendingTargets();
        EXPECT_TRUE(Hidden(dest).empty());
        EXPECT_TRUE(Hidden(dest / "a").empty());
        AbortTarget(one.target);
        AbortTarget(two.target);
        EXPECT_EQ(PendingTargetCount(), pending);
        EXPECT_FALSE(fs::exists(dest / "one"));
        EXPECT_FALSE(fs::exists(dest / "a" / "two"));
    }
}

TEST_F(SafeFs, TargetsOnSeveralThreadsAtOnce) {
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([this, w] {
            for (int i = 0; i < 40; ++i) {
                char text[32];
                std::snprintf(text, sizeof text, "w%d_%d", w, i);
                std::string name = text;
                Target target;
                if (!CreateTarget(OpenDirectoryBelow(held.descriptor, "a/b", false), name, target, links)) continue;
                WriteTarget(target, name.data(), name.size());
                if (i % 3 == 0) AbortTarget(target);
                else CommitTarget(target, links);
            }
        });
    }
    for (auto& t : workers) t.join();
    int files = 0;
    for (const auto& e : fs::directory_iterator(dest / "a" / "b")) {
        EXPECT_EQ(Slurp(e.path()), e.path().filename().string());
        ++files;
    }
    EXPECT_EQ(files, 8 * 26);  // 40 less the 14 aborted of each worker
}

// A child writes a target (unnamed, or a hidden temporary file), tells the
// parent, and waits to be killed by `signalNumber`. Afterwards the directory
// holds the old target and nothing else.
void KillWhileWriting(int signalNumber, bool hidden) {
    char tmpl[] = "/tmp/devex-signal-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl;
    Put(dir / "t.txt", "old\n");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        InstallTargetSignalHandlers();
        HeldDirectory d;
        Target target;
        LinkSupport links;
        if (hidden) links.method = LinkSupport::NamedOnly;
        if (!HoldDirectory(d, dir.string(), false) ||
            !CreateTarget(OpenDirectoryBelow(d.descriptor, "", false), "t.txt", target, links) ||
            !WriteTarget(target, "partial", 7) || (target.kind == TargetKind::Unnamed) == hidden)
            _exit(3);
        if (write(ready[1], "r", 1) != 1) _exit(4);
        for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    kill(pid, signalNumber);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, signalNumber);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    EXPECT_EQ(names, (std::vector<std::string>{"t.txt"}));
    EXPECT_EQ(Slurp(dir / "t.txt"), "old\n");
    fs::remove_all(dir);
}

class Signals : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(Signals, NothingIsLeftAndTheProcessDiesByTheSignal) {
    KillWhileWriting(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Each, Signals,
                         testing::Combine(testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>>& p) {
                             return std::string(sigabbrev_np(std::get<0>(p.param))) +
                                    (std::get<1>(p.param) ? "_hidden" : "_unnamed");
                         });

// No handler runs for SIGKILL: an unnamed file needs none.
TEST(Killed, AnUnnamedFileLeavesNothingBehind) { KillWhileWriting(SIGKILL, false); }

TEST(SignalHandlers, ASignalIgnoredAtStartStaysIgnored) {
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGHUP, SIG_IGN);
        InstallTargetSignalHandlers();
        raise(SIGHUP);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNull) {
    struct stat null;
    ASSERT_EQ(stat("/dev/null", &null), 0);
    for (int closedSet = 1; closedSet < 8; ++closedSet) {
        pid_t pid = fork();
        if (pid == 0) {
            int keep = dup(2);  // to report from, above 2
            for (int fd = 0; fd <= 2; ++fd)
                if (closedSet & (1 << fd)) close(fd);
            OpenClosedStandardDescriptors();
            int wrong = 0;
            for (int fd = 0; fd <= 2; ++fd) {
                struct stat st;
                if (fstat(fd, &st) != 0) wrong |= 1 << fd;
                else if ((closedSet & (1 << fd)) && st.st_rdev != null.st_rdev) wrong |= 8 << fd;
            }
            int next = open("/dev/null", O_RDONLY);  // the next open gets no standard number
            if (next <= 2) wrong |= 64;
            close(keep);
            _exit(wrong);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "closed set " << closedSet;
    }
}

}  // namespace
