// SPDX-License-Identifier: MIT
#include "driver/driver.h"
#include "driver/list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ArgumentCase {
    std::vector<const char*> arguments;  // after the program's name
    char command;
    const char* archive;
    const char* destination;
    std::vector<std::string> masks;
};

TEST(ParseArguments, CommandArchiveDestinationMasks) {
    const std::vector<ArgumentCase> cases = {
        {{}, 0, "", "", {}},
        {{"data"}, 'X', "data.vex", "", {"*.*"}},
        {{"x"}, 'X', "x.vex", "", {"*.*"}},
        {{"x", "Data"}, 'X', "Data.VEX", "", {"*.*"}},
        {{"x", "c:\\arc"}, 'X', "c:\\arc.vex", "", {"*.*"}},
        {{"x", "arc.old"}, 'X', "arc.old", "", {"*.*"}},
        {{"x", "dir.d\\arc"}, 'X', "dir.d\\arc.vex", "", {"*.*"}},
        {{"x", "dir.d/arc"}, 'X', "dir.d/arc.vex", "", {"*.*"}},
        {{"xyz", "arc"}, 'X', "arc.vex", "", {"*.*"}},
        {{"-x", "arc"}, '-', "arc.vex", "", {"*.*"}},
        {{"e", "arc", "out/"}, 'E', "arc.vex", "out\\", {"*.*"}},
        {{"e", "arc", "out/sub/"}, 'E', "arc.vex", "out\\sub\\", {"*.*"}},
        {{"e", "arc", "a/", "*.txt", "b\\"}, 'E', "arc.vex", "b\\", {"*.txt"}},
        {{"", "x", "arc"}, 'X', "arc.vex", "", {"*.*"}},
        {{"l", "arc", "doc/*.txt", "a:"}, 'L', "arc.vex", "a:\\", {"doc\\*.txt"}},
    };
    for (const ArgumentCase& c : cases) {
        std::vector<const char*> vector = {"devex"};
        vector.insert(vector.end(), c.arguments.begin(), c.arguments.end());
        const Arguments driver = ParseArguments(int(vector.size()), vector.data());
        std::string shown;
        for (const char* a : c.arguments) shown += std::string(a) + " ";
        EXPECT_EQ(driver.commandLetter, c.command) << shown;
        EXPECT_EQ(driver.archiveName, c.archive) << shown;
        EXPECT_EQ(driver.destinationPath, c.destination) << shown;
        EXPECT_EQ(driver.masks, c.masks) << shown;
    }
}

TEST(ParseArguments, SixteenMasksAndMoreAreAllKept) {
    std::vector<std::string> masks;
    for (int i = 0; i < 20; ++i) masks.push_back(std::string(1, char('a' + i)) + ".txt");
    std::vector<const char*> vector = {"devex", "x", "arc"};
    for (const std::string& m : masks) vector.push_back(m.c_str());
    EXPECT_EQ(ParseArguments(int(vector.size()), vector.data()).masks, masks);
}

TEST(PercentRatio, DivisionFirstThenClamp) {
    struct {
        int64_t packed, unpacked;
        int percent;
    } cases[] = {{0, 0, 0},         {5, 0, 0},         {20000, 50, 0},  {30, 20, 100},
                 {10000, 20000, 50}, {10001, 20000, 50}, {3, 7, 42},      {4000000000LL, 4100000000LL, 97}};
    for (const auto& c : cases) EXPECT_EQ(PercentRatio(c.packed, c.unpacked), c.percent) << c.packed << "/" << c.unpacked;
}

}  // namespace
