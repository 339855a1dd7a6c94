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
