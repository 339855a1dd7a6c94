// SPDX-License-Identifier: MIT
// Writes a seed corpus for every fuzz target into OUTDIR/<target>/: archives
// from the test archive writer (stored, compressed, solid, directory entries,
// refused files, other blocks, multi-volume sets) and packed streams from the
// test encoder. Small inputs, so that the fuzzers run fast.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decode_input.h"
#include "encoder.h"
#include "archive_writer.h"
#include "volume_split.h"

namespace fs = std::filesystem;

namespace {

Bytes Words(std::size_t size, uint32_t seed) {
    static const char* const words[] = {"the ", "volume ", "of ", "archive ", "header ", "window\n",
                                        "match ", "literal ", "rank ", "stream ", "DEVEX ", "1.5 "};
    Bytes text;
    uint32_t state = seed;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        for (const char* c = words[(state >> 16) % 12]; *c != '\0' && text.size() < size; ++c)
            text.push_back(uint8_t(*c));
    }
    return text;
}

Bytes Binary(std::size_t size, uint32_t seed) {
    Bytes bytes(size);
    uint32_t state = seed;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // Runs and repeats mixed with noise, so that matches of every kind occur.
        bytes[i] = (state >> 28) < 6 && i >= 64 ? bytes[i - 1 - ((state >> 8) & 63)] : uint8_t(state >> 24);
    }
    return bytes;
}

void Save(const fs::path& directory, const std::string& name, const Bytes& bytes) {
    fs::create_directories(directory);
    std::ofstream out(directory / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The volumes one after the other, with the separator of fuzz_volumes
// between them unless `separate` is false.
Bytes Join(const std::vector<Bytes>& volumes, bool separate = true) {
    Bytes joined;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        if (i > 0 && separate) joined.insert(joined.end(), volumeSeparator.begin(), volumeSeparator.end());
        joined.insert(joined.end(), volumes[i].begin(), volumes[i].end());
    }
    return joined;
}

FileItem Varied(FileItem file, uint32_t seed) {
    file.variedEncoding = true;
    file.encodingSeed = seed;
    return file;
}

ArchivePlan Plan(const std::vector<FileItem>& files, bool solid, std::size_t volumeSize) {
    ArchivePlan plan;
    plan.items.assign(files.begin(), files.end());
    plan.solid = solid;
    plan.maxVolumeSize = volumeSize;
    return plan;
}

// Single volumes: each is a seed for listing and for testing.
std::vector<ArchivePlan> SingleVolumes() {
    std::vector<ArchivePlan> plans;
    plans.push_back(Plan({StoredFile("a.txt", Words(300, 1))}, false, 0));
    plans.push_back(Plan({CompressedFile("b.txt", Words(4000, 2))}, false, 0));
    plans.push_back(Plan({Varied(CompressedFile("c.bin", Binary(6000, 3)), 3)}, false, 0));
    plans.push_back(Plan({StoredFile("a.txt", Words(100, 4)), CompressedFile("doc\\b.txt", Words(2000, 5)),
                      Directory("doc"), CompressedFile("DOC/C.TXT", Binary(1500, 6))}, false, 0));
    plans.push_back(Plan({CompressedFile("s1.txt", Words(1500, 7)), StoredFile("s2.dat", Binary(200, 8)),
                      Varied(CompressedFile("s3.txt", Words(2500, 9)), 9), CompressedFile("s4.bin", Binary(800, 10))}, true, 0));
    FileItem encrypted = CompressedFile("secret.txt", Words(500, 11));
    encrypted.extraFlags = 0x0004;
    FileItem newer = StoredFile("new.txt", Words(50, 12));
    newer.versionNeeded = 20;
    FileItem foreign = StoredFile("Unix/Name.TXT", Words(60, 13));
    foreign.hostSystem = 3;
    plans.push_back(Plan({encrypted, newer, foreign, StoredFile("empty", {})}, false, 0));
    FileItem zeros = CompressedFile("zeros", Bytes(20000, 0));
    plans.push_back(Plan({zeros}, false, 0));
    return plans;
}

std::vector<ArchivePlan> VolumeSets() {
    std::vector<ArchivePlan> plans;
    plans.push_back(Plan({StoredFile("split.txt", Words(3000, 20))}, false, 1200));
    plans.push_back(Plan({CompressedFile("split.txt", Words(9000, 21))}, false, 900));
    plans.push_back(Plan({StoredFile("a.txt", Words(400, 22)), CompressedFile("b.bin", Binary(3000, 23)),
                      StoredFile("c.txt", Words(300, 24))}, false, 1000));
    plans.push_back(Plan({CompressedFile("s1.txt", Words(2000, 25)), CompressedFile("s2.txt", Words(3000, 26)),
                      StoredFile("s3.txt", Words(500, 27))}, true, 400));
    return plans;
}

void DecodeSeeds(const fs::path& directory) {
    struct Sequence {
        std::vector<Bytes> files;
        bool varied;
        uint8_t chunk;
        uint8_t failure;
    };
    const std::vector<Sequence> sequences = {
        {{Words(3000, 30)}, false, 0, 0},
        {{Binary(5000, 31)}, true, 0, 0},
        {{Bytes(70000, 'z')}, false, 0, 0},
        {{Words(70000, 32)}, true, 1, 0},
        {{{}}, false, 0, 0},
        {{Bytes{'x'}}, false, 0, 0},
        {{Words(800, 33), Words(900, 34), Binary(700, 35)}, true, 0, 0},
        {{Words(1200, 36), Words(1300, 37), Words(1400, 38), Words(1500, 39)}, false, 2, 0},
        {{Words(2000, 40)}, false, 0, 0xF1},
        {{Words(2000, 41), Words(2000, 42)}, false, 0, 0xE2},
    };
    int index = 0;
    for (const Sequence& sequence : sequences) {
        Bytes input{uint8_t(sequence.files.size() - 1), sequence.chunk, sequence.failure};
        EncoderSession* session = NewEncoderSession();
        for (std::size_t i = 0; i < sequence.files.size(); ++i) {
            const Bytes& plain = sequence.files[i];
            const Bytes packed = EncodeFile(*session, plain.data(), plain.size(), i > 0,
                                            EncodeOptions{uint32_t(index + 1), sequence.varied});
            PutUint24(input, uint32_t(plain.size()));
            if (i + 1 < sequence.files.size()) PutUint24(input, uint32_t(packed.size()));
            input.insert(input.end(), packed.begin(), packed.end());
        }
        FreeEncoderSession(session);
        Save(directory, "seed-" + std::to_string(index++), input);
    }
}

// fuzz_roundtrip: plain bytes with the encoder's options in front.
void RoundTripSeeds(const fs::path& directory) {
    struct Sequence {
        std::vector<Bytes> files;
        bool varied;
    };
    const std::vector<Sequence> sequences = {
        {{Words(4000, 50)}, false},
        {{Words(4000, 51)}, true},
        {{Binary(3000, 52)}, true},
        {{Bytes(5000, 0)}, true},
        {{Words(900, 53), Binary(800, 54), Words(700, 55)}, true},
        {{Words(300, 56), Words(300, 57), Words(300, 58), Words(300, 59)}, false},
    };
    int index = 0;
    for (const Sequence& sequence : sequences) {
        Bytes input{uint8_t((sequence.files.size() - 1) | (sequence.varied ? 4 : 0)), uint8_t(index + 1), 0};
        for (std::size_t i = 0; i < sequence.files.size(); ++i) {
            const Bytes& plain = sequence.files[i];
            if (i + 1 < sequence.files.size()) {
                input.push_back(uint8_t(plain.size()));
                input.push_back(uint8_t(plain.size() >> 8));
            }
            input.insert(input.end(), plain.begin(), plain.end());
        }
        Save(directory, "seed-" + std::to_string(index++), input);
    }
}

}  // namespace

int main(int count, char** vector) {
    if (count != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTDIR\n");
        return 2;
    }
    const fs::path out(vector[1]);
    int index = 0;
    for (const ArchivePlan& plan : SingleVolumes()) {
        const BuiltArchive built = BuildArchive(plan);
        const Bytes& volume = built.volumes.at(0);
        const std::string name = "seed-" + std::to_string(index++);
        Save(out / "fuzz_list", name, volume);
        Save(out / "fuzz_test", name, volume);
        Save(out / "fuzz_extract", name, volume);
        if (built.blocks.empty()) continue;
        // The ends of a volume: cut inside the last header and inside the last
        // data, padded with zeros or with 0x1A, with a stray byte.
        const BlockInfo& last = built.blocks.back();
        const std::vector<std::pair<std::string, Bytes>> ends = {
            {"cut-header-", Bytes(volume.begin(), volume.begin() + long(last.start + 9))},
            {"cut-data-", Bytes(volume.begin(), volume.begin() + long(last.dataStart + last.dataSize / 2))},
            {"zero-padded-", Join({volume, Bytes(64, 0x00)}, false)},
            {"ctrlz-padded-", Join({volume, Bytes(128, 0x1A)}, false)},
            {"stray-", Join({volume, Bytes(1, 0x74)}, false)},
        };
        for (const auto& [prefix, damaged] : ends) {
            Save(out / "fuzz_test", prefix + name, damaged);
            Save(out / "fuzz_list", prefix + name, damaged);
            Save(out / "fuzz_extract", prefix + name, damaged);
        }
    }
    index = 0;
    for (ArchivePlan plan : VolumeSets()) {
        // fuzz_volumes takes up to three volumes: widen the volumes until the set fits.
        std::vector<Bytes> volumes = BuildArchive(plan).volumes;
        while (volumes.size() > maxVolumes) {
            plan.maxVolumeSize += plan.maxVolumeSize / 4;
            volumes = BuildArchive(plan).volumes;
        }
        const std::string name = "seed-" + std::to_string(index++);
        Save(out / "fuzz_volumes", name, Join(volumes));
        Save(out / "fuzz_extract", "set-" + name, Join(volumes));
        Save(out / "fuzz_test", "first-volume-" + name, volumes.at(0));
        // The first volume cut short inside the split file's part.
        if (volumes.size() < 2) continue;
        const Bytes& first = volumes.at(0);
        const Bytes cut(first.begin(), first.end() - long(first.size() / 8));
        Save(out / "fuzz_volumes", "cut-first-" + name, Join({cut, volumes.at(1)}));
    }
    DecodeSeeds(out / "fuzz_decode");
    RoundTripSeeds(out / "fuzz_roundtrip");
    std::printf("seeds written to %s\n", out.c_str());
    return 0;
}
