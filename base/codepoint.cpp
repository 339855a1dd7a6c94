// SPDX-License-Identifier: MIT
#include "base/codepoint.h"

#include <cstdint>

namespace {

bool IsContinuation(std::string_view text, std::size_t pos) {
    return pos < text.size() && (uint8_t(text[pos]) & 0xC0) == 0x80;
}

}  // namespace

CodePoint ReadCodePoint(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return {};
    auto lead = uint8_t(text[pos]);
    CodePoint single{lead, 1, lead < 0x80};
    if (lead < 0xC2 || lead > 0xF4) return single;  // ASCII, continuation, overlong 2-byte lead, beyond U+10FFFF
    std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (!IsContinuation(text, pos + i)) return single;
        value = (value << 6) | (uint8_t(text[pos + i]) & 0x3F);
    }
    constexpr char32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return single;
    return {value, length, true};
}
