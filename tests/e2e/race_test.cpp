// SPDX-License-Identifier: MIT
// Links swapped into the destination while devex runs: during long runs and
// while the conflict prompt waits. Whatever the timing, nothing outside the
// destination is ever written, nothing is left under a temporary name, and
// every file reported Ok holds its data. DEVEX_RACE_RUNS sets the number of
// runs of each kind (default 100); scripts/race.sh runs many more.
#include "child.h"
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

int Runs() {
    const char* text = std::getenv("DEVEX_RACE_RUNS");
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 100;
}

// Exchanges two names atomically: a directory and a link trade places, so
// that at any instant the name is one or the other.
void Exchange(const std::string& a, const std::string& b) {
    renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

// The destination out/ holds sub/ and sub/deeper/ (real directories), and
// beside each a link to the outside directory, ready to be swapped in; the
// existing target sub/leaf.txt is swapped with a link to a file outside;
// sub/hard.txt is a hard link to a file outside. The archive is solid or not
// (the parameter): with several threads, files decoded ahead and named in
// order, or made in the walk's directory from empty files made beside it.
class Race : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        outside = box.root + "/outside";
        fs::create_directories(outside + "/deeper");
        WriteText(outside + "/victim", "outside victim\n");
        WriteText(outside + "/hardvictim", "outside hard\n");
        out = box.Path("out");
        fs::create_directories(out + "/sub/deeper");
        fs::create_directory_symlink(outside, out + "/swap1");
        fs::create_directory_symlink(outside + "/deeper", out + "/sub/swap2");
        Restore();
        outsideBefore = ReadTree(outside);

        ArchivePlan plan;
        plan.solid = GetParam();
        for (int i = 0; i < 60; ++i) {
            std::string dir = i % 2 ? "sub\\" : "sub\\deeper\\";
            Bytes data = RandomBytes(size_t(4000 + 97 * i), uint32_t(i));
            plan.items.push_back(StoredFile(dir + Fmt("f%02d.bin", i), data));
            expected[(i % 2 ? "sub/" : "sub/deeper/") + Fmt("f%02d.bin", i)] = AsString(data);
            if (i == 30) {
                FileItem big = CompressedFile("sub\\deeper\\big.txt", SampleText(3000000, 1));
                plan.items.push_back(big);
            }
        }
        plan.items.push_back(StoredFile("sub\\leaf.txt", Text("new leaf\n")));
        plan.items.push_back(StoredFile("sub\\hard.txt", Text("new hard\n")));
        box.Write(plan);
    }

    // The existing targets as they were before a run replaced them.
    void Restore() {
        for (const char* name : {"/sub/swap3", "/sub/hard.txt", "/sub/leaf.txt"}) fs::remove(out + name);
        fs::create_symlink(outside + "/victim", out + "/sub/swap3");
        fs::create_hard_link(outside + "/hardvictim", out + "/sub/hard.txt");
        WriteText(out + "/sub/leaf.txt", "old leaf\n");
    }

    // One swap of each kind, each undone before the next begins.
    void SwapOnce() {
        Exchange(out + "/sub", out + "/swap1");
        Exchange(out + "/sub", out + "/swap1");
        Exchange(out + "/sub/deeper", out + "/sub/swap2");
        Exchange(out + "/sub/deeper", out + "/sub/swap2");
        Exchange(out + "/sub/leaf.txt", out + "/sub/swap3");
        Exchange(out + "/sub/leaf.txt", out + "/sub/swap3");
    }

    void StartSwapping() {
        swapping = true;
        swapper = std::thread([this] {
            while (swapping) SwapOnce();
        });
    }
    void StopSwapping() {
        swapping = false;
        if (swapper.joinable()) swapper.join();
    }

    // After each run: the outside as it was, no temporary anywhere, every
    // file reported Ok in place with its data.
    void CheckRun(const Child& run, const ChildStatus& s, int index) {
        ASSERT_EQ(ReadTree(outside), outsideBefore) << "run " << index << " wrote outside\n" << run.out;
        ASSERT_TRUE(s.exitCode == 0 || s.exitCode == 1) << "run " << index << " exit " << s.exitCode << " signal "
                                                         << s.signal << "\n" << run.out;
        for (const auto& [path, content] : ReadTree(box.root))
            ASSERT_NE(fs::path(path).filename().string().rfind(".devex-", 0), 0u) << path;
        for (const auto& [path, data] : expected) {
            std::string line = Fmt("\n Extracting %-50s", ("out/" + path).c_str()) + " Ok";
            if (run.out.find(line) == std::string::npos) continue;
            ASSERT_EQ(ReadFileText(out + "/" + path), data) << path << " run " << index;
        }
        ASSERT_EQ(ReadFileText(outside + "/hardvictim"), "outside hard\n");
    }

    Sandbox box;
    std::string outside, out;
    Tree outsideBefore;
    std::map<std::string, std::string> expected;  // stored path -> data
    std::atomic<bool> swapping{false};
    std::thread swapper;
};

std::string Answers(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "o\n";
    return text;
}

// Runs in which the walk met a swapped-in link (a target refused).
int Refusals(const std::string& out) {
    int n = 0;
    for (std::size_t at = out.find("\n Cannot create"); at != std::string::npos; at = out.find("\n Cannot create", at + 1))
        ++n;
    return n;
}

TEST_P(Race, LinksSwappedInDuringLongRuns) {
    const int runs = Runs();
    int refused = 0;
    for (int i = 0; i < runs; ++i) {
        ChildOptions o;
        o.directory = box.work;
        o.args = {"x", "arc", "out/"};
        Child run(o);
        run.Send(Answers(200));
        run.CloseInput();
        StartSwapping();
        ChildStatus s = run.Wait();
        StopSwapping();
        CheckRun(run, s, i);
        if (HasFatalFailure()) return;
        refused += Refusals(run.out);
        Restore();
    }
    std::printf("%d long runs with links swapped in, %d targets refused at a link, nothing written outside\n", runs,
                refused);
}

TEST_P(Race, LinksSwappedInWhileThePromptWaits) {
    const int runs = Runs();
    int refused = 0;
    for (int i = 0; i < runs; ++i) {
        ChildOptions o;
        o.directory = box.work;
        o.args = {"x", "arc", "out/", "sub/leaf.txt", "sub/hard.txt"};
        Child run(o);
        StartSwapping();
        // The first prompt, for leaf.txt or (when the walk met a link there
        // first) for hard.txt.
        run.WaitForOutput("[C]ancel ? ");
        bool asked = run.out.find("\n out/sub/leaf.txt already exists.") != std::string::npos;
        // The prompt waits while the links come and go.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + i % 7));
        run.Send("o\no\n");
        run.CloseInput();
        ChildStatus s = run.Wait();
        StopSwapping();
        // The walk may have met a link before that prompt: then it never came.
        if (!asked) {
            ASSERT_NE(run.out.find("\n Cannot create out/sub/leaf.txt"), std::string::npos) << run.out;
        }
        CheckRun(run, s, i);
        if (HasFatalFailure()) return;
        refused += Refusals(run.out);
        Restore();
    }
    std::printf("%d runs with links swapped in at a waiting prompt, %d targets refused at a link, nothing written "
                "outside\n", runs, refused);
}

INSTANTIATE_TEST_SUITE_P(Archive, Race, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return std::string(p.param ? "solid" : "plain"); });

}  // namespace
