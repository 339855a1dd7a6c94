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
    return DosStampOfLocalTime(local);
}

bool SetDescriptorDosStamp(int descriptor, uint32_t dosDateTime) {
    // A stamp that names no real moment leaves the time of writing.
    std::tm local;
    if (!LocalTimeOfDosStamp(dosDateTime, local)) return false;
    std::time_t moment = std::mktime(&local);
    if (moment == std::time_t(-1)) return false;
    const timespec times[2] = {{moment, 0}, {moment, 0}};
    return ::futimens(descriptor, times) == 0;
}

