// The held destination and atomic targets: walks that never follow a link,
// targets replaced by name only, temporary files removed on abort and on
// signals.
#include "archive/safefs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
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
    fs::path root, dest, outside;
    HeldDirectory held;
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

TEST_F(SafeFs, DataGoesToAHiddenTemporaryUntilCommit) {
    Put(dest / "a" / "t.txt", "old\n");
    int dir = OpenDirectoryBelow(held.descriptor, "a", false);
    ASSERT_GE(dir, 0);
    TargetFile target;
    ASSERT_TRUE(CreateTarget(dir, "t.txt", target));
    ASSERT_TRUE(WriteTarget(target, "new content\n", 12));
    EXPECT_EQ(Slurp(dest / "a" / "t.txt"), "old\n");
    std::vector<std::string> hidden = Hidden(dest / "a");
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0], target.temporary);
    EXPECT_EQ(Slurp(dest / "a" / hidden[0]), "new content\n");
    ASSERT_EQ(CommitTarget(target), CommitResult::Committed);
    EXPECT_FALSE(TargetOpen(target));
    EXPECT_EQ(Slurp(dest / "a" / "t.txt"), "new content\n");
    EXPECT_TRUE(Hidden(dest / "a").empty());
}

TEST_F(SafeFs, AbortRemovesTheTemporaryAndLeavesTheTarget) {
    Put(dest / "t.txt", "old\n");
    TargetFile target;
    ASSERT_TRUE(CreateTarget(OpenDirectoryBelow(held.descriptor, "", false), "t.txt", target));
    ASSERT_TRUE(WriteTarget(target, "partial", 7));
    AbortTarget(target);
    AbortTarget(target);  // twice is harmless
    EXPECT_EQ(Slurp(dest / "t.txt"), "old\n");
    EXPECT_TRUE(Hidden(dest).empty());
    EXPECT_NE(CommitTarget(target), CommitResult::Committed);
}

// Whatever stands at the target is replaced by name, never opened.
TEST_F(SafeFs, EveryKindOfExistingEntryIsReplacedByName) {
    fs::create_hard_link(outside / "victim", dest / "hard");
    fs::create_symlink(outside / "victim", dest / "soft");
    fs::create_symlink(outside / "absent", dest / "dangling");
    ASSERT_EQ(mkfifo((dest / "fifo").c_str(), 0600), 0);
    for (const char* name : {"hard", "soft", "dangling", "fifo", "file"}) {
        TargetFile target;
        ASSERT_TRUE(CreateTarget(OpenDirectoryBelow(held.descriptor, "", false), name, target)) << name;
        ASSERT_TRUE(WriteTarget(target, "replaced", 8));
        ASSERT_EQ(CommitTarget(target), CommitResult::Committed) << name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / name))) << name;
        EXPECT_EQ(Slurp(dest / name), "replaced") << name;
    }
    EXPECT_FALSE(fs::exists(outside / "absent"));
    EXPECT_TRUE(Hidden(dest).empty());
}

TEST_F(SafeFs, ADirectoryOrABadNameIsNoTarget) {
    for (const char* name : {"a", "", ".", "..", "x/y"}) {
        TargetFile target;
        EXPECT_FALSE(CreateTarget(OpenDirectoryBelow(held.descriptor, "", false), name, target)) << name;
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
// rename fails, the temporary goes, the directory stays.
TEST_F(SafeFs, ACommitThatCannotRenameLeavesNothing) {
    TargetFile target;
    ASSERT_TRUE(CreateTarget(OpenDirectoryBelow(held.descriptor, "", false), "late", target));
    ASSERT_TRUE(WriteTarget(target, "data", 4));
    fs::create_directories(dest / "late" / "inner");
    EXPECT_EQ(CommitTarget(target), CommitResult::RenameFailed);
    EXPECT_FALSE(TargetOpen(target));
    EXPECT_TRUE(fs::is_directory(dest / "late" / "inner"));
    EXPECT_TRUE(Hidden(dest).empty());
}

TEST_F(SafeFs, ANameTooLongIsRefusedBeforeAnyData) {
    TargetFile target;
    errno = 0;
    EXPECT_FALSE(CreateTarget(OpenDirectoryBelow(held.descriptor, "", false), std::string(300, 'n'), target));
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

TEST_F(SafeFs, PendingTargetsAreRemovedOnTheWayOut) {
    TargetFile one, two;
    ASSERT_TRUE(CreateTarget(OpenDirectoryBelow(held.descriptor, "", false), "one", one));
    ASSERT_TRUE(CreateTarget(OpenDirectoryBelow(held.descriptor, "a", false), "two", two));
    EXPECT_EQ(Hidden(dest).size() + Hidden(dest / "a").size(), 2u);
    EXPECT_EQ(PendingTargetCount(), 2);
    RemovePendingTargets();
    EXPECT_TRUE(Hidden(dest).empty());
    EXPECT_TRUE(Hidden(dest / "a").empty());
    AbortTarget(one);
    AbortTarget(two);
    EXPECT_EQ(PendingTargetCount(), 0);
    EXPECT_FALSE(fs::exists(dest / "one"));
}

TEST_F(SafeFs, TargetsOnSeveralThreadsAtOnce) {
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([this, w] {
            for (int i = 0; i < 40; ++i) {
                char text[32];
                std::snprintf(text, sizeof text, "w%d_%d", w, i);
                std::string name = text;
                TargetFile target;
                if (!CreateTarget(OpenDirectoryBelow(held.descriptor, "a/b", false), name, target)) continue;
                WriteTarget(target, name.data(), name.size());
                if (i % 3 == 0) AbortTarget(target);
                else CommitTarget(target);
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

// A child writes a target, tells the parent, and waits to be killed.
class Signals : public testing::TestWithParam<int> {};

TEST_P(Signals, TemporaryIsRemovedAndTheProcessDiesByTheSignal) {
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
        TargetFile target;
        if (!HoldDirectory(d, dir.string(), false) ||
            !CreateTarget(OpenDirectoryBelow(d.descriptor, "", false), "t.txt", target) ||
            !WriteTarget(target, "partial", 7))
            _exit(3);
        if (write(ready[1], "r", 1) != 1) _exit(4);
        for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    kill(pid, GetParam());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, GetParam());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    EXPECT_EQ(names, (std::vector<std::string>{"t.txt"}));
    EXPECT_EQ(Slurp(dir / "t.txt"), "old\n");
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Each, Signals, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE),
                         [](const testing::TestParamInfo<int>& p) { return std::string(sigabbrev_np(p.param)); });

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
