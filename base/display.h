// SPDX-License-Identifier: MIT
// Names and paths as the console shows them, and their width in terminal
// columns. A stored name may hold any bytes: control bytes and escape
// sequences must never reach a terminal, and padding must count columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text made safe to show: control bytes 0x00-0x1F and 0x7F in caret form
// ("^[" for ESC, "^J" for a newline, "^?" for DEL); bytes that are not valid
// UTF-8, and the two bytes of each C1 control U+0080-U+009F, as "\xNN"
// (upper-case hex). Everything else is kept. Apply it after '\\' has been
// turned into '/', so that every backslash shown starts an escape.
std::string SafeDisplay(std::string_view text);
// Only printable ASCII (0x20-0x7E): SafeDisplay keeps it as it is, and each
// byte is one column.
bool PlainText(std::string_view text);

// Columns a terminal gives one character: 2 for East Asian Wide and Fullwidth
// characters, 0 for combining marks (Mn, Me), else 1.
int CharacterWidth(char32_t c);

// Columns of a shown text (see SafeDisplay): the sum of its characters'
// widths; a byte that is not valid UTF-8 counts 1.
std::size_t DisplayWidth(std::string_view shown);

// `shown` followed by spaces up to `width` columns (a left-aligned field like
// printf's "%-Ns"); a text already as wide or wider is returned unchanged.
std::string PadToWidth(std::string_view shown, std::size_t width);

// The longest start of `shown` that fits in `width` columns, cut between
// characters; combining marks stay with the character they follow.
std::string CutToWidth(std::string_view shown, std::size_t width);
