// SPDX-License-Identifier: MIT
#include "base/text.h"

#include "base/display.h"

#include <cstdint>

namespace {
// Every byte of [first, last) written back, changed or not: the compiler
// then does many at a time (through pointers of their own: a store through
// a string's own would make it read the string's size again after each byte).
void Replace(char* first, char* last, char from, char to) {
    for (; first != last; ++first) *first = *first == from ? to : *first;
}
void Replace(std::string& text, char from, char to) { Replace(text.data(), text.data() + text.size(), from, to); }

std::string Replaced(std::string_view text, char from, char to) {
    std::string result(text);
    Replace(result, from, to);
    return result;
}

// DisplayPath appended to `out`: separators first, so that every backslash
// shown starts an escape. A plain name, the common case, is then shown as it
// is: no second copy. Returns where the shown path starts.
std::size_t AppendShownPath(std::string& out, std::string_view path) {
    const std::size_t start = out.size();
    out.append(path);
    Replace(out.data() + start, out.data() + out.size(), '\\', '/');
    const std::string_view shown = std::string_view(out).substr(start);
    if (!PlainText(shown)) {
        std::string safe = SafeDisplay(shown);
        out.resize(start);
        out += safe;
    }
    return start;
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

std::string& ToInternalSeparators(std::string& text) {
    Replace(text, '/', '\\');
    return text;
}

std::string HostSeparators(std::string_view text) { return Replaced(text, '\\', '/'); }

std::string DisplayPath(std::string_view path) {
    std::string shown;
    AppendShownPath(shown, path);
    return shown;
}

std::string DisplayField(std::string_view path, std::size_t width) {
    std::string shown;
    AppendDisplayField(shown, path, width);
    return shown;
}

std::string& AppendDisplayField(std::string& out, std::string_view path, std::size_t width) {
    out.reserve(out.size() + (path.size() > width ? path.size() : width));  // one allocation for a plain name
    const std::size_t start = AppendShownPath(out, path);
    const std::size_t have = DisplayWidth(std::string_view(out).substr(start));
    if (have < width) out.append(width - have, ' ');
    return out;
}

std::size_t Utf8CutLength(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t keep = limit;
    while (keep > 0 && (uint8_t(text[keep]) & 0xC0) == 0x80) --keep;
    return keep;
}
