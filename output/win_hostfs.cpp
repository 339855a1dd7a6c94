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
    return DosStampOfLocalTime(local);
}

bool SetDescriptorDosStamp(int descriptor, uint32_t dosDateTime) {
    // A stamp that names no real moment leaves the time of writing.
    std::tm local;
    if (!LocalTimeOfDosStamp(dosDateTime, local)) return false;
    const std::time_t moment = std::mktime(&local);
    if (moment == std::time_t(-1)) return false;
    // Seconds since 1970 as 100 ns units since 1601.
    const uint64_t ticks = (uint64_t(moment) + 11644473600ull) * 10000000ull;
    FILETIME time;
    time.dwLowDateTime = DWORD(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = DWORD(ticks >> 32);
    return SetFileTime(win::HandleOf(descriptor), nullptr, &time, &time) != 0;
}
