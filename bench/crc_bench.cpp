// SPDX-License-Identifier: MIT
// CRC-32 throughput: ours against zlib's crc32 on the same buffer, in one
// run. Prints figures; it is not a test.
#include "base/crc32.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#ifdef DEVEX_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

template <typename F>
double BestMegabytesPerSecond(const std::vector<uint8_t>& data, int rounds, F&& run, uint32_t& result) {
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        result = run();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double mbps = double(data.size()) / 1e6 / s;
        if (mbps > best) best = mbps;
    }
    return best;
}

}  // namespace

int main() {
    std::vector<uint8_t> data(64u << 20);
    std::mt19937_64 random(1);
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
        uint64_t v = random();
        for (int k = 0; k < 8; ++k) data[i + k] = uint8_t(v >> (8 * k));
    }
    uint32_t ours = 0;
    double oursSpeed = BestMegabytesPerSecond(data, 7, [&] { return ~Crc32Update(0xFFFFFFFFu, data.data(), data.size()); }, ours);
    std::printf("crc32 over %zu MiB, best of 7\n", data.size() >> 20);
    std::printf("  devex Crc32Update  %8.0f MB/s  (crc %08x)\n", oursSpeed, ours);
#ifdef DEVEX_HAVE_ZLIB
    uint32_t theirs = 0;
    double zlibSpeed = BestMegabytesPerSecond(data, 7, [&] {
        return uint32_t(crc32(0L, data.data(), uInt(data.size())));
    }, theirs);
    std::printf("  zlib crc32         %8.0f MB/s  (crc %08x)%s\n", zlibSpeed, theirs, theirs == ours ? "" : "  MISMATCH");
    std::printf("  ratio devex/zlib   %8.2f\n", oursSpeed / zlibSpeed);
#endif
    return 0;
}
