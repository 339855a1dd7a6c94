// SPDX-License-Identifier: MIT
// A DOS date and time as stored (date in the high word, time in the low),
// taken apart. Seconds are kept in two-second steps.
#pragma once

#include <cstdint>
#include <ctime>

struct DosTime {
    int year, month, day, hour, minute, second;
};

constexpr DosTime SplitDosStamp(uint32_t dosDateTime) {
    const uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
    return DosTime{int(date >> 9) + 1980,   int((date >> 5) & 0x0F), int(date & 0x1F),
                   int(time >> 11),         int((time >> 5) & 0x3F), int(time & 0x1F) * 2};
}
static_assert(SplitDosStamp(0x5A6B5C4Du).year == 2025 && SplitDosStamp(0x5A6B5C4Du).second == 26);

// A local time as a DOS stamp: times before 1980 give 1980-01-01 00:00,
// times after 2107 the year 2107.
uint32_t DosStampOfLocalTime(const std::tm& local);
// A DOS stamp as a local time for mktime (tm_isdst -1); false when the stamp
// names no real moment (a month, hour, minute or second out of range, day 0).
bool LocalTimeOfDosStamp(uint32_t dosDateTime, std::tm& local);
