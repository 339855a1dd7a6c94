#include "archive/hostfs.h"

#include "base/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

std::string HostPath(std::string_view name) { return HostSeparators(name); }

std::FILE* OpenHostFile(std::string_view name, const char* mode) {
    if (name.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    std::FILE* file = std::fopen(HostPath(name).c_str(), mode);
    struct stat st;
    if (file && fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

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
    uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
    std::tm local{};
    local.tm_year = int(date >> 9) + 80;
    local.tm_mon = int((date >> 5) & 0x0F) - 1;
    local.tm_mday = int(date & 0x1F);
    local.tm_hour = int(time >> 11);
    local.tm_min = int((time >> 5) & 0x3F);
    local.tm_sec = int(time & 0x1F) * 2;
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

