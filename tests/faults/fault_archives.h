// Archives for the fault tests and the fuzz seeds: well-formed volumes from a
// short description, with every field the faults need to bend overridable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct FileSpec {
    std::string name;           // stored name as written
    Bytes data;                 // plain content; fileChecksum is its CRC-32 unless overridden
    bool compressed = false;    // packed by the test encoder (method '5')
    bool variedEncoding = false;       // the encoder's varied mode, seeded by encodingSeed
    uint32_t encodingSeed = 1;
    std::optional<Bytes> packed;       // packed bytes given as they are (no encoding)
    std::size_t cutPackedTo = 0;       // nonzero: keep only this many packed bytes
    uint8_t hostSystem = 0;
    uint32_t attributes = 0x20;
    uint8_t versionNeeded = 15;
    bool hasDataArea = true;
    uint16_t extraFlags = 0;    // further blockFlags bits, e.g. 0x0004 encrypted
    std::optional<uint32_t> compressedSize, originalSize, fileChecksum;
    std::optional<uint16_t> headerLength, nameLength;
};

FileSpec StoredFile(const std::string& name, const Bytes& data);
FileSpec CompressedFile(const std::string& name, const Bytes& data);

struct ArchiveSpec {
    std::vector<FileSpec> files;
    bool solid = false;
    // Nonzero: a volume takes at most this many data bytes, and a file that
    // does not fit continues in the next volume (.vex, .v00, .v01, ...).
    std::size_t volumeDataLimit = 0;
};

// The volumes in order; one unless volumeDataLimit splits the set.
std::vector<Bytes> BuildVolumes(const ArchiveSpec& spec);

// The marker and a main header and nothing else.
Bytes ArchiveStartOnly(bool multiVolume);

// A block of a type other than file header, with a data area of `dataSize`
// bytes claimed (none of them written).
void AppendOtherBlock(Bytes& volume, uint8_t blockType, uint16_t headerLength, uint32_t dataSize);

inline constexpr long long ArchiveStartSize = 7 + 13;
inline long long FileHeaderSize(const std::string& name) { return 32 + static_cast<long long>(name.size()); }
