// The archive format records, the header reader and the checked stream
// wrappers. An ArchiveReader holds everything about the archive being read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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

// What the reader reads one volume from: a host file or bytes in memory. The
// calls behave as the C library's streams do on a file opened "rb" (a seek
// past the end is allowed and the reads there give nothing).
class ArchiveStream {
public:
    virtual ~ArchiveStream() = default;
    // Bytes read; fewer than `count` at the end or after a read error.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // A read has failed (not merely reached the end).
    virtual bool Failed() = 0;
    virtual void Seek(int64_t position) = 0;
    virtual void Skip(int64_t count) = 0;  // forward from the current position
    virtual int64_t Tell() = 0;
    // false when the close failed.
    virtual bool Close() = 0;
};

// A host file, through the C library's stream; nullptr when it does not open.
std::unique_ptr<ArchiveStream> OpenArchiveFile(std::string_view name);
// Bytes owned by the caller, which keeps them until the stream is closed.
std::unique_ptr<ArchiveStream> MemoryArchiveStream(std::span<const uint8_t> bytes);

struct ArchiveReader {
    const Platform* platform = nullptr;  // for the reader's own console text
    std::unique_ptr<ArchiveStream> archiveStream;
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
    std::string storedName;    // the name's bytes as the header holds them
    bool headerIntact = true;  // the current file header's checksum matched
    // The stream of each further volume, by its name; nullptr when it is not
    // there. Unset: the host file of that name.
    std::function<std::unique_ptr<ArchiveStream>(const std::string& volumeName)> openVolume;
    // Called once a further volume is open, before its first header is read:
    // the owner prints what the move means for its command.
    std::function<void(const ArchiveReader&)> volumeOpened;
    // Called right after the reader reported damage (a broken header checksum,
    // a cut header, a block past the end of its volume): the owner counts it.
    std::function<void()> damageFound;
    // The current file was to go on in a further volume and does not: the
    // flag is set outside a volume set, or the next volume does not continue
    // it. Its data has ended; the owner clears this before each file.
    bool splitBroken = false;
    // The file header that stood where a continuation should have been: the
    // header loop takes it as the next file.
    struct HeaderRecord {
        FileEntryHeader fileHeader;
        std::string fileName;
        std::string storedName;
        bool headerIntact = true;
        int64_t nextBlockPos = 0;
    };
    bool pendingHeader = false;
    HeaderRecord pending;
};

// Bytes read; fewer than `count` only at the end of the file. A failed read
// ends the run ("Read error").
std::size_t CheckedRead(ArchiveStream& stream, void* buffer, std::size_t count);
// Closes the stream of the file `name`; a failed close ends the run ("File
// close error").
void CheckedClose(std::FILE* stream, const std::string& name);
// Closes the archive's stream, if one is open; a failed close ends the run.
void CloseArchive(ArchiveReader& archive);

int ReadArchiveStart(ArchiveReader& archive);
void RequireArchiveStart(ArchiveReader& archive);
// 0 at the end of the volume: the end of its blocks, padding (bytes all 0x00
// or all 0x1A), or damage reported as "Unexpected end of archive" (a header
// cut by the end, a block that would end past it).
int ReadNextFileHeader(ArchiveReader& archive);
// A stored name as the program uses it (fileName): cut at a zero byte, '\\'
// separators, an MS-DOS name lower-cased in its code page and made UTF-8.
std::string NormalisedName(std::string_view stored, uint8_t hostSystem);
// Makes the pending header (if any) the current one, positioned as
// ReadNextFileHeader leaves it; false when there is none.
bool TakePendingHeader(ArchiveReader& archive);
// Takes the current header's `continuedInNext` into `continuesInNext`: only
// an archive marked as a volume set continues; elsewhere the flag is damage
// (`splitBroken`).
void TakeContinuation(ArchiveReader& archive);

// Bytes of the current file's data in this volume: a header without a data
// area owns none, whatever its size field says.
uint32_t FileDataSize(const ArchiveReader& archive);
// Start of the current file's data: nextBlockPos - FileDataSize().
int64_t FileDataStart(const ArchiveReader& archive);

// Absolute positioning of the archive stream (results are not examined: a
// bad position shows up in the next read).
void SeekArchive(ArchiveReader& archive, int64_t position);
