// SPDX-License-Identifier: MIT
// The rules of names Windows cannot hold (output/win_names.h): plain text,
// so they are checked here on every host; the end-to-end WindowsNames table
// checks devex.exe under wine refusing them.
#include "output/win_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameRule {
    std::string name;
    const char* reason;  // nullptr: Windows holds the name
};

const char* const device = "Windows keeps this name for a device";
const char* const character = "Windows does not allow < > : \" / \\ | ? * or control characters in names";
const char* const trailing = "Windows drops a dot or space at the end of a name";
const char* const tooLong = "it is longer than Windows names can be";

std::string Repeat(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

TEST(WindowsNameRules, Table) {
    const NameRule rules[] = {
        // Devices, without case, with any extension, with spaces before the dot.
        {"CON", device}, {"con", device}, {"Con.txt", device}, {"NUL.tar.gz", device}, {"nul .x", device},
        {"AUX", device}, {"prn.log", device}, {"COM1", device}, {"com9.bin", device}, {"LPT1", device},
        {"lpt9", device}, {"COM\xC2\xB9", device}, {"LPT\xC2\xB3.txt", device}, {"CONIN$", device},
        {"conout$.x", device},
        // Near misses are names.
        {"COM0", nullptr}, {"LPT0", nullptr}, {"COM10", nullptr}, {"COM", nullptr}, {"CONSOLE", nullptr},
        {"nul_", nullptr}, {"xcon", nullptr}, {"a.con", nullptr}, {"CON_.txt", nullptr},
        // Characters.
        {"a:b", character}, {"a<b", character}, {"a>b", character}, {"a\"b", character}, {"a|b", character},
        {"a?", character}, {"*", character}, {"a\\b", character}, {"a/b", character}, {"a\x01" "b", character},
        {"tab\there", character}, {"a\x1f", character},
        // Trailing dots and spaces; inner and leading ones are fine.
        {"x.", trailing}, {"x ", trailing}, {"x. .", trailing}, {"a.b.c", nullptr}, {".profile", nullptr},
        {" lead", nullptr}, {"in ner", nullptr}, {"del\x7f", nullptr},
        // Not names at all.
        {"", "it is not a name Windows can give a file"}, {".", "it is not a name Windows can give a file"},
        {"..", "it is not a name Windows can give a file"},
        // Length in UTF-16 units: 255 fit.
        {std::string(255, 'a'), nullptr}, {std::string(256, 'a'), tooLong},
        {Repeat("\xC3\xA9", 255), nullptr},            // two bytes, one unit each
        {Repeat("\xF0\x9F\x98\x80", 127) + "a", nullptr},  // four bytes, two units each: 255
        {Repeat("\xF0\x9F\x98\x80", 128), tooLong},
        // Letters from the code page are names.
        {"m\xC3\xBCller.txt", nullptr}, {"\xE2\x95\x94\xE2\x95\x90.txt", nullptr},
    };
    for (const NameRule& rule : rules) {
        const char* problem = WindowsNameProblem(rule.name);
        if (rule.reason == nullptr)
            EXPECT_EQ(problem, nullptr) << rule.name << ": " << problem;
        else
            EXPECT_STREQ(problem, rule.reason) << rule.name;
    }
}

}  // namespace
