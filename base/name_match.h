// SPDX-License-Identifier: MIT
// Matching names against masks on a UTF-8 host. Masks are typed in UTF-8 and
// names are UTF-8 where they can be: '?' covers one character (one code
// point), and a byte that is not valid UTF-8 counts as one character.
#pragma once

#include <cstddef>
#include <string_view>

// Case folding of names: the ASCII letters, and the letters that have a
// partner in the DOS code page (Ç Ä Å É Æ Ö Ü Ñ and their lower-case forms),
// fold to upper case; everything else stays.
char32_t FoldNameCase(char32_t c);

// The DOS wildcard match of one name part (no directory): '*' covers the rest
// of one dot-separated piece of the name, never a '.'; '?' covers exactly one
// character, a '.' included, but never the end; a mask ending in '.' or ".*"
// also matches a name without that piece. 1 = match, 0 = no match.
int MatchNameWildcard(std::string_view maskPart, std::string_view namePart);

// 0 when `a` and `b` are equal within the first `count` bytes of `a` (or up
// to the end of `a`) under FoldNameCase, else 1. Past its end a text reads as
// a terminator, so a shorter `b` differs.
int CompareNameNoCase(std::string_view a, std::string_view b, std::size_t count);
