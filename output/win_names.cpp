// SPDX-License-Identifier: MIT
// Names Windows cannot hold; see win_names.h. Pure text rules, built on
// every host so that they are tested everywhere.
#include "output/win_names.h"

#include <array>
#include <cstdint>

#include "base/text.h"

namespace {

// Device names, matched without case on the part of the name before its
// first dot with trailing spaces dropped: "con", "Con.txt" and "NUL .x"
// all open the device. COM and LPT also take the superscript digits.
bool DeviceName(std::string_view name) {
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    UpperCase(base);
    static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view device : plain)
        if (base == device) return true;
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
    const std::string_view digit = std::string_view(base).substr(3);
    if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";  // superscript 1, 2, 3
}

bool ForbiddenCharacter(std::string_view name) {
    for (unsigned char c : name) {
        if (c < 0x20) return true;
        switch (c) {
            case '<':
            case '>':
            case ':':
            case '"':
            case '|':
            case '?':
            case '*':
            case '\\':
            case '/': return true;
            default: break;
        }
    }
    return false;
}

// UTF-16 units of a UTF-8 name: four-byte sequences take two.
std::size_t Utf16Length(std::string_view name) {
    std::size_t units = 0;
    for (unsigned char c : name) {
        if ((c & 0xC0) != 0x80) ++units;
        if (c >= 0xF0) ++units;
    }
    return units;
}

}  // namespace

const char* WindowsNameProblem(std::string_view component) {
    if (component.empty() || component == "." || component == "..") return "it is not a name Windows can give a file";
    if (ForbiddenCharacter(component)) return "Windows does not allow < > : \" / \\ | ? * or control characters in names";
    if (component.back() == '.' || component.back() == ' ')
        return "Windows drops a dot or space at the end of a name";
    if (DeviceName(component)) return "Windows keeps this name for a device";
    if (Utf16Length(component) > 255) return "it is longer than Windows names can be";
    return nullptr;
}
