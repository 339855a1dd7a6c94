// SPDX-License-Identifier: MIT
// Archive writer of the tests: makes VEX 1.5 volume files from a short
// description. Every header field can be set, so tests can build well-formed
// archives and every kind of damaged one. Test tool only, never part of the
// product; it has its own CRC-32 and does not use devex_core.
//
// Typical use:
//
//     ArchivePlan plan;
//     plan.solid = true;
//     plan.items.push_back(CompressedFile("doc\\a.txt", Text("hello hello")));
//     plan.items.push_back(Directory("doc"));
//     plan.items.push_back(StoredFile("b.bin", bytes));
//     BuiltArchive built = BuildArchive(plan);
//     WriteVolumes(built, dir + "/arc.vex");        // arc.vex, arc.v00, ...
//
// A file's data is split over volumes by `parts` (the packed size of every part
// but the last; each boundary starts a new volume) or by `maxVolumeSize` of the
// archive. Each part's header carries its own `compressedSize`; the last part's
// header carries the whole file's CRC-32; the continuation flags are set for
// each part. Damage: the overrides on each record, then `TruncateAt`,
// `AppendBytes` and `PatchBytes` on the built volumes, located with `blocks`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Archive flags.
inline constexpr uint16_t multiVolume = 0x0001;
inline constexpr uint16_t solidArchive = 0x0008;
// File flags.
inline constexpr uint16_t continuedFromPrevious = 0x0001;
inline constexpr uint16_t continuedInNext = 0x0002;
inline constexpr uint16_t encrypted = 0x0004;
inline constexpr uint16_t hasDataArea = 0x8000;

// Standard CRC-32 of `size` bytes (started from 0xFFFFFFFF, inverted at the end).
uint32_t Crc32(const uint8_t* data, size_t size);
inline uint32_t Crc32(const Bytes& data) { return Crc32(data.data(), data.size()); }

// DOS date (high word) and time (low word) as `dosDateTime` stores them.
uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second);

Bytes Text(const std::string& text);

// Host systems of the file header.
inline constexpr uint8_t hostMsDos = 0;
inline constexpr uint8_t hostUnix = 3;

// A name in UTF-8 as MS-DOS stores it, in code page 437: ASCII stays, every
// other character becomes its code page byte. Empty when a character of the
// name has no place in the code page.
std::optional<std::string> ToCodePage437(const std::string& utf8Name);
// The same for names a test knows to fit; throws std::invalid_argument otherwise.
std::string DosName(const std::string& utf8Name);

// Main header of each volume. `multiVolume` is added by itself when the set
// has more than one volume, `solidArchive` when the plan is solid.
struct MainHeaderPlan {
    uint16_t archiveFlags = 0;
    uint8_t blockType = 0x73;
    Bytes extra;                             // bytes after the 13 fixed ones
    std::optional<uint16_t> headerLength;    // default 13 + extra.size()
    std::optional<uint16_t> headerChecksum;  // default: the right one
    bool wrongChecksum = false;              // store the right checksum XOR 0xFFFF
};

struct FileItem {
    std::string name;        // stored name, bytes as written
    Bytes data;              // plain content of the whole file
    char packingMethod = '0';  // '0' stored; anything else is compressed
    // Packed bytes as they are; without them a compressed file is packed by
    // the test encoder and a stored one is its data.
    std::optional<Bytes> packed;
    bool variedEncoding = false;  // encoder's varied mode
    uint32_t encodingSeed = 1;
    uint8_t hostSystem = 0;
    uint32_t fileAttributes = 0x20;
    uint32_t dosDateTime = 0x5A2B5C00;  // 2025-01-11 11:32:00
    uint8_t versionNeeded = 15;
    uint16_t extraFlags = 0;     // added to the flags, e.g. `encrypted`
    bool dataArea = true;        // set `hasDataArea` and write the data
    Bytes afterName;             // bytes after the name inside headerLength
    // Packed size of each part but the last: the file is split over
    // parts.size() + 1 volumes, each boundary starting a new volume.
    std::vector<size_t> parts;
    // Overrides (applied to every part of a split file).
    std::optional<uint16_t> blockFlags;   // the whole flag word
    std::optional<uint32_t> compressedSize, originalSize, fileChecksum;
    std::optional<uint16_t> nameLength, headerLength, headerChecksum;
    bool wrongHeaderChecksum = false;     // right checksum XOR 0xFFFF
};

// A block of a type other than a file header.
struct OtherBlock {
    uint8_t blockType = 0x75;
    uint16_t blockFlags = 0;   // `hasDataArea` is added when `data` is not empty
    Bytes data;                // data area
    Bytes headerExtra;         // header bytes after the 7 common ones (and the size)
    std::optional<uint16_t> headerLength;
    std::optional<uint32_t> dataSize;   // size field, default data.size()
};

struct RawBytes { Bytes bytes; };  // written as they are
struct VolumeBreak {};             // the next item starts a new volume

using Item = std::variant<FileItem, OtherBlock, RawBytes, VolumeBreak>;

FileItem StoredFile(const std::string& name, const Bytes& data);
FileItem CompressedFile(const std::string& name, const Bytes& data);
// Directory entry: attribute 0x10, no data.
FileItem Directory(const std::string& name);

struct ArchivePlan {
    std::vector<Item> items;
    bool solid = false;
    MainHeaderPlan mainHeader;
    // Nonzero: volumes of about this many bytes; a file's data that does not
    // fit continues in the next volume (at least one data byte per part).
    size_t maxVolumeSize = 0;
    bool includeMarker = true;
    // Store a compressed file whose packed data would not be smaller than its
    // data, as an archiver does (a file with `packed` given is kept as it is).
    bool storeIncompressible = false;
};

// Where each block went, for damage at exact places.
struct BlockInfo {
    size_t volume = 0;
    size_t start = 0;        // offset of the block header
    size_t headerLength = 0;
    size_t dataStart = 0;
    size_t dataSize = 0;
    std::string name;        // file name, empty for other blocks
};

struct BuiltArchive {
    std::vector<Bytes> volumes;
    std::vector<BlockInfo> blocks;   // in order of writing, every part of a split file
};

BuiltArchive BuildArchive(const ArchivePlan& plan);

// File name of volume `index` (0 = the first) of the set that begins with
// `firstName`: arc.vex, arc.v00, arc.v01, ..., arc.v99, arc.w00.
std::string VolumeName(const std::string& firstName, size_t index);

// Writes volume i to VolumeName(firstPath, i); returns false on a failure.
bool WriteVolumes(const BuiltArchive& built, const std::string& firstPath);
bool WriteFileBytes(const std::string& path, const Bytes& bytes);

// Damage on a built volume.
void TruncateAt(Bytes& volume, size_t size);
void AppendBytes(Bytes& volume, const Bytes& bytes);
void PatchBytes(Bytes& volume, size_t offset, const Bytes& bytes);
