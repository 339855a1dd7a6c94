// SPDX-License-Identifier: MIT
// Text helpers shared by every layer: separators, ASCII case and UTF-8-safe
// cuts. Inside the program the path separator is '\\'; the host and the
// console use '/'.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// ASCII letters only fold; bytes from 0x80 up stay unchanged.
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
std::string& UpperCase(std::string& text);
std::string& LowerCase(std::string& text);

// Typed and stored names: every '/' becomes the internal '\\'.
std::string InternalSeparators(std::string_view text);
// The same in place.
std::string& ToInternalSeparators(std::string& text);
// Every internal '\\' becomes '/': the name as the host and the console see it.
std::string HostSeparators(std::string_view text);
// A path as the console shows it: host separators, then control bytes and
// bytes that are not UTF-8 as escapes (SafeDisplay), so that no stored name
// can steer the terminal or forge a line.
std::string DisplayPath(std::string_view path);
// DisplayPath left-aligned in a field of `width` terminal columns: printf's
// "%-Ns" counting columns, not bytes.
std::string DisplayField(std::string_view path, std::size_t width);
// The same appended to `out`.
std::string& AppendDisplayField(std::string& out, std::string_view path, std::size_t width);

// Length of the longest prefix of at most `limit` bytes that does not end
// inside a UTF-8 sequence.
std::size_t Utf8CutLength(std::string_view text, std::size_t limit);
