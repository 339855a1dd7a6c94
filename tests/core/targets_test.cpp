// SPDX-License-Identifier: MIT
// The extract command in this process, on an archive from the shared
// fixtures: what happens to targets that already exist in odd forms.
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string consoleText;
ConflictAnswer nextAnswer = ConflictAnswer::Cancel;

void Write(const char* text, std::size_t length) { consoleText.append(text, length); }
int ReadChar() { return -1; }
void Behaviour(ExitBehaviour) {}
void Text(const char*) {}
ConflictReply Ask(const ConflictQuestion&) { return {nextAnswer, {}}; }

int RunDevex(std::initializer_list<const char*> arguments) {
    const Platform platform{
        .writeConsole = Write,
        .readConsoleChar = ReadChar,
        .setExitBehaviour = Behaviour,
        .showWarning = Text,
        .askConflict = Ask,
    };
    consoleText.clear();
    std::vector<const char*> vector = {"devex"};
    vector.insert(vector.end(), arguments.begin(), arguments.end());
    return RunDriver(int(vector.size()), vector.data(), platform);
}

class Targets : public ::testing::Test {
protected:
    void SetUp() override {
        work = fs::temp_directory_path() / ("devex-targets-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::create_directories(work / "out");
        fs::copy_file(fs::path(DEVEX_FIXTURES) / "short_files_chaos" / "arc.vex", work / "arc.vex");
        previous = fs::current_path();
        fs::current_path(work);
    }
    void TearDown() override {
        fs::current_path(previous);
        fs::remove_all(work);
    }
    fs::path work, previous;
};

TEST_F(Targets, DanglingLinkIsAnExistingTargetAndIsReplacedNotFollowed) {
    fs::create_symlink(work / "victim", work / "out" / "e1.bin");
    nextAnswer = ConflictAnswer::Cancel;
    EXPECT_EQ(RunDevex({"x", "arc.vex", "out/", "e1.bin"}), 66) << consoleText;
    EXPECT_FALSE(fs::exists(work / "victim")) << "nothing is created through the link without an answer";

    nextAnswer = ConflictAnswer::Overwrite;
    EXPECT_EQ(RunDevex({"x", "arc.vex", "out/", "e1.bin"}), 0) << consoleText;
    EXPECT_FALSE(fs::exists(work / "victim")) << "the link is replaced, not written through";
    EXPECT_FALSE(fs::is_symlink(work / "out" / "e1.bin"));
    EXPECT_EQ(fs::file_size(work / "out" / "e1.bin"), 1u);
}

TEST_F(Targets, LinkToAnExistingFileOutsideIsNotWrittenThrough) {
    { std::ofstream(work / "outside.txt") << "keep me"; }
    fs::create_symlink(work / "outside.txt", work / "out" / "e2.bin");
    nextAnswer = ConflictAnswer::Overwrite;
    EXPECT_EQ(RunDevex({"x", "arc.vex", "out/", "e2.bin"}), 0) << consoleText;
    EXPECT_EQ(fs::file_size(work / "outside.txt"), 7u);
    EXPECT_EQ(fs::file_size(work / "out" / "e2.bin"), 2u);
}

TEST_F(Targets, UpdateAgainstADirectoryKeepsIt) {
    fs::create_directories(work / "out" / "e2.bin");
    nextAnswer = ConflictAnswer::Update;
    EXPECT_EQ(RunDevex({"x", "arc.vex", "out/", "e2.bin"}), 1);
    EXPECT_NE(consoleText.find("\n Existing file was same or newer"), std::string::npos) << consoleText;
    EXPECT_NE(consoleText.find("\n No files"), std::string::npos) << consoleText;
    EXPECT_TRUE(fs::is_directory(work / "out" / "e2.bin"));
}

TEST_F(Targets, DirectoryAsArchiveIsAnOpenError) {
    fs::create_directories(work / "dir.vex");
    EXPECT_EQ(RunDevex({"t", "dir.vex"}), 2);
    EXPECT_EQ(consoleText, "\n Program aborted\n File open error\n\n");
}

}  // namespace
