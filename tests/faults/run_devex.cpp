// SPDX-License-Identifier: MIT
#include "run_devex.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A hung child is killed here; a sanitizer build of devex is slow, so the
// bound is generous. It only guards against hangs and measures nothing.
constexpr auto childDeadline = std::chrono::seconds(120);

[[noreturn]] void ChildFail(const char* what) {
    std::fprintf(stderr, "run_devex: %s: %s\n", what, std::strerror(errno));
    _exit(127);
}

}  // namespace

DevexRun RunDevex(const DevexSetup& setup) {
    const std::string scratch = MakeTempDirectory();
    const std::string inputPath = scratch + "/stdin";
    const std::string outputPath = scratch + "/stdout";
    const std::string errorPath = scratch + "/stderr";
    WriteFile(inputPath, std::vector<unsigned char>(setup.input.begin(), setup.input.end()));

    std::vector<std::string> argumentText{DEVEX_BINARY};
    argumentText.insert(argumentText.end(), setup.arguments.begin(), setup.arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argumentText) argv.push_back(text.data());
    argv.push_back(nullptr);

    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(setup.directory.c_str()) != 0) ChildFail("chdir");
        const int in = open(inputPath.c_str(), O_RDONLY);
        const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) ChildFail("open");
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd : {in, out, err})
            if (fd > 2) close(fd);
        for (const auto& [resource, value] : setup.limits) {
            const struct rlimit limit{rlim_t(value), rlim_t(value)};
            if (setrlimit(resource, &limit) != 0) ChildFail("setrlimit");
        }
        if (!setup.shim.empty()) {
            setenv("LD_PRELOAD", FAULTSHIM_LIBRARY, 1);
            for (const auto& [name, value] : setup.shim) setenv(name.c_str(), value.c_str(), 1);
        }
        // A sanitizer build of devex must accept a preloaded library before its runtime.
        std::string asan = "verify_asan_link_order=0:detect_leaks=1";
        if (const char* given = std::getenv("ASAN_OPTIONS")) asan = std::string(given) + ":" + asan;
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        execv(argv[0], argv.data());
        ChildFail("exec");
    }

    DevexRun run;
    int status = 0;
    struct rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + childDeadline;
    for (;;) {
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child) break;
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > deadline && !run.timedOut) {
            run.timedOut = true;
            kill(child, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.peakRssKb = usage.ru_maxrss;
    run.output = ReadFile(outputPath);
    run.errors = ReadFile(errorPath);
    RemoveTree(scratch);
    return run;
}

std::string MakeTempDirectory() {
    std::string pattern = (fs::temp_directory_path() / "devex-faults-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

void RemoveTree(const std::string& path) {
    std::error_code error;
    // Give back write permission first so that read-only test directories go too.
    for (auto it = fs::recursive_directory_iterator(path, error); !error && it != fs::end(it);
         it.increment(error))
        if (it->is_directory(error)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path, error);
}

std::map<std::string, std::string> SnapshotTree(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Lexically: fs::relative would resolve a link to where it points.
        std::string& record = entries[entry.path().lexically_relative(root).string()];
        // The kind letter first, then what the entry holds.
        if (entry.is_symlink()) {
            record.push_back('l');
            record.append(fs::read_symlink(entry.path()).string());
        } else if (entry.is_directory()) {
            record.push_back('d');
        } else {
            record.push_back('f');
            record.append(ReadFile(entry.path().string()));
        }
    }
    return entries;
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) std::abort();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Words(std::size_t size, uint32_t seed) {
    static const char* const words[] = {"volume ", "archive ", "header ", "window ", "match ",
                                        "literal ", "rank ", "stream\n"};
    std::vector<uint8_t> text;
    uint32_t state = seed;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        for (const char* c = words[(state >> 16) % 8]; *c != '\0' && text.size() < size; ++c)
            text.push_back(uint8_t(*c));
    }
    return text;
}

std::vector<uint8_t> Noise(std::size_t size, uint32_t seed) {
    std::vector<uint8_t> noise(size);
    uint32_t state = seed | 1;  // never zero, which would stay zero
    for (uint8_t& byte : noise) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = uint8_t(state);
    }
    return noise;
}
