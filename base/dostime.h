// SPDX-License-Identifier: MIT
// A DOS date and time as stored (date in the high word, time in the low),
// taken apart. Seconds are kept in two-second steps.
#pragma once

#include <cstdint>

struct DosTime {
    int year, month, day, hour, minute, second;
};

constexpr DosTime SplitDosStamp(uint32_t dosDateTime) {
    const uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
    return DosTime{int(date >> 9) + 1980,   int((date >> 5) & 0x0F), int(date & 0x1F),
                   int(time >> 11),         int((time >> 5) & 0x3F), int(time & 0x1F) * 2};
}
static_assert(SplitDosStamp(0x5A6B5C4Du).year == 2025 && SplitDosStamp(0x5A6B5C4Du).second == 26);
