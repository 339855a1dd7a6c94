// SPDX-License-Identifier: MIT
// The host side of names and times: names inside the program use '\\' as
// separator, and every '\\' becomes '/' before the host sees a name; DOS
// dates and times to and from the host's clock.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

std::string HostPath(std::string_view name);
// A time as DOS date (high word) and time (low word), local time; times
// before 1980 give 1980-01-01 00:00, times after 2107 the year 2107.
uint32_t DosStamp(std::time_t time);
// Dates the file open as `descriptor` with a DOS date and time (local time),
// access and modification alike. False when the stamp names no real moment
// or the system refuses.
bool SetDescriptorDosStamp(int descriptor, uint32_t dosDateTime);
