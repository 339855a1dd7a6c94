// SPDX-License-Identifier: MIT
#include "base/display.h"

#include <cstdint>

#include "base/codepoint.h"

namespace {

void AppendHexByte(std::string& out, uint8_t b) {
    constexpr char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[b >> 4];
    out += digits[b & 0x0F];
}

// How many bytes at the start are printable ASCII (0x20-0x7E): each is one
// character, shown as it is.
std::size_t PlainPrefix(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && uint8_t(text[n] - 0x20) < 0x5F) ++n;
    return n;
}

// Only bytes below 0x80: each is one character of one column. A look at
// every byte without stopping early, which the compiler does many at a time.
bool AsciiText(std::string_view text) {
    unsigned high = 0;
    for (char c : text) high |= uint8_t(c) >> 7;
    return high == 0;
}

}  // namespace

bool PlainText(std::string_view text) {
    // Every byte looked at, as in AsciiText: most names are all plain.
    unsigned other = 0;
    for (char c : text) other |= uint8_t(c - 0x20) >= 0x5F;
    return other == 0;
}

std::string SafeDisplay(std::string_view text) {
    if (PlainText(text)) return std::string(text);
    const std::size_t plain = PlainPrefix(text);
    std::string out;
    out.reserve(text.size());
    out.append(text.substr(0, plain));
    for (std::size_t pos = plain; pos < text.size();) {
        CodePoint c = ReadCodePoint(text, pos);
        if (c.valid && c.value < 0x20) {
            out += '^';
            out += char(c.value + 0x40);
        } else if (c.valid && c.value == 0x7F) {
            out += "^?";
        } else if (!c.valid || (c.value >= 0x80 && c.value <= 0x9F)) {
            for (std::size_t i = 0; i < c.length; ++i) AppendHexByte(out, uint8_t(text[pos + i]));
        } else {
            out.append(text.substr(pos, c.length));
        }
        pos += c.length;
    }
    return out;
}

std::size_t DisplayWidth(std::string_view shown) {
    // Every ASCII byte, a control too, is a character of one column.
    if (AsciiText(shown)) return shown.size();
    std::size_t width = 0;
    while (width < shown.size() && uint8_t(shown[width]) < 0x80) ++width;
    for (std::size_t pos = width; pos < shown.size();) {
        CodePoint c = ReadCodePoint(shown, pos);
        width += c.valid ? std::size_t(CharacterWidth(c.value)) : 1;
        pos += c.length;
    }
    return width;
}

std::string PadToWidth(std::string_view shown, std::size_t width) {
    std::string out;
    out.reserve(shown.size() > width ? shown.size() : width);  // one allocation
    out.append(shown);
    const std::size_t have = DisplayWidth(shown);
    if (have < width) out.append(width - have, ' ');
    return out;
}

std::string CutToWidth(std::string_view shown, std::size_t width) {
    std::size_t used = 0, pos = 0;
    while (pos < shown.size()) {
        CodePoint c = ReadCodePoint(shown, pos);
        std::size_t w = c.valid ? std::size_t(CharacterWidth(c.value)) : 1;
        if (used + w > width) break;
        used += w;
        pos += c.length;
    }
    return std::string(shown.substr(0, pos));
}
