// SPDX-License-Identifier: MIT
// Reading UTF-8 one code point at a time, without trusting the bytes: names
// from other systems may be any bytes at all.
#pragma once

#include <cstddef>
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
