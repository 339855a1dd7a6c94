// SPDX-License-Identifier: MIT
// How fuzz_volumes cuts one input into a volume set: the volumes follow each
// other, separated by `volumeSeparator`; a third separator and anything after
// it belong to the third volume. Shared with the seed generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr std::string_view volumeSeparator = "#NEXTVOL";
inline constexpr std::size_t maxVolumes = 3;

struct VolumePart {
    const uint8_t* data;
    std::size_t size;
};

inline std::vector<VolumePart> SplitVolumes(const uint8_t* data, std::size_t size) {
    std::vector<VolumePart> parts;
    std::size_t start = 0;
    const std::size_t separatorLength = volumeSeparator.size();
    for (std::size_t at = 0; parts.size() + 1 < maxVolumes && at + separatorLength <= size;) {
        if (std::string_view(reinterpret_cast<const char*>(data) + at, separatorLength) == volumeSeparator) {
            parts.push_back({data + start, at - start});
            at += separatorLength;
            start = at;
        } else {
            ++at;
        }
    }
    parts.push_back({data + start, size - start});
    return parts;
}
