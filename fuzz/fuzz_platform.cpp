// SPDX-License-Identifier: MIT
#include "fuzz_platform.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <sys/stat.h>

#include "driver/driver.h"

namespace {

void DiscardConsole(const char*, std::size_t) {}
int NoConsoleInput() { return -1; }
void IgnoreExitBehaviour(ExitBehaviour) {}
void IgnoreText(const char*) {}
ConflictReply CancelConflict(const ConflictQuestion&) { return ConflictReply{ConflictAnswer::Cancel, {}}; }

// Console text is dropped, standard input is at its end, every file
// conflict is cancelled.
const Platform fuzzPlatform{
    .writeConsole = DiscardConsole,
    .readConsoleChar = NoConsoleInput,
    .setExitBehaviour = IgnoreExitBehaviour,
    .showWarning = IgnoreText,
    .askConflict = CancelConflict,
};

void RemoveScratchDirectory() { rmdir(ScratchDirectory().c_str()); }

}  // namespace

const std::string& ScratchDirectory() {
    static const std::string directory = [] {
        struct stat info;
        std::string base = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
        std::string path = base + "/devex-fuzz-" + std::to_string(getpid()) + "/";
        mkdir(path.c_str(), 0700);
        return path;
    }();
    static const bool registered = std::atexit(RemoveScratchDirectory) == 0;
    (void)registered;
    return directory;
}

void WriteScratchFile(const std::string& path, const uint8_t* data, std::size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();  // the scratch directory is ours; this cannot fail
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

void RemoveScratchFile(const std::string& path) { unlink(path.c_str()); }

int RunDevex(const std::vector<std::string>& arguments) { return RunDevex(arguments, OverwriteFlags{}); }

int RunDevex(const std::vector<std::string>& arguments, const OverwriteFlags& overwrite, bool recover) {
    std::vector<const char*> vector{"devex"};
    for (const std::string& argument : arguments) vector.push_back(argument.c_str());
    RunSettings settings;
    settings.recover = recover;
    return RunDriver(int(vector.size()), vector.data(), fuzzPlatform, overwrite, false, 0, settings);
}

void RequireExitCode(int code, std::initializer_list<int> allowed) {
    for (int permitted : allowed)
        if (code == permitted) return;
    std::fprintf(stderr, "devex ended with exit code %d, which this command never gives\n", code);
    std::abort();
}
