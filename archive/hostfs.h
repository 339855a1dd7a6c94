// The file-system boundary: names inside the program use '\\' as separator;
// here every '\\' becomes '/' before the host sees the name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

std::string HostPath(std::string_view name);
// Opens for reading; a directory does not open (its reads would fail later).
std::FILE* OpenHostFile(std::string_view name, const char* mode);
// Creates an output file. With `replace` an existing file is truncated and an
// existing symbolic link is removed first, so the data never goes through a
// link to a place outside the destination; without it, an existing entry of
// any kind (a dangling link too) makes the creation fail.
std::FILE* CreateHostFile(std::string_view name, bool replace);
// 0 when the directory was created, -1 otherwise (exists, bad name, ...).
int MakeDirectory(std::string_view name);
// Anything at that name, a dangling symbolic link included.
bool PathExists(std::string_view name);
// The file's modification time as DOS date (high word) and time (low word);
// false unless it is a regular file that can be opened for reading.
bool ReadDosStamp(std::string_view name, uint32_t& dosDateTime);
// Dates an open output file with a DOS date and time (local time), access and
// modification alike; its buffered data is written first. False when the
// stamp names no real moment or the system refuses.
bool SetFileDosStamp(std::FILE* file, uint32_t dosDateTime);
