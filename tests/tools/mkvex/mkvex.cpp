// SPDX-License-Identifier: MIT
// mkvex: makes a VEX archive from files and directories with the test archive
// writer. Names are stored as given (relative, '\\' separators), MS-DOS host,
// DOS date and time from the file's modification time.
//
//   mkvex [-m0] [-s] [-v SIZE] [-d] [-c] [-H HOST] out.vex paths...
//     -m0      store the files (default: compressed)
//     -s       solid archive
//     -v SIZE  volumes of about SIZE bytes: out.vex, out.v00, out.v01, ...
//     -d       also store a directory entry (attribute 0x10) for each directory
//     -c       store the names (UTF-8 on this host) in code page 437, as MS-DOS does
//     -H HOST  host system of every file (default 0, MS-DOS; 3 is Unix): names
//              of another host keep their case when extracted; no -d with it
//   Among the paths, -m0 and -m5 switch the method for the paths after them:
//     mkvex -s sample.vex readme.txt docs -m0 table.csv
//   A file whose packed data would not be smaller than the file is stored.
#include "archive_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

struct Options {
    bool stored = false;
    bool solid = false;
    bool directoryEntries = false;
    size_t volumeSize = 0;
    bool codePage437 = false;
    uint8_t hostSystem = 0;
};

int Usage() {
    std::fprintf(stderr, "usage: mkvex [-m0] [-s] [-v SIZE] [-d] [-c] [-H HOST] out.vex paths...\n");
    return 2;
}

// The stored form of a path as typed: no leading "./" or '/', '\\' separators.
std::string StoredName(const std::string& path) {
    std::string name = path;
    std::replace(name.begin(), name.end(), '/', '\\');
    for (;;) {
        if (name.rfind(".\\", 0) == 0) name.erase(0, 2);
        else if (!name.empty() && name[0] == '\\') name.erase(0, 1);
        else break;
    }
    while (name.size() > 1 && name.back() == '\\') name.pop_back();
    return name;
}

uint32_t ModificationStamp(const fs::path& path) {
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    std::time_t tt = st.st_mtime;
    std::tm local{};
    localtime_r(&tt, &local);
    int year = std::clamp(local.tm_year + 1900, 1980, 2107);
    return DosDateTime(year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

bool ReadWhole(const fs::path& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The name as the archive stores it; false when it has no code page 437 form.
bool Stored(const Options& options, const std::string& name, std::string& stored) {
    if (!options.codePage437) {
        stored = name;
        return true;
    }
    std::optional<std::string> dos = ToCodePage437(name);
    if (!dos) {
        std::fprintf(stderr, "mkvex: %s has no code page 437 form\n", name.c_str());
        return false;
    }
    stored = *dos;
    return true;
}

bool AddPath(ArchivePlan& plan, const Options& options, const fs::path& path, const std::string& name, int& files) {
    std::error_code ec;
    std::string stored;
    if (!Stored(options, name, stored)) return false;
    if (fs::is_directory(path, ec)) {
        if (options.directoryEntries) {
            FileItem dir = Directory(stored);
            dir.dosDateTime = ModificationStamp(path);
            plan.items.push_back(dir);
        }
        std::vector<fs::path> children;
        for (const auto& entry : fs::directory_iterator(path, ec)) children.push_back(entry.path());
        std::sort(children.begin(), children.end());
        for (const auto& child : children)
            if (!AddPath(plan, options, child, name + "\\" + child.filename().string(), files)) return false;
        return true;
    }
    Bytes data;
    if (!ReadWhole(path, data)) {
        std::fprintf(stderr, "mkvex: cannot read %s\n", path.c_str());
        return false;
    }
    FileItem f = options.stored ? StoredFile(stored, data) : CompressedFile(stored, data);
    f.dosDateTime = ModificationStamp(path);
    f.hostSystem = options.hostSystem;
    plan.items.push_back(std::move(f));
    ++files;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string a = argv[i];
        if (a == "-m0") options.stored = true;
        else if (a == "-s") options.solid = true;
        else if (a == "-d") options.directoryEntries = true;
        else if (a == "-c") options.codePage437 = true;
        else if (a == "-v" && i + 1 < argc) options.volumeSize = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "-H" && i + 1 < argc) options.hostSystem = uint8_t(std::strtoul(argv[++i], nullptr, 10));
        else return Usage();
    }
    // Only an MS-DOS header can mark a directory.
    if (options.directoryEntries && options.hostSystem != 0) return Usage();
    if (argc - i < 2) return Usage();
    std::string out = argv[i++];

    ArchivePlan plan;
    plan.solid = options.solid;
    plan.maxVolumeSize = options.volumeSize;
    plan.storeIncompressible = true;
    int files = 0;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-m0" || a == "-m5") {
            options.stored = a == "-m0";
            continue;
        }
        if (!AddPath(plan, options, argv[i], StoredName(argv[i]), files)) return 1;
    }

    BuiltArchive built = BuildArchive(plan);
    if (!WriteVolumes(built, out)) {
        std::fprintf(stderr, "mkvex: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: %d files, %zu volume%s\n", out.c_str(), files, built.volumes.size(),
                built.volumes.size() == 1 ? "" : "s");
    return 0;
}
