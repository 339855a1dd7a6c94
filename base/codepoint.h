// SPDX-License-Identifier: MIT
// Reading UTF-8 one code point at a time, without trusting the bytes: names
// from other systems may be any bytes at all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct CodePoint {
    char32_t value = 0;   // the code point, or the byte itself when not valid
    std::size_t length = 0;  // bytes taken: 1-4; 0 only at the end of the text
    bool valid = false;      // a well-formed UTF-8 sequence (no overlong form,
                             // no surrogate, at most U+10FFFF)
};

// The code point that starts at `pos`. A byte that does not start a valid
// sequence is taken alone (length 1, valid false), so a walk over any bytes
// always moves on.
CodePoint ReadCodePoint(std::string_view text, std::size_t pos);

// `text` in UTF-16 (a string of 16-bit units: std::u16string, or
// std::wstring on Windows), code points beyond U+FFFF as surrogate pairs.
// False, `out` empty, when `text` is not well-formed UTF-8: a name is never
// turned into another one by a replacement character.
template <class Utf16String>
bool Utf8ToUtf16(std::string_view text, Utf16String& out) {
    using Unit = typename Utf16String::value_type;
    static_assert(sizeof(Unit) == 2, "UTF-16 takes 16-bit units");
    out.clear();
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const CodePoint c = ReadCodePoint(text, pos);
        if (!c.valid) {
            out.clear();
            return false;
        }
        if (c.value >= 0x10000) {
            out.push_back(Unit(0xD800 + ((c.value - 0x10000) >> 10)));
            out.push_back(Unit(0xDC00 + ((c.value - 0x10000) & 0x3FF)));
        } else {
            out.push_back(Unit(c.value));
        }
        pos += c.length;
    }
    return true;
}
