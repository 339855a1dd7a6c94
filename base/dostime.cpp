// SPDX-License-Identifier: MIT
// DOS stamps to and from local times; see dostime.h.
#include "base/dostime.h"

uint32_t DosStampOfLocalTime(const std::tm& local) {
    int year = local.tm_year + 1900;
    uint32_t date, time;
    if (year < 1980) {  // DOS dates begin in 1980
        date = 1 + 32 * 1;
        time = 0;
    } else {
        if (year > 2107) year = 2107;
        date = uint32_t(local.tm_mday) + 32u * uint32_t(local.tm_mon + 1) + 512u * uint32_t(year - 1980);
        time = uint32_t(local.tm_sec / 2) + 32u * uint32_t(local.tm_min) + 2048u * uint32_t(local.tm_hour);
    }
    return (date << 16) | (time & 0xFFFF);
}

bool LocalTimeOfDosStamp(uint32_t dosDateTime, std::tm& local) {
    const DosTime stamp = SplitDosStamp(dosDateTime);
    local = std::tm{};
    local.tm_year = stamp.year - 1900;
    local.tm_mon = stamp.month - 1;
    local.tm_mday = stamp.day;
    local.tm_hour = stamp.hour;
    local.tm_min = stamp.minute;
    local.tm_sec = stamp.second;
    local.tm_isdst = -1;
    // A day past the month's end runs on into the next, as mktime does.
    return !(local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 || local.tm_hour > 23 || local.tm_min > 59 ||
             local.tm_sec > 59);
}
