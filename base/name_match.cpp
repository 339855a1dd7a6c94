// SPDX-License-Identifier: MIT
#include "base/name_match.h"

#include "base/codepoint.h"

namespace {

// Two characters of names are the same under case folding. A byte that is
// not valid UTF-8 only equals the same byte.
bool SameCharacter(const CodePoint& a, const CodePoint& b) {
    if (a.valid != b.valid) return false;
    return a.valid ? FoldNameCase(a.value) == FoldNameCase(b.value) : a.value == b.value;
}

}  // namespace

char32_t FoldNameCase(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    switch (c) {
        case 0xE7: case 0xE4: case 0xE5: case 0xE9:  // ç ä å é
        case 0xE6: case 0xF6: case 0xFC: case 0xF1:  // æ ö ü ñ
            return c - 0x20;  // each lies 0x20 above its upper-case partner
        default: return c;
    }
}

int MatchNameWildcard(std::string_view mask, std::string_view name) {
    std::size_t m = 0, n = 0;
    for (;;) {
        if (m < mask.size() && mask[m] == '*') {
            std::size_t dot = mask.find('.', m + 1);
            m = dot == std::string_view::npos ? mask.size() : dot;
            if (!(n < name.size() && name[n] == '.')) {
                std::size_t ndot = name.find('.', n);
                n = ndot == std::string_view::npos ? name.size() : ndot;
            }
            continue;
        }
        if (m == mask.size()) return n == name.size() ? 1 : 0;
        if (n == name.size() && mask[m] == '.') {
            ++m;
            continue;
        }
        if (n == name.size()) return 0;
        CodePoint cm = ReadCodePoint(mask, m), cn = ReadCodePoint(name, n);
        if (mask[m] != '?' && !SameCharacter(cm, cn)) return 0;
        m += cm.length;
        n += cn.length;
    }
}

int CompareNameNoCase(std::string_view a, std::string_view b, std::size_t count) {
    std::size_t pos = 0;
    while (pos < count) {
        if (pos >= a.size()) return pos >= b.size() ? 0 : 1;
        CodePoint ca = ReadCodePoint(a, pos), cb = ReadCodePoint(b, pos);
        if (cb.length == 0 || ca.length != cb.length || !SameCharacter(ca, cb)) return 1;
        pos += ca.length;
    }
    return 0;
}
