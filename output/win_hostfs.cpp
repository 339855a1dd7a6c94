// SPDX-License-Identifier: MIT
// The host side of names and times, on Windows; see hostfs.h. DOS stamps
// are local time, as on DOS: the runtime's local zone turns them into the
// file's UTC times, as mktime does on POSIX.
#include "output/hostfs.h"

#include <cerrno>
#include <ctime>

#include "base/dostime.h"
#include "base/text.h"
#include "output/win_host.h"

std::string HostPath(std::string_view name) { return HostSeparators(name); }

uint32_t DosStamp(std::time_t t) {
    std::tm local{};
    if (localtime_s(&local, &t) != 0) return (1u + 32u) << 16;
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
    // A stamp that names no real moment leaves the time of writing; a day
    // past the month's end runs on into the next, as on POSIX.
    if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 || local.tm_hour > 23 || local.tm_min > 59 ||
        local.tm_sec > 59)
        return false;
    const std::time_t moment = std::mktime(&local);
    if (moment == std::time_t(-1)) return false;
    // Seconds since 1970 as 100 ns units since 1601.
    const uint64_t ticks = (uint64_t(moment) + 11644473600ull) * 10000000ull;
    FILETIME time;
    time.dwLowDateTime = DWORD(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = DWORD(ticks >> 32);
    return SetFileTime(win::HandleOf(descriptor), nullptr, &time, &time) != 0;
}
