// SPDX-License-Identifier: MIT
// Names on a UTF-8 host: code page 437 names, safe display, column widths,
// padding and cuts, and mask matching by characters.
#include "base/codepoint.h"
#include "base/cp437.h"
#include "base/display.h"
#include "base/name_match.h"
#include "base/text.h"

#include "archive_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

std::string Byte(int b) { return std::string(1, char(b)); }

// Every code point of `text`, failing the test on a byte that is not UTF-8.
std::vector<char32_t> CodePoints(const std::string& text) {
    std::vector<char32_t> out;
    for (std::size_t pos = 0; pos < text.size();) {
        CodePoint c = ReadCodePoint(text, pos);
        EXPECT_TRUE(c.valid) << "byte " << pos << " of a text that should be UTF-8";
        out.push_back(c.value);
        pos += c.length;
    }
    return out;
}

// ---- code page 437 ----

struct DosCase {
    std::string stored, utf8;
};

TEST(DosNames, CodePageBytesBecomeTheirCharacters) {
    const DosCase cases[] = {
        {"M\x9aLLER.TXT", "MÜLLER.TXT"},
        {"\x80" "A\x87" "ADE", "ÇAçADE"},
        {"\xc9\xcd\xbb\xba\xc8\xbc", "╔═╗║╚╝"},
        {"\xb0\xb1\xb2\xdb", "░▒▓█"},
        {"STRA\xe1" "E", "STRAßE"},
        {"\x9e\x9f\xe0\xe3\xea\xec", "₧ƒαπΩ∞"},
        {"\xff", "\u00a0"},
        {"plain ascii ~!", "plain ascii ~!"},
        {"ESC\x1b[2J\x7f", "ESC\x1b[2J\x7f"},  // control bytes stay controls, for the display to catch
    };
    for (const DosCase& c : cases) EXPECT_EQ(Cp437ToUtf8(c.stored), c.utf8) << c.utf8;
}

TEST(DosNames, UpperHalfMapsToDistinctPrintableCharacters) {
    // One valid character per byte, all different, none a control: a DOS
    // name never needs an escape on the console and two names never merge.
    std::set<char32_t> seen;
    for (int b = 0x80; b <= 0xFF; ++b) {
        std::vector<char32_t> cps = CodePoints(Cp437ToUtf8(Byte(b)));
        ASSERT_EQ(cps.size(), 1u) << b;
        EXPECT_GE(cps[0], char32_t(0xA0)) << b;
        seen.insert(cps[0]);
        EXPECT_EQ(SafeDisplay(Cp437ToUtf8(Byte(b))), Cp437ToUtf8(Byte(b))) << b;
    }
    EXPECT_EQ(seen.size(), 128u);
}

TEST(DosNames, LowerCaseTakesAsciiAndTheEightPairs) {
    std::string all;
    for (int b = 1; b <= 0xFF; ++b) all += char(b);
    std::string lowered = all;
    LowerCaseDos(lowered);
    const std::vector<std::pair<int, int>> pairs = {{0x80, 0x87}, {0x8E, 0x84}, {0x8F, 0x86}, {0x90, 0x82},
                                                    {0x92, 0x91}, {0x99, 0x94}, {0x9A, 0x81}, {0xA5, 0xA4}};
    for (int b = 1; b <= 0xFF; ++b) {
        int expected = b;
        if (b >= 'A' && b <= 'Z') expected = b + 32;
        for (auto [upper, lower] : pairs)
            if (b == upper) expected = lower;
        EXPECT_EQ(uint8_t(lowered[std::size_t(b - 1)]), expected) << "byte " << b;
    }
    std::string name = "\x8e\x99\x9a\xa5" "BC";
    EXPECT_EQ(Cp437ToUtf8(LowerCaseDos(name)), "äöüñbc");
}

TEST(DosNames, FoldingAgreesWithTheCodePagesPairs) {
    // A mask typed in either case selects what lower-casing the DOS name made.
    for (int b = 0x20; b <= 0xFF; ++b) {
        std::string lowered = Byte(b);
        LowerCaseDos(lowered);
        char32_t before = CodePoints(Cp437ToUtf8(Byte(b)))[0];
        char32_t after = CodePoints(Cp437ToUtf8(lowered))[0];
        EXPECT_EQ(FoldNameCase(before), FoldNameCase(after)) << "byte " << b;
    }
}

TEST(DosNames, TestWriterAndReaderAgreeOnEveryByte) {
    // The test writer has a table of its own: each byte read back is the
    // character the writer turned into that byte.
    for (int b = 0x01; b <= 0xFF; ++b) {
        std::optional<std::string> stored = ToCodePage437(Cp437ToUtf8(Byte(b)));
        ASSERT_TRUE(stored.has_value()) << "byte " << b;
        EXPECT_EQ(*stored, Byte(b)) << "byte " << b;
    }
    EXPECT_EQ(DosName("MÜLLER ╔═╗.TXT"), "M\x9aLLER \xc9\xcd\xbb.TXT");
    EXPECT_FALSE(ToCodePage437("日本").has_value());
    EXPECT_FALSE(ToCodePage437("\x9a").has_value());
}

// ---- UTF-8 reading ----

TEST(CodePoints, ReadingTakesOnlyWellFormedSequences) {
    struct Case {
        std::string text;
        bool valid;
        std::size_t length;
        char32_t value;
    };
    const Case cases[] = {
        {"a", true, 1, 'a'},
        {"\xc3\xa9", true, 2, 0xE9},
        {"\xe2\x94\x80", true, 3, 0x2500},
        {"\xf0\x9f\x98\x80", true, 4, 0x1F600},
        {"\xf4\x8f\xbf\xbf", true, 4, 0x10FFFF},
        {"\xc2\x85", true, 2, 0x85},           // a C1 control is valid UTF-8
        {"\xc0\x80", false, 1, 0xC0},          // overlong
        {"\xc1\xbf", false, 1, 0xC1},          // overlong
        {"\xe0\x80\xaf", false, 1, 0xE0},      // overlong
        {"\xf0\x80\x80\xaf", false, 1, 0xF0},  // overlong
        {"\xed\xa0\x80", false, 1, 0xED},      // surrogate
        {"\xf4\x90\x80\x80", false, 1, 0xF4},  // beyond U+10FFFF
        {"\xf5\x80\x80\x80", false, 1, 0xF5},
        {"\x9a", false, 1, 0x9A},              // lone continuation byte
        {"\xe2\x94", false, 1, 0xE2},          // cut short
        {"\xe2" "a", false, 1, 0xE2},
    };
    for (const Case& c : cases) {
        CodePoint got = ReadCodePoint(c.text, 0);
        EXPECT_EQ(got.valid, c.valid) << testing::PrintToString(c.text);
        EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.text);
        EXPECT_EQ(got.value, c.value) << testing::PrintToString(c.text);
    }
    EXPECT_EQ(ReadCodePoint("ab", 2).length, 0u);
}

// Names go to Windows as UTF-16: every code point as its units, a pair above
// U+FFFF, and nothing at all for a name that is not UTF-8 (no replacement
// character that would name another file).
TEST(CodePoints, Utf16TakesWellFormedNamesWhole) {
    struct Case {
        std::string text;
        bool converts;
        std::u16string units;
    };
    const Case cases[] = {
        {"", true, u""},
        {"readme.txt", true, u"readme.txt"},
        {std::string("a\0b", 3), true, std::u16string(u"a\0b", 3)},
        {"m\xc3\xbcller", true, u"m\u00fcller"},
        {"\xe2\x94\x80.txt", true, u"\u2500.txt"},
        {"\xef\xbf\xbf", true, u"\uffff"},
        {"\xf0\x90\x80\x80", true, u"\xd800\xdc00"},
        {"x\xf0\x9f\x98\x80y", true, u"x\xd83d\xde00y"},
        {"\xf4\x8f\xbf\xbf", true, u"\xdbff\xdfff"},
        {"caf\xe9", false, u""},                 // a Latin-1 byte
        {"\xed\xa0\x80", false, u""},            // a surrogate written as UTF-8
        {"\xc0\xaf", false, u""},                // overlong '/'
        {"ok\xe2\x94", false, u""},              // cut short at the end
    };
    for (const Case& c : cases) {
        std::u16string got = u"left over";
        EXPECT_EQ(Utf8ToUtf16(c.text, got), c.converts) << testing::PrintToString(c.text);
        EXPECT_EQ(got, c.units) << testing::PrintToString(c.text);
    }
}
// ---- safe display ----

TEST(SafeDisplay, ControlsCaretFormInvalidAndC1AsHexEscapes) {
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"readme.txt", "readme.txt"},
        {"a\x1b]0;owned\x07.txt", "a^[]0;owned^G.txt"},        // terminal title sequence
        {"x\x1b[8m\x1b[2K Ok", "x^[[8m^[[2K Ok"},              // hide and erase
        {"two\nlines\r", "two^Jlines^M"},
        {std::string("nul\0", 4), "nul^@"},
        {"del\x7f", "del^?"},
        {"\x1f\x01", "^_^A"},
        {"m\x9aller.txt", "m\\x9Aller.txt"},                   // not UTF-8
        {"\xe2\x94", "\\xE2\\x94"},                            // cut-off sequence
        {"\xc0\xaf", "\\xC0\\xAF"},                            // overlong '/'
        {"c1\xc2\x9b" "2J", "c1\\xC2\\x9B2J"},                 // CSI as a C1 control
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\xC2\\x80\\xC2\\x9F\u00a0"},  // U+00A0 is no control
        {"café ╔═╗ 日本 e\u0301", "café ╔═╗ 日本 e\u0301"},
    };
    for (const Case& c : cases) EXPECT_EQ(SafeDisplay(c.name), c.shown) << testing::PrintToString(c.name);
}

TEST(SafeDisplay, AnyBytesComeOutAsPrintableUtf8) {
    std::mt19937 random(2024);
    for (int round = 0; round < 2000; ++round) {
        std::string name;
        std::size_t length = random() % 24;
        for (std::size_t i = 0; i < length; ++i) {
            // Lean towards the interesting bytes: controls and UTF-8 leads.
            uint32_t r = random();
            name += char(r % 3 == 0 ? 0xC0 + (r >> 8) % 0x36 : r % 3 == 1 ? (r >> 8) % 0x21 : (r >> 8) % 256);
        }
        std::string shown = SafeDisplay(name);
        for (std::size_t pos = 0; pos < shown.size();) {
            CodePoint c = ReadCodePoint(shown, pos);
            ASSERT_TRUE(c.valid) << testing::PrintToString(name);
            ASSERT_FALSE(c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F)) << testing::PrintToString(name);
            pos += c.length;
        }
    }
}

TEST(SafeDisplay, APlainStartChangesNothingAfterIt) {
    // Printable ASCII is taken as it stands, however the rest goes on: a
    // control, a stray or cut-off byte, UTF-8, a C1 control.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string plain, rest;
        for (std::size_t i = random() % 20; i > 0; --i) plain += char(0x20 + random() % 0x5F);
        for (std::size_t i = random() % 8; i > 0; --i) {
            const uint32_t r = random();
            rest += char(r % 2 ? 0x80 + (r >> 8) % 0x80 : (r >> 8) % 0x80);
        }
        ASSERT_EQ(SafeDisplay(plain + rest), plain + SafeDisplay(rest)) << testing::PrintToString(plain + rest);
        ASSERT_EQ(DisplayWidth(plain + rest), plain.size() + DisplayWidth(rest)) << testing::PrintToString(plain + rest);
    }
}

TEST(SafeDisplay, PathsShowHostSeparatorsAndKeepEscapesIntact) {
    struct Case {
        std::string path;
        std::size_t width;
        std::string field;
    };
    const Case cases[] = {
        {"dir\\sub\\name.h", 18, "dir/sub/name.h    "},
        {"dir\\name.h", 4, "dir/name.h"},              // wider than the field: as it is
        {"dir\\m\x9aller", 12, "dir/m\\x9Aller"},     // the escape's backslash stays one
        {"dir\\caf\xc3\xa9", 10, "dir/caf\u00e9  "},   // columns, not bytes, are filled
        {"\xe6\x97\xa5\\x", 6, "\u65e5/x  "},
        {"a\x1b[2J\\\x7f", 11, "a^[[2J/^?  "},
        {"", 3, "   "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DisplayField(c.path, c.width), c.field) << testing::PrintToString(c.path);
        // Appended to a line's start, which is no part of the name (its break stays one).
        std::string line = "\n Testing\\ ";
        EXPECT_EQ(AppendDisplayField(line, c.path, c.width), "\n Testing\\ " + c.field) << testing::PrintToString(c.path);
        EXPECT_EQ(DisplayPath(c.path), c.field.substr(0, c.field.find_last_not_of(' ') + 1))
            << testing::PrintToString(c.path);
    }
}

// ---- widths, padding, cuts ----

TEST(DisplayWidth, CountsColumnsAsATerminalShowsThem) {
    struct Case {
        std::string text;
        std::size_t width;
    };
    const Case cases[] = {
        {"", 0},
        {"readme.txt", 10},
        {"müller.txt", 10},
        {"╔═╗", 3},
        {"日本語", 6},
        {"한국", 4},
        {"ｆｕｌｌ", 8},           // fullwidth forms
        {"ｶﾅ", 2},                 // halfwidth katakana stay narrow
        {"\u3000", 2},             // ideographic space
        {"\U0001F600", 2},         // emoji
        {"\U00020000", 2},         // CJK extension B
        {"e\u0301", 1},            // combining acute (Mn)
        {"a\u20dd", 1},            // enclosing circle (Me)
        {"\u0915\u094d\u0937", 2}, // virama between two letters (Mn)
        {"\\x9A", 4},
        {"\x9a", 1},               // a stray byte still takes a column
    };
    for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
}

TEST(DisplayWidth, RangeEdges) {
    const std::pair<char32_t, int> edges[] = {
        {0x02FF, 1}, {0x0300, 0}, {0x036F, 0}, {0x0370, 1}, {0x10FF, 1}, {0x1100, 2}, {0x115F, 2},
        {0x1160, 1}, {0x3000, 2}, {0x303E, 2}, {0x303F, 1}, {0xAC00, 2}, {0xD7A3, 2}, {0xD7A4, 1},
        {0xFF00, 1}, {0xFF01, 2}, {0xFF60, 2}, {0xFF61, 1}, {0xFE20, 0}, {0x1F64F, 2}, {0x1F650, 1},
        {0x3FFFD, 2}, {0x3FFFE, 1}, {0xE0100, 0}, {0xE01EF, 0}, {0x10FFFF, 1},
    };
    for (auto [c, width] : edges) EXPECT_EQ(CharacterWidth(c), width) << std::hex << uint32_t(c);
}

TEST(DisplayWidth, PaddingFillsColumnsNotBytes) {
    EXPECT_EQ(PadToWidth("a.txt", 8), "a.txt   ");
    EXPECT_EQ(PadToWidth("ü.txt", 8), "ü.txt   ");
    EXPECT_EQ(PadToWidth("日本.txt", 9), "日本.txt ");
    EXPECT_EQ(PadToWidth("e\u0301.txt", 8), "e\u0301.txt   ");
    EXPECT_EQ(PadToWidth("toolongname", 4), "toolongname");
    EXPECT_EQ(PadToWidth("", 3), "   ");
    for (const char* name : {"a", "ü", "日", "e\u0301", "╔═╗", "^[x", "\\x9A"})
        EXPECT_EQ(DisplayWidth(PadToWidth(name, 15)), 15u) << name;
}

TEST(DisplayWidth, CutsFallBetweenCharacters) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string kept;
    };
    const Case cases[] = {
        {"abcdef", 3, "abc"},
        {"müller", 2, "mü"},
        {"日本語", 5, "日本"},
        {"日本語", 1, ""},
        {"ae\u0301b", 2, "ae\u0301"},   // the mark stays with its letter
        {"ab", 0, ""},
        {"ab", 9, "ab"},
    };
    for (const Case& c : cases) {
        std::string kept = CutToWidth(c.text, c.width);
        EXPECT_EQ(kept, c.kept) << c.text << " to " << c.width;
        EXPECT_LE(DisplayWidth(kept), c.width);
    }
}

// ---- masks ----

struct MatchCase {
    const char* mask;
    const char* name;
    int matched;
};

TEST(NameMasks, DosRulesHoldForAsciiNames) {
    const MatchCase cases[] = {
        {"*.*", "readme.txt", 1}, {"*.*", "readme", 1},   {"*.*", "readme.", 1},  {"*.*", "a.b.c", 0},
        {"*", "readme", 1},       {"*", "readme.txt", 0}, {"*.c", "main.c", 1},   {"*.c", "main.cpp", 0},
        {"a?c", "abc", 1},        {"a?c", "a.c", 1},      {"a?c", "ac", 0},       {"abc.*", "abc", 1},
        {"abc.???", "abc", 0},    {"READ*.TXT", "readme.txt", 1}, {"*abc.txt", "readme.txt", 1},
        {"", "", 1},              {"abc.", "abc", 1},     {"?", "", 0},
    };
    for (const MatchCase& c : cases) EXPECT_EQ(MatchNameWildcard(c.mask, c.name), c.matched) << c.mask << " " << c.name;
}

TEST(NameMasks, QuestionMarkCoversOneCharacterAndPairsFold) {
    const MatchCase cases[] = {
        {"m?ller.txt", "müller.txt", 1},
        {"M?LLER.TXT", "müller.txt", 1},
        {"m??ller.txt", "müller.txt", 0},   // ü is one character, not two bytes
        {"MÜLLER.TXT", "müller.txt", 1},
        {"müller.*", "MÜLLER.TXT", 1},
        {"ÇÄÅÉÆÖÜÑ", "çäåéæöüñ", 1},
        {"À", "à", 0},                      // not a pair of the DOS code page
        {"ÿ", "Ÿ", 0},
        {"STRASSE", "straße", 0},
        {"??.txt", "日本.txt", 1},
        {"?.txt", "日本.txt", 0},
        {"?", "e\u0301", 0},                 // two code points
        {"??", "e\u0301", 1},
        {"╔?╗", "╔═╗", 1},
        {"*.txt", "日本.txt", 1},
        {"a?c", "a\x9a" "c", 1},            // a stray byte is one character
        {"a??c", "a\xe2\x94" "c", 1},       // so is each byte of a cut-off sequence
        {"\xe4", "\xc4", 0},                // stray bytes never fold
        {"\x9a", "\x9a", 1},
        {"ü", "\xfc", 0},                   // UTF-8 ü is not the Latin-1 byte
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(MatchNameWildcard(c.mask, c.name), c.matched)
            << testing::PrintToString(std::string(c.mask)) << " " << testing::PrintToString(std::string(c.name));
}

TEST(NameMasks, DirectoryComparisonFoldsTheSameLetters) {
    struct Case {
        const char* a;
        const char* b;
        std::size_t count;
        int result;
    };
    const Case cases[] = {
        {"DOC", "doc", 1000, 0},        {"doc", "doc\\old", 3, 0},   {"doc", "doc\\old", 1000, 1},
        {"doc", "do", 1000, 1},         {"", "anything", 0, 0},       {"", "", 1000, 0},
        {"MÜLLER", "müller", 1000, 0},  {"BRIEFE\\ÄRGER", "briefe\\ärger\\alt", 13, 0},
        {"À", "à", 1000, 1},            {"\xe4", "\xc4", 1000, 1},    {"ü", "u", 1000, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(CompareNameNoCase(c.a, c.b, c.count), c.result) << c.a << " " << c.b;
}

}  // namespace
