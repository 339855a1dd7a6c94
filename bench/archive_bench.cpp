// SPDX-License-Identifier: MIT
// Whole archives tested through the library interface (devex/devex.h): the
// header reader, the volume chain, the decoder and the CRC-32 together, all
// from memory. Prints figures only.
//   usage: archive_bench [fixtures-dir] [megabytes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devex/devex.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The volumes of one archive, by the names the reader asks for.
struct VolumeSet {
    Bytes first;
    std::map<std::string, Bytes> further;
};

VolumeSet LoadArchive(const fs::path& first) {
    VolumeSet set{ReadWhole(first), {}};
    for (const auto& entry : fs::directory_iterator(first.parent_path())) {
        const std::string extension = entry.path().extension().string();
        if (extension.size() == 4 && extension[1] == 'v' && extension != ".vex")
            set.further["arc" + extension] = ReadWhole(entry.path());
    }
    return set;
}

// Tests every file of the archive; the plain bytes, or 0 when one failed.
uint64_t TestArchive(const VolumeSet& set) {
    devex::Archive archive;
    const devex::VolumeSource next = [&set](const std::string& name) -> std::optional<std::span<const uint8_t>> {
        auto found = set.further.find(name);
        if (found == set.further.end()) return std::nullopt;
        return std::span<const uint8_t>(found->second);
    };
    if (!archive.OpenMemory(set.first, "arc.vex", next)) return 0;
    uint64_t plain = 0;
    std::optional<devex::Entry> entry;
    devex::Status status;
    while ((status = archive.Next(entry)) && entry) {
        if (entry->IsDirectory()) continue;
        if (!archive.Test()) return 0;
        plain += entry->originalSize;
    }
    return status ? plain : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures";
    const double targetMb = argc > 2 ? std::atof(argv[2]) : 200.0;
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(dir))
        if (fs::exists(entry.path() / "arc.vex")) paths.push_back(entry.path() / "arc.vex");
    std::sort(paths.begin(), paths.end());
    std::vector<VolumeSet> archives;
    uint64_t packedBytes = 0, plainBytes = 0;
    for (const fs::path& path : paths) {
        archives.push_back(LoadArchive(path));
        packedBytes += archives.back().first.size();
        for (const auto& [name, bytes] : archives.back().further) packedBytes += bytes.size();
        const uint64_t plain = TestArchive(archives.back());
        if (plain == 0) {
            std::printf("%s does not test well\n", path.string().c_str());
            return 1;
        }
        plainBytes += plain;
    }
    if (archives.empty()) {
        std::printf("no archives under %s\n", dir.string().c_str());
        return 1;
    }
    const int passes = static_cast<int>(targetMb * 1e6 / static_cast<double>(plainBytes)) + 1;
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < passes; ++pass)
            for (const VolumeSet& set : archives) TestArchive(set);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double produced = static_cast<double>(plainBytes) * passes;
    std::printf("archives %zu, packed %llu bytes, plain %llu bytes, %d passes\n", archives.size(),
                static_cast<unsigned long long>(packedBytes), static_cast<unsigned long long>(plainBytes), passes);
    std::printf("Archive::Test  %8.1f MB/s of output (best of 3 runs, %.0f MB each)\n", produced / 1e6 / best,
                produced / 1e6);
    return 0;
}
