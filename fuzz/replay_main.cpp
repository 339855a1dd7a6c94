// SPDX-License-Identifier: MIT
// Replays fuzz inputs without libFuzzer: every file named on the command line,
// and every file inside a directory named there, goes once through the target.
// A crash or a sanitizer report fails the run; so does a missing path.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

bool ReplayFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("replay %s (%zu bytes)\n", path.c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int count, char** vector) {
    int replayed = 0;
    for (int i = 1; i < count; ++i) {
        std::filesystem::path path(vector[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& file : files) replayed += ReplayFile(file) ? 1 : 0;
        } else if (ReplayFile(path)) {
            ++replayed;
        } else {
            std::fprintf(stderr, "cannot read %s\n", vector[i]);
            return 1;
        }
    }
    std::printf("%d inputs replayed\n", replayed);
    return 0;
}
