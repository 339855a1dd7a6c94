// SPDX-License-Identifier: MIT
// Name selection by masks and the small path helpers. Paths use '\\'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

int MatchWildcard(std::string_view maskPart, std::string_view namePart);
// 1 when `name` is taken by at least one mask; listing = 1 lets a mask
// without a directory select in every directory.
int IsSelected(std::string_view name, const std::vector<std::string>& masks, int listing);
// 1 when `name` is taken by the masks and by none of the exclusions.
bool IsTaken(std::string_view name, const std::vector<std::string>& masks, const std::vector<std::string>& excludes,
             int listing);
void SplitPath(std::string_view path, std::string& dirOut, std::string& nameOut);
// Offset of the name part of `path`.
std::size_t BaseName(std::string_view path);
int CompareNoCase(std::string_view a, std::string_view b, std::size_t count);
