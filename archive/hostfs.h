// The file-system boundary: names inside the program use '\\' as separator;
// here every '\\' becomes '/' before the host sees the name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

std::string HostPath(std::string_view name);
// Opens for reading; a directory does not open (its reads would fail later).
std::FILE* OpenHostFile(std::string_view name, const char* mode);
// A time as DOS date (high word) and time (low word), local time; times
// before 1980 give 1980-01-01 00:00, times after 2107 the year 2107.
uint32_t DosStamp(std::time_t time);
// Dates the file open as `descriptor` with a DOS date and time (local time),
// access and modification alike. False when the stamp names no real moment
// or the system refuses. Extracted files are created by the safe layer
// (safefs.h), never by name here.
bool SetDescriptorDosStamp(int descriptor, uint32_t dosDateTime);
