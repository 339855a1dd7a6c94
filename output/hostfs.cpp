// SPDX-License-Identifier: MIT
#include "output/hostfs.h"

#include "base/dostime.h"
#include "base/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

std::string HostPath(std::string_view name) { return HostSeparators(name); }

uint32_t DosStamp(std::time_t t) {
    std::tm local{};
    if (!localtime_r(&t, &local)) return (1u + 32u) << 16;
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

bool SetDescriptorDosStamp(int descriptor, uint32_t dosDateTime) {
    const DosTime stamp = SplitDosStamp(dosDateTime);
    std::tm local{};
    local.tm_year = stamp.year - 1900;
    local.tm_mon = stamp.month - 1;
    local.tm_mday = stamp.day;
    local.tm_hour = stamp.hour;
    local.tm_min = stamp.minute;
    local.tm_sec = stamp.second;
    local.tm_isdst = -1;
    // A stamp that names no real moment leaves the time of writing.
    if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 || local.tm_hour > 23 || local.tm_min > 59 ||
        local.tm_sec > 59)
        return false;
    std::time_t moment = std::mktime(&local);
    if (moment == std::time_t(-1)) return false;
    const timespec times[2] = {{moment, 0}, {moment, 0}};
    return ::futimens(descriptor, times) == 0;
}

