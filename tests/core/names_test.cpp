// SPDX-License-Identifier: MIT
#include "base/text.h"
#include "driver/names.h"

#include <gtest/gtest.h>

namespace {

struct WildcardCase {
    const char* mask;
    const char* name;
    int match;
};

TEST(MatchWildcard, PiecesStarsAndQuestionMarks) {
    const WildcardCase cases[] = {
        {"*.*", "readme.txt", 1}, {"*.*", "readme", 1},     {"*.*", "readme.", 1},
        {"*.*", "a.b.c", 0},      {"*", "readme", 1},       {"*", "readme.txt", 0},
        {"*.c", "main.c", 1},     {"*.c", "main.cpp", 0},   {"a?c", "abc", 1},
        {"a?c", "a.c", 1},        {"a?c", "ac", 0},         {"abc.*", "abc", 1},
        {"abc.", "abc", 1},       {"abc.???", "abc", 0},    {"READ*.TXT", "readme.txt", 1},
        {"*abc.txt", "readme.txt", 1}, {"", "", 1},         {"", "a", 0},
        {"\xe9t\xe9", "\xe9T\xe9", 1},  // only ASCII letters fold
        {"\xc9", "\xe9", 0},
    };
    for (const WildcardCase& c : cases)
        EXPECT_EQ(MatchWildcard(c.mask, c.name), c.match) << c.mask << " / " << c.name;
}

struct SelectCase {
    const char* mask;
    const char* stored;
    int extract;
    int listing;
};

TEST(IsSelected, DirectoryPartsAndListingVariant) {
    const SelectCase cases[] = {
        {"*.txt", "readme.txt", 1, 1},          {"*.txt", "doc\\readme.txt", 1, 1},
        {"readme.txt", "readme.txt", 1, 1},     {"readme.txt", "doc\\readme.txt", 0, 1},
        {"doc\\*.txt", "doc\\a.txt", 1, 1},     {"doc\\*.txt", "doc\\old\\a.txt", 1, 1},
        {"doc\\*.txt", "docs\\a.txt", 1, 1},    {"doc\\a.txt", "DOC\\A.TXT", 1, 1},
        {"doc\\a.txt", "doc\\old\\a.txt", 0, 0}, {"c:*.txt", "readme.txt", 1, 1},
        {"d?c\\*.txt", "doc\\a.txt", 0, 0},     {"*.*", "a_very_long_file_name.extension", 1, 1},
    };
    for (const SelectCase& c : cases) {
        const std::vector<std::string> masks = {c.mask};
        EXPECT_EQ(IsSelected(c.stored, masks, 0), c.extract) << c.mask << " / " << c.stored;
        EXPECT_EQ(IsSelected(c.stored, masks, 1), c.listing) << c.mask << " / " << c.stored << " (listing)";
    }
    EXPECT_EQ(IsSelected("a.txt", {"*.doc", "*.txt"}, 0), 1) << "any mask of several selects";
    EXPECT_EQ(IsSelected("a.txt", {}, 1), 0) << "no masks select nothing";
}

TEST(PathHelpers, SplitBaseCompareLower) {
    std::string dir, name;
    SplitPath("c:dir\\sub\\name.txt", dir, name);
    EXPECT_EQ(dir, "dir\\sub");
    EXPECT_EQ(name, "name.txt");
    SplitPath("name", dir, name);
    EXPECT_EQ(dir, "");
    EXPECT_EQ(name, "name");
    SplitPath("\\top", dir, name);
    EXPECT_EQ(dir, "");
    EXPECT_EQ(name, "top");
    for (const char* path : {"c:name", "dir\\sub\\name", "name", "a:b\\name"})
        EXPECT_EQ(std::string(path).substr(BaseName(path)), "name") << path;

    EXPECT_EQ(CompareNoCase("doc", "DOCS", 3), 0) << "prefix within the count";
    EXPECT_EQ(CompareNoCase("doc", "DOCS", std::string::npos), 1);
    EXPECT_EQ(CompareNoCase("Doc", "dOC", std::string::npos), 0);
    EXPECT_EQ(CompareNoCase("abc", "xyz", 0), 0);
    std::string text = "MiXeD\xC9.TXT";
    EXPECT_EQ(LowerCase(text), "mixed\xC9.txt");
}

}  // namespace
