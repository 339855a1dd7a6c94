// The file-system boundary: names inside the program use '\\' as separator;
// here every '\\' becomes '/' before the host sees the name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

std::string HostPath(std::string_view name);
std::FILE* OpenHostFile(std::string_view name, const char* mode);
// 0 when the directory was created, -1 otherwise (exists, bad name, ...).
int MakeDirectory(std::string_view name);
bool PathExists(std::string_view name);
// The file's modification time as DOS date (high word) and time (low word);
// false when it cannot be read.
bool ReadDosStamp(std::string_view name, uint32_t& dosDateTime);
