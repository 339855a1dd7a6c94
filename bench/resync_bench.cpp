// SPDX-License-Identifier: MIT
// The recovery mode's search over garbage: how fast the reader passes over
// damaged bytes looking for the next sound file header (none is there), on
// random bytes and on bytes full of the file header's type byte. Prints
// figures; it is not a test.
#include "archive/archive.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

double BestGigabytesPerSecond(const std::vector<uint8_t>& bytes, int rounds) {
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        std::unique_ptr<ArchiveStream> stream = MemoryArchiveStream(bytes);
        int64_t end = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const int64_t found = FindFileHeader(*stream, 0, end);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (found >= 0 || end != int64_t(bytes.size())) std::printf("  (a header was found in the garbage at %lld)\n", (long long)found);
        best = std::max(best, double(bytes.size()) / 1e9 / s);
    }
    return best;
}

}  // namespace

int main() {
    constexpr std::size_t size = 1u << 30;
    std::vector<uint8_t> random(size);
    std::mt19937_64 generator(7);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t word = generator();
        for (int b = 0; b < 8; ++b) random[i + std::size_t(b)] = uint8_t(word >> (8 * b));
    }
    std::printf("search for the next sound file header over 1 GiB, one core, best of 3\n");
    std::printf("  random bytes                      %6.2f GB/s\n", BestGigabytesPerSecond(random, 3));
    // Every fourth byte the file header's type: each is a candidate to test.
    std::vector<uint8_t> typed = random;
    for (std::size_t i = 2; i < size; i += 4) typed[i] = kFileBlock;
    std::printf("  random bytes, every 4th a 0x74    %6.2f GB/s\n", BestGigabytesPerSecond(typed, 3));
    return 0;
}
