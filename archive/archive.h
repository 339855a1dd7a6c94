// The archive format records, the header reader and the checked stream
// wrappers. An ArchiveReader holds everything about the archive being read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct Platform;

inline constexpr uint8_t kMarker[7] = {0x56, 0x65, 0x78, 0x21, 0x1A, 0x07, 0x00};

enum ArchiveFlags : uint16_t { multiVolume = 0x0001, solidArchive = 0x0008 };

enum FileFlags : uint16_t {
    continuedFromPrevious = 0x0001,
    continuedInNext = 0x0002,
    encrypted = 0x0004,
    hasDataArea = 0x8000,
};

inline constexpr uint8_t kFileBlock = 0x74;

struct VolumeHeader {
    uint16_t headerChecksum = 0;
    uint8_t blockType = 0;
    uint16_t archiveFlags = 0;
    uint16_t headerLength = 0;
};

struct FileEntryHeader {
    uint16_t headerChecksum = 0;
    uint8_t blockType = 0;
    uint16_t blockFlags = 0;
    uint16_t headerLength = 0;
    uint32_t compressedSize = 0;
    uint32_t originalSize = 0;
    uint8_t hostSystem = 0;
    uint32_t fileChecksum = 0;
    uint32_t dosDateTime = 0;
    uint8_t versionNeeded = 0;
    uint8_t packingMethod = 0;
    uint16_t nameLength = 0;
    uint32_t fileAttributes = 0;
};

struct ArchiveReader {
    const Platform* platform = nullptr;  // for the reader's own console text
    std::FILE* archiveStream = nullptr;
    // Where archiveStream stands, -1 when not known: asking the stream costs a
    // system call per question. Whoever opens a stream sets -1.
    int64_t streamPos = -1;
    std::vector<char> streamBuffer;  // the stream's buffer (UseArchiveStream)
    std::string volumeName;  // the volume open now; the next one's name follows from it
    VolumeHeader volumeHeader;
    int solid = 0;
    // 64-bit: the sum of a position and two 32-bit sizes cannot wrap, so the
    // block chain always moves forward.
    int64_t nextBlockPos = 0;
    int continuesInNext = 0;
    uint32_t packedLeft = 0;
    FileEntryHeader fileHeader;
    // The current file's stored name, normalised ('\\' separators; lower case
    // for MS-DOS); cut at an embedded zero byte as a C text would be.
    std::string fileName;
    // Called once a further volume is open, before its first header is read:
    // the owner prints what the move means for its command.
    std::function<void(const ArchiveReader&)> volumeOpened;
};

// Bytes read; fewer than `count` only at the end of the file. A failed read
// ends the run ("Read error").
std::size_t CheckedRead(std::FILE* stream, void* buffer, std::size_t count);
// Closes the stream of the file `name`; a failed close ends the run ("File
// close error").
void CheckedClose(std::FILE* stream, const std::string& name);

int ReadArchiveStart(ArchiveReader& archive);
void RequireArchiveStart(ArchiveReader& archive);
int ReadNextFileHeader(ArchiveReader& archive);
// A stored name as the program uses it (fileName): cut at a zero byte, '\\'
// separators, an MS-DOS name lower-cased in its code page and made UTF-8.
std::string NormalisedName(std::string_view stored, uint8_t hostSystem);

// Bytes of the current file's data in this volume: a header without a data
// area owns none, whatever its size field says.
uint32_t FileDataSize(const ArchiveReader& archive);
// Start of the current file's data: nextBlockPos - FileDataSize().
int64_t FileDataStart(const ArchiveReader& archive);

// Takes `stream` (just opened, or nullptr) as the archive stream: it reads in
// blocks of 16 KiB (larger reads of data in the page cache measured slower:
// the copy's destination no longer stays in the first-level cache), and its
// position is not known yet.
void UseArchiveStream(ArchiveReader& archive, std::FILE* stream);

// Absolute positioning of the archive stream (results are not examined: a
// bad position shows up in the next read).
void SeekArchive(ArchiveReader& archive, int64_t position);
