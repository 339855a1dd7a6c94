// SPDX-License-Identifier: MIT
// Names stored under MS-DOS are in the DOS code page 437. On a UTF-8 host
// they are lower-cased in that code page and then converted to UTF-8.
#pragma once

#include <string>
#include <string_view>

// Lower-cases a name in code page 437, in place: 'A'-'Z' and the code page's
// upper-case letters that have a lower-case partner in it (Ç Ä Å É Æ Ö Ü Ñ).
std::string& LowerCaseDos(std::string& dosName);

// The name in UTF-8. Bytes below 0x80 stay as they are (control bytes stay
// controls, so that they are shown as such); 0x80-0xFF become the code
// page's letters, symbols and box-drawing characters.
std::string Cp437ToUtf8(std::string_view dosName);

// Appends code point `c` to `out` in UTF-8.
void AppendUtf8(std::string& out, char32_t c);
