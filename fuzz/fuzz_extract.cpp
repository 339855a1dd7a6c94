// SPDX-License-Identifier: MIT
// The extract commands over a generated volume set (volume_split.h) into a
// destination that fights back: at the names the seeds use stand a hard link
// and a link to a file outside, links to directories outside, a dangling
// link, a FIFO, a directory and a plain file. The input's last byte picks x
// or e and how existing targets are settled. Whatever the archive holds,
// nothing outside the destination changes, no temporary file stays, and
// nothing in the destination is written through a link. Built as
// fuzz_recover, the same runs go in the recovery mode, with every kind of
// damage the archive holds searched past.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "output/target.h"
#include "driver/driver.h"
#include "fuzz_platform.h"
#include "volume_split.h"

namespace fs = std::filesystem;

namespace {

const std::string victimText = "victim\n";

struct Places {
    std::string outside, dest;
    Places() : outside(ScratchDirectory() + "outside/"), dest(ScratchDirectory() + "dest/") {}
    // The trees go with the process, so that the scratch directory can go too.
    ~Places() {
        std::error_code ec;
        fs::remove_all(dest, ec);
        fs::remove_all(outside, ec);
    }
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_extract: %s\n", what);
    std::abort();
}

void PrepareOutside(const Places& p) {
    std::error_code ec;
    fs::remove_all(p.outside, ec);
    fs::create_directories(p.outside + "sub");
    std::ofstream(p.outside + "victim", std::ios::binary) << victimText;
}

void PrepareDestination(const Places& p) {
    std::error_code ec;
    fs::remove_all(p.dest, ec);
    fs::create_directories(p.dest + "c.bin");
    fs::create_hard_link(p.outside + "victim", p.dest + "a.txt");
    fs::create_symlink(p.outside + "victim", p.dest + "b.txt");
    fs::create_directory_symlink(p.outside, p.dest + "doc");
    fs::create_directory_symlink("../outside/sub", p.dest + "unix");
    fs::create_symlink(p.outside + "absent", p.dest + "split.txt");
    mkfifo((p.dest + "s1.txt").c_str(), 0600);
    std::ofstream(p.dest + "s2.dat", std::ios::binary) << "old\n";
}

// Outside: the victim as it was, the empty sub, nothing else.
void CheckOutside(const Places& p) {
    Require(Slurp(p.outside + "victim") == victimText, "a file outside the destination was written");
    int entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(p.outside)) {
        (void)entry;
        ++entries;
    }
    Require(entries == 2, "an entry appeared outside the destination");
}

// Every target was committed or aborted: no unnamed file is still open, no
// hidden temporary file stays. (A name on disk proves nothing: an archive
// may hold ".devex-" names of its own.)
void CheckTargetsSettled() { Require(PendingTargetCount() == 0, "a temporary file stayed behind"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const Places places;
    static const bool prepared = (PrepareOutside(places), true);
    (void)prepared;
    PrepareDestination(places);

    const std::string& directory = ScratchDirectory();
    const std::string names[maxVolumes] = {directory + "set.vex", directory + "set.v00", directory + "set.v01"};
    std::vector<VolumePart> parts = SplitVolumes(data, size);
    for (std::size_t i = 0; i < maxVolumes; ++i) {
        if (i < parts.size())
            WriteScratchFile(names[i], parts[i].data, parts[i].size);
        else
            RemoveScratchFile(names[i]);
    }
    uint8_t mode = size > 0 ? data[size - 1] : 0;
    OverwriteFlags flags;
    switch ((mode >> 1) % 4) {
        case 0: flags.overwriteExisting = 1; break;
        case 1: flags.updateExisting = 1; break;
        case 2: flags.preserveExisting = 1; break;
        default: break;  // the question, which the fuzz platform cancels
    }
    std::vector<std::string> arguments{(mode & 1) ? "e" : "x", names[0], places.dest};
#ifdef DEVEX_FUZZ_RECOVER
    constexpr bool recover = true;
#else
    constexpr bool recover = false;
#endif
    RequireExitCode(RunDevex(arguments, flags, recover), {0, 1, 2, 3, 5, 66, 255});
    CheckOutside(places);
    CheckTargetsSettled();
    for (const std::string& name : names) RemoveScratchFile(name);
    return 0;
}
