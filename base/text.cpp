// SPDX-License-Identifier: MIT
#include "base/text.h"

#include "base/display.h"

#include <cstdint>

namespace {
// Every byte written back, changed or not: the compiler then does many at a time.
void Replace(std::string& text, char from, char to) {
    for (char& c : text) c = c == from ? to : c;
}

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
    // Through pointers of its own: a store through the string's own would
    // make the compiler read its size again after each byte.
    for (char *c = out.data() + start, *end = out.data() + out.size(); c != end; ++c) *c = *c == '\\' ? '/' : *c;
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
