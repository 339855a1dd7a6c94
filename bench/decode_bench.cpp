// SPDX-License-Identifier: MIT
// DecodeFile speed over the shared fixture archives, and zlib inflate on the
// same plain bytes when zlib is linked. Prints figures only.
//   usage: decode_bench [fixtures-dir] [megabytes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "unpack/decode.h"

#ifdef DEVEX_HAVE_ZLIB
#include <zlib.h>
#endif

namespace fs = std::filesystem;

namespace {

struct Packed {
    std::vector<uint8_t> data;
    uint32_t originalSize = 0;
    bool continueSolid = false;
};

std::vector<uint8_t> ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Le(const std::vector<uint8_t>& b, size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

// The compressed files of one archive (all volumes), in order.
void CollectArchive(const fs::path& first, std::vector<Packed>& out) {
    std::vector<fs::path> volumes{first};
    for (int i = 0;; ++i) {
        fs::path next = first;
        next.replace_extension(".v" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        if (!fs::exists(next)) break;
        volumes.push_back(next);
    }
    bool solid = false, decodedBefore = false, lastCompressed = false;
    for (const fs::path& volume : volumes) {
        const std::vector<uint8_t> b = ReadWhole(volume);
        if (b.size() < 20) return;
        solid = (Le(b, 10, 2) & 0x0008) != 0;
        size_t pos = 7 + Le(b, 12, 2);
        while (pos + 32 <= b.size()) {
            const uint32_t flags = Le(b, pos + 3, 2);
            const uint32_t headerLength = Le(b, pos + 5, 2);
            const uint32_t dataSize = (flags & 0x8000) ? Le(b, pos + 7, 4) : 0;
            if (b[pos + 2] == 0x74 && pos + headerLength + dataSize <= b.size()) {
                const auto begin = b.begin() + static_cast<long>(pos + headerLength);
                if (flags & 0x0001) {
                    if (lastCompressed) out.back().data.insert(out.back().data.end(), begin, begin + dataSize);
                } else if (b[pos + 25] != '0' && (Le(b, pos + 28, 4) & 0x10) == 0) {
                    Packed p;
                    p.data.assign(begin, begin + dataSize);
                    p.originalSize = Le(b, pos + 11, 4);
                    p.continueSolid = solid && decodedBefore;
                    decodedBefore = true;
                    out.push_back(std::move(p));
                    lastCompressed = true;
                } else {
                    lastCompressed = false;
                }
            }
            pos += headerLength + dataSize;
        }
    }
}

struct Source {
    const std::vector<uint8_t>* data;
    size_t pos;
};

struct Sink {
    Source source;
    std::vector<uint8_t>* plain;  // kept on the first pass only
    uint64_t bytes;
};

int32_t ReadMemory(void* context, uint8_t* buffer, uint32_t count) {
    Sink* s = static_cast<Sink*>(context);
    const size_t left = s->source.data->size() - s->source.pos;
    const size_t n = count < left ? count : left;
    std::copy_n(s->source.data->begin() + static_cast<long>(s->source.pos), n, buffer);
    s->source.pos += n;
    return static_cast<int32_t>(n);
}

int32_t WriteMemory(void* context, const uint8_t* buffer, uint32_t count) {
    Sink* s = static_cast<Sink*>(context);
    s->bytes += count;
    if (s->plain) s->plain->insert(s->plain->end(), buffer, buffer + count);
    return static_cast<int32_t>(count);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures";
    const double targetMb = argc > 2 ? std::atof(argv[2]) : 200.0;
    std::vector<Packed> files;
    std::vector<fs::path> archives;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (fs::exists(entry.path() / "arc.vex")) archives.push_back(entry.path() / "arc.vex");
    }
    std::sort(archives.begin(), archives.end());
    for (const fs::path& archive : archives) CollectArchive(archive, files);
    uint64_t packedBytes = 0, plainBytes = 0;
    for (const Packed& p : files) {
        packedBytes += p.data.size();
        plainBytes += p.originalSize;
    }
    if (files.empty() || plainBytes == 0) {
        std::printf("no compressed files under %s\n", dir.string().c_str());
        return 1;
    }

    WorkArea* work = AllocateWorkArea();
    BuildLookupTables(work);

    // One pass that keeps the plain bytes (for the zlib peer), then timed passes.
    std::vector<std::vector<uint8_t>> plains(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        Sink sink{{&files[i].data, 0}, &plains[i], 0};
        DecodeFile(work, PackedStream{ReadMemory, WriteMemory, &sink}, files[i].continueSolid ? 1 : 0,
                   files[i].originalSize);
    }
    const int passes = static_cast<int>(targetMb * 1e6 / static_cast<double>(plainBytes)) + 1;
    double best = 1e30;
    uint64_t produced = 0;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        produced = 0;
        for (int pass = 0; pass < passes; ++pass) {
            for (const Packed& p : files) {
                Sink sink{{&p.data, 0}, nullptr, 0};
                DecodeFile(work, PackedStream{ReadMemory, WriteMemory, &sink}, p.continueSolid ? 1 : 0, p.originalSize);
                produced += sink.bytes;
            }
        }
        const double t = Seconds(start);
        if (t < best) best = t;
    }
    ReleaseWorkArea(work);
    const double devexMbs = static_cast<double>(produced) / 1e6 / best;
    std::printf("files %zu, packed %llu bytes, plain %llu bytes, %d passes\n", files.size(),
                static_cast<unsigned long long>(packedBytes), static_cast<unsigned long long>(plainBytes), passes);
    std::printf("DecodeFile     %8.1f MB/s of output (best of 3 runs, %.0f MB each)\n", devexMbs,
                static_cast<double>(produced) / 1e6);

#ifdef DEVEX_HAVE_ZLIB
    std::vector<std::vector<uint8_t>> deflated(plains.size());
    uint64_t deflatedBytes = 0;
    for (size_t i = 0; i < plains.size(); ++i) {
        uLongf size = compressBound(static_cast<uLong>(plains[i].size()));
        deflated[i].resize(size);
        compress2(deflated[i].data(), &size, plains[i].data(), static_cast<uLong>(plains[i].size()), 6);
        deflated[i].resize(size);
        deflatedBytes += size;
    }
    std::vector<uint8_t> out(1 << 20);
    double zbest = 1e30;
    uint64_t zproduced = 0;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        zproduced = 0;
        for (int pass = 0; pass < passes; ++pass) {
            for (size_t i = 0; i < deflated.size(); ++i) {
                uLongf size = static_cast<uLongf>(out.size());
                uncompress(out.data(), &size, deflated[i].data(), static_cast<uLong>(deflated[i].size()));
                zproduced += size;
            }
        }
        const double t = Seconds(start);
        if (t < zbest) zbest = t;
    }
    const double zlibMbs = static_cast<double>(zproduced) / 1e6 / zbest;
    std::printf("zlib inflate   %8.1f MB/s of output (level 6, %llu bytes deflated)\n", zlibMbs,
                static_cast<unsigned long long>(deflatedBytes));
    std::printf("ratio DecodeFile / inflate: %.2f\n", devexMbs / zlibMbs);
#else
    std::printf("zlib not linked: no inflate figure\n");
#endif
    return 0;
}
