#include "platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
void DefaultWrite(const char* text, std::size_t length) { std::fwrite(text, 1, length, stdout); }
int DefaultRead() {
    std::fflush(stdout);
    return std::getchar();
}
void DefaultExitBehaviour(ExitBehaviour) {}
void DefaultText(const char*) {}
void DefaultToggle() {}
ConflictReply DefaultConflict(const std::string&) { return ConflictReply{}; }
void DefaultEnd(int code) {
    std::fflush(stdout);
    std::exit(code);
}
}  // namespace

// Until a front end fills it: plain standard output, no questions answered.
Platform platform = {DefaultWrite, DefaultRead,  DefaultExitBehaviour, DefaultText,
                     DefaultToggle, DefaultText, DefaultConflict,      DefaultEnd};

void ConsolePrint(const char* format, ...) {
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

void EndProcess(int code) {
    platform.endProcess(code);
    std::abort();  // a front end's endProcess never returns
}

std::string DisplayPath(std::string_view path) {
    std::string shown(path);
    for (char& c : shown)
        if (c == '\\') c = '/';
    return shown;
}
