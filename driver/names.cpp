// SPDX-License-Identifier: MIT
#include "driver/names.h"

#include "base/name_match.h"
#include "base/text.h"

// Names are UTF-8 here: '?' covers one character, and the case folding takes
// the letters of the DOS code page's pairs as well as ASCII.
int MatchWildcard(std::string_view mask, std::string_view name) { return MatchNameWildcard(mask, name); }

void SplitPath(std::string_view path, std::string& dirOut, std::string& nameOut) {
    std::size_t colon = path.rfind(':');
    std::string_view rest = colon == std::string_view::npos ? path : path.substr(colon + 1);
    std::size_t slash = rest.rfind('\\');
    if (slash == std::string_view::npos) {
        dirOut.clear();
        nameOut.assign(rest);
    } else {
        dirOut.assign(rest.substr(0, slash));
        nameOut.assign(rest.substr(slash + 1));
    }
}

std::size_t BaseName(std::string_view path) {
    std::size_t slash = path.rfind('\\');
    if (slash != std::string_view::npos) return slash + 1;
    std::size_t colon = path.rfind(':');
    if (colon != std::string_view::npos) return colon + 1;
    return 0;
}

int CompareNoCase(std::string_view a, std::string_view b, std::size_t count) { return CompareNameNoCase(a, b, count); }

int IsSelected(std::string_view name, const std::vector<std::string>& masks, int listing) {
    // "*.*" alone takes every name wherever it lies: no need to take the name apart.
    for (const std::string& mask : masks)
        if (mask == "*.*") return 1;
    std::string maskDir, maskName, fileDir, namePart;
    SplitPath(name, fileDir, namePart);
    for (const std::string& mask : masks) {
        bool wild = mask.find_first_of("*?") != std::string::npos;
        SplitPath(mask, maskDir, maskName);
        // "*.*" is how DOS spells every file: it takes names with any number of dots.
        if (maskName != "*.*" && MatchWildcard(maskName, namePart) != 1) continue;
        if (listing == 1 && maskDir.empty()) return 1;
        if (wild && CompareNoCase(maskDir, fileDir, maskDir.size()) == 0) return 1;
        if (CompareNoCase(maskDir, fileDir, std::string::npos) == 0) return 1;
    }
    return 0;
}

bool IsTaken(std::string_view name, const std::vector<std::string>& masks, const std::vector<std::string>& excludes,
             int listing) {
    return IsSelected(name, masks, listing) == 1 && (excludes.empty() || IsSelected(name, excludes, listing) != 1);
}
