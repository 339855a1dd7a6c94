// SPDX-License-Identifier: MIT
#include "e2e_support.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace fs = std::filesystem;

const std::string usageText =
    "\n Usage:     DEVEX <command> <archive> <files...>\n"
    "\n <Commands>\n"
    "\n x       Extract files with full path"
    "\n e       Extract files to current directory"
    "\n t       Test archive files"
    "\n v       Verbosely list contents of archive"
    "\n l       List contents of archive"
    "\n";

RunResult RunDevex(const std::string& directory, const std::vector<std::string>& args, const std::string* input) {
    // Standard input comes from a file outside the working directory.
    std::string inputPath = "/dev/null";
    char inputTemplate[] = "/tmp/devex-e2e-input-XXXXXX";
    if (input) {
        int fd = mkstemp(inputTemplate);
        if (fd < 0) throw std::runtime_error("mkstemp");
        if (write(fd, input->data(), input->size()) != ssize_t(input->size())) throw std::runtime_error("write");
        close(fd);
        inputPath = inputTemplate;
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(inputPath.c_str(), O_RDONLY);
        int devnull = open("/dev/null", O_WRONLY);
        if (in < 0 || devnull < 0 || chdir(directory.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(pipeFds[1], 1);
        dup2(devnull, 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        alarm(120);  // a run that hangs ends with SIGALRM instead of stalling the suite
        std::vector<char*> argv;
        std::string program = DEVEX_BINARY;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    RunResult result;
    char buffer[65536];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (input) unlink(inputTemplate);
    return result;
}

Tree ReadTree(const std::string& root) {
    Tree tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        // A link is what it points to as text, never opened: it may lead to a
        // directory, a FIFO or nowhere.
        fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st)) tree[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(st)) tree[rel] = DirMark;
        else if (fs::is_regular_file(st)) tree[rel] = ReadFileText(it->path().string());
        else tree[rel] = "<special>";
    }
    return tree;
}

Tree Changes(const Tree& before, const Tree& after) {
    Tree changes;
    for (const auto& [path, content] : after) {
        auto it = before.find(path);
        if (it == before.end() || it->second != content) changes[path] = content;
    }
    for (const auto& [path, content] : before)
        if (!after.count(path)) changes[path] = "<removed>";
    return changes;
}

std::string Fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[4096];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return std::string(buffer, size_t(n < 0 ? 0 : n));
}

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

void SetModificationTime(const std::string& path, int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    utimbuf times{};
    times.actime = times.modtime = std::mktime(&t);
    utime(path.c_str(), &times);
}

Bytes SampleText(size_t size, uint32_t seed) {
    static const char* words[] = {"vex ", "archive ", "volume ", "solid ", "window ", "the ", "of ",
                                  "data\n", "rank ", "table ", "match ", "literal ", "1.5 ", "header\n"};
    Bytes out;
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        const char* w = words[(x >> 16) % (sizeof words / sizeof *words)];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(size);
    return out;
}

Bytes RandomBytes(size_t size, uint32_t seed) {
    Bytes out(size);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 7;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = uint8_t(x >> 24);
    }
    return out;
}

std::string NameFrom(size_t index, const std::string& text) {
    std::string name = std::to_string(index) + "_";
    for (char c : text) name += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return name;
}

Sandbox::Sandbox() {
    char tmpl[] = "/tmp/devex-e2e-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    root = tmpl;
    work = root + "/work";
    fs::create_directory(work);
}

Sandbox::~Sandbox() {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}

BuiltArchive Sandbox::Write(const ArchivePlan& plan, const std::string& firstName) const {
    BuiltArchive built = BuildArchive(plan);
    WriteVolumes(built, firstName);
    return built;
}

void Sandbox::WriteVolumes(const BuiltArchive& built, const std::string& firstName) const {
    if (!::WriteVolumes(built, Path(firstName))) throw std::runtime_error("cannot write volumes");
}

RunResult Sandbox::Run(const std::vector<std::string>& args, const std::string* input) {
    Tree before = ReadTree(root);
    created.clear();
    RunResult r = RunDevex(work, args, input);
    // Keys relative to `work`; anything written beside it shows as "../name".
    for (const auto& [path, content] : Changes(before, ReadTree(root))) {
        if (path == "work") continue;
        created[path.rfind("work/", 0) == 0 ? path.substr(5) : "../" + path] = content;
    }
    return r;
}

// Runs devex in `directory`. Standard input is a file holding `input`, or a
// pseudo-terminal (no echo) into which `input` is typed; standard output and
// standard error are pipes.
FullRun RunCaptured(const std::string& directory, const std::vector<std::string>& args, const std::string& input,
                    Input kind, ErrorTo error) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0) throw std::runtime_error("pipe");
    if (error == ErrorTo::Pipe) {
        if (pipe(errPipe) != 0) throw std::runtime_error("pipe");
    } else {
        // The parent reads the terminal's master side, the child writes its slave side.
        errPipe[0] = posix_openpt(O_RDWR | O_NOCTTY);
        if (errPipe[0] < 0 || grantpt(errPipe[0]) != 0 || unlockpt(errPipe[0]) != 0) throw std::runtime_error("pty");
        errPipe[1] = open(ptsname(errPipe[0]), O_RDWR | O_NOCTTY);
        if (errPipe[1] < 0) throw std::runtime_error("pts");
        termios modes{};
        tcgetattr(errPipe[1], &modes);
        modes.c_oflag &= ~tcflag_t(OPOST);
        modes.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(errPipe[1], TCSANOW, &modes);
    }
    int inFd = -1, master = -1;
    std::string inputPath;
    if (kind == Input::Terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("pty");
        inFd = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (inFd < 0) throw std::runtime_error("pts");
        termios modes{};
        tcgetattr(inFd, &modes);
        modes.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(inFd, TCSANOW, &modes);
        // Typed ahead: the line discipline keeps it until devex reads.
        if (write(master, input.data(), input.size()) != ssize_t(input.size())) throw std::runtime_error("type");
    } else {
        char path[] = "/tmp/devex-options-input-XXXXXX";
        inFd = mkstemp(path);
        if (inFd < 0) throw std::runtime_error("mkstemp");
        inputPath = path;
        if (write(inFd, input.data(), input.size()) != ssize_t(input.size())) throw std::runtime_error("write");
        lseek(inFd, 0, SEEK_SET);
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(directory.c_str()) != 0) _exit(127);
        dup2(inFd, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {inFd, outPipe[0], outPipe[1], errPipe[0], errPipe[1], master})
            if (fd > 2) close(fd);
        alarm(120);  // a run that hangs ends with SIGALRM instead of stalling the suite
        std::vector<std::string> copies = args;
        std::string program = DEVEX_BINARY;
        std::vector<char*> argv{program.data()};
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    close(inFd);
    FullRun run;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (master >= 0) close(master);
    if (!inputPath.empty()) unlink(inputPath.c_str());
    return run;
}
