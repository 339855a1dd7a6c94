// SPDX-License-Identifier: MIT
// encoder_speed FILE...: encodes each file once (as one fresh stream) and
// prints its ratio and the encoder's throughput.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "encoder.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EncoderSession* session = NewEncoderSession();
        auto start = std::chrono::steady_clock::now();
        std::vector<uint8_t> packed = EncodeFile(*session, data.data(), data.size(), false, {});
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        FreeEncoderSession(session);
        std::printf("%s: %zu -> %zu bytes, ratio %.3f (%.1f%%), %.1f MB/s\n", argv[i], data.size(),
                    packed.size(), data.empty() ? 0.0 : double(data.size()) / double(packed.size()),
                    data.empty() ? 0.0 : 100.0 * double(packed.size()) / double(data.size()),
                    double(data.size()) / 1e6 / seconds);
    }
    return 0;
}
