// SPDX-License-Identifier: MIT
#include "base/text.h"

#include "base/display.h"

#include <cstdint>

namespace {
std::string Replaced(std::string_view text, char from, char to) {
    std::string result(text);
    for (char& c : result)
        if (c == from) c = to;
    return result;
}
}  // namespace

std::string& UpperCase(std::string& text) {
    for (char& c : text) c = AsciiUpper(c);
    return text;
}

std::string& LowerCase(std::string& text) {
    for (char& c : text) c = AsciiLower(c);
    return text;
}

std::string InternalSeparators(std::string_view text) { return Replaced(text, '/', '\\'); }

std::string HostSeparators(std::string_view text) { return Replaced(text, '\\', '/'); }

std::string DisplayPath(std::string_view path) { return SafeDisplay(HostSeparators(path)); }

std::string DisplayField(std::string_view path, std::size_t width) { return PadToWidth(DisplayPath(path), width); }

std::size_t Utf8CutLength(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t keep = limit;
    while (keep > 0 && (uint8_t(text[keep]) & 0xC0) == 0x80) --keep;
    return keep;
}
