// SPDX-License-Identifier: MIT
// Runs of the driver at the same time on several threads of one process:
// each must give exactly what it gives alone, console text, exit code and
// files, since a run keeps all of its state to itself.
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each thread's console; the platform's functions carry no context.
thread_local std::string consoleText;

void Write(const char* text, std::size_t length) { consoleText.append(text, length); }
int ReadChar() { return -1; }
void Behaviour(ExitBehaviour) {}
void Warning(const char*) {}
ConflictReply Ask(const ConflictQuestion&) { return {ConflictAnswer::Cancel, {}}; }

const Platform capture{
    .writeConsole = Write,
    .readConsoleChar = ReadChar,
    .setExitBehaviour = Behaviour,
    .showWarning = Warning,
    .askConflict = Ask,
};

struct Outcome {
    int code = -1;
    std::string console;
    bool operator==(const Outcome&) const = default;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One command; an extraction's destination is removed first, so every run
// starts from the same files and prints the same "Creating" lines.
struct Command {
    std::vector<std::string> arguments;
    fs::path destination;  // empty unless the command extracts
    fs::path expected;     // the files the extraction must leave

    Outcome Execute() const {
        if (!destination.empty()) fs::remove_all(destination);
        std::vector<const char*> vector{"devex"};
        for (const std::string& a : arguments) vector.push_back(a.c_str());
        consoleText.clear();
        Outcome outcome;
        outcome.code = RunDriver(int(vector.size()), vector.data(), capture);
        outcome.console = consoleText;
        return outcome;
    }

    // Files of the extraction that differ from the expected ones.
    std::vector<std::string> WrongFiles() const {
        std::vector<std::string> wrong;
        if (destination.empty()) return wrong;
        for (const auto& entry : fs::directory_iterator(expected)) {
            fs::path made = destination / entry.path().filename();
            if (!fs::exists(made) || ReadAll(made) != ReadAll(entry.path())) wrong.push_back(made.string());
        }
        return wrong;
    }
};

TEST(ConcurrentRuns, EachRunGivesWhatItGivesAlone) {
    const fs::path fixtures = DEVEX_FIXTURES;
    const fs::path work = fs::temp_directory_path() / ("devex-runs-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy_file(fixtures / "mv_split3_chaos" / "arc.vex", work / "lone.vex");
    const std::vector<Command> commands = {
        // volume changes inside the decoder's reads
        {{"t", (fixtures / "mv_split3_chaos" / "arc.vex").string()}, {}, {}},
        // a solid archive's decoder state carried from file to file, written out
        {{"x", (fixtures / "solid_chaos" / "arc.vex").string(), (work / "solid").string() + "/"},
         work / "solid",
         fixtures / "solid_chaos" / "expected"},
        {{"x", (fixtures / "solid_stored_mix_chaos" / "arc.vex").string(), (work / "mix").string() + "/"},
         work / "mix",
         fixtures / "solid_stored_mix_chaos" / "expected"},
        // the fatal path: the error ends only its own run, also when it is
        // raised inside the decoder's read (a missing volume, no answer)
        {{"t", (work / "missing.vex").string()}, {}, {}},
        {{"t", (work / "lone.vex").string()}, {}, {}},
        {{"l", (fixtures / "far_chaos" / "arc.vex").string()}, {}, {}},
    };

    std::vector<Outcome> alone;
    for (const Command& command : commands) {
        alone.push_back(command.Execute());
        EXPECT_TRUE(command.WrongFiles().empty()) << command.arguments[1];
    }
    ASSERT_EQ(alone[3].code, 2);
    ASSERT_EQ(alone[3].console, "\n Program aborted\n File open error\n\n");
    ASSERT_EQ(alone[4].code, 255);

    constexpr int kRounds = 8;
    std::vector<std::vector<Outcome>> together(commands.size());
    std::vector<std::vector<std::string>> wrongFiles(commands.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) {
                together[i].push_back(commands[i].Execute());
                for (const std::string& wrong : commands[i].WrongFiles()) wrongFiles[i].push_back(wrong);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (std::size_t i = 0; i < commands.size(); ++i) {
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_EQ(together[i][round].code, alone[i].code) << commands[i].arguments[1] << " round " << round;
            EXPECT_EQ(together[i][round].console, alone[i].console) << commands[i].arguments[1] << " round " << round;
        }
        EXPECT_TRUE(wrongFiles[i].empty()) << wrongFiles[i].front();
    }
    fs::remove_all(work);
}

}  // namespace
