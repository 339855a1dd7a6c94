// SPDX-License-Identifier: MIT
#include "base/platform.h"

#include "base/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

void ConsolePrint(const Platform& platform, const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (std::size_t(length) < sizeof small) {
        va_end(again);
        platform.writeConsole(small, std::size_t(length));
        return;
    }
    std::vector<char> big(std::size_t(length) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    va_end(again);
    platform.writeConsole(big.data(), std::size_t(length));
}

void StopIfAsked(const Platform& platform) {
    if (platform.stopRequested && platform.stopRequested()) AbortRun(Stopped);
}
