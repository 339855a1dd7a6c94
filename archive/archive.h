// SPDX-License-Identifier: MIT
// The archive format records, the header reader and the checked stream
// wrappers. An ArchiveReader holds everything about the archive being read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fileid.h"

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
// A file header's fixed fields; its name follows them.
inline constexpr std::size_t kFixedHeaderSize = 32;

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

// The fixed fields of a block header, little-endian, as any block starts:
// a file header fills them all, another block the first ones.
FileEntryHeader ParseFixedHeader(const uint8_t (&fixed)[kFixedHeaderSize]);
// Bytes of data a header owns: none without a data area, whatever its size
// field says.
inline uint32_t DataAreaSize(const FileEntryHeader& h) { return (h.blockFlags & hasDataArea) ? h.compressedSize : 0; }
// Where the block after the one at `blockStart` begins. 64-bit: the sum of a
// position and two 32-bit sizes cannot wrap, so the chain always moves on.
inline int64_t NextBlockPosition(int64_t blockStart, const FileEntryHeader& h) {
    return blockStart + h.headerLength + int64_t(DataAreaSize(h));
}
// An MS-DOS directory entry: it has no data to extract or test.
inline bool IsDirectoryEntry(const FileEntryHeader& h) { return h.hostSystem == 0 && (h.fileAttributes & 0x10); }

// The bytes of one volume, read at any position: a host file or bytes in
// memory. Reads may come from several threads at once.
class PositionedSource {
public:
    virtual ~PositionedSource() = default;
    // Bytes at `position`, fewer at the end of the volume (a position past
    // it holds none); -1 when the read failed (errno set).
    virtual int64_t ReadAt(int64_t position, void* buffer, std::size_t count) const = 0;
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
    // The same volume for positioned reads on other threads, living as long
    // as its holders (after this stream is closed too); nullptr where the
    // stream has none.
    virtual std::shared_ptr<const PositionedSource> Share() { return nullptr; }
    // Which file the volume is; false when it is no host file.
    virtual bool Identity(FileIdentity&) { return false; }
    // `bytes` are the volume's at `position`, read before (by a look ahead):
    // a stream may serve reads there from them instead of reading again.
    virtual void Offer(int64_t /*position*/, std::span<const uint8_t> /*bytes*/) {}
};

// A host file; nullptr when it does not open (errno set), or is a directory.
std::unique_ptr<ArchiveStream> OpenArchiveFile(std::string_view name);
// Bytes owned by the caller, which keeps them until the stream is closed.
std::unique_ptr<ArchiveStream> MemoryArchiveStream(std::span<const uint8_t> bytes);
// The host file `name` exists, and which file it is.
bool HostFileIdentity(std::string_view name, FileIdentity& identity);

// A light look at the block chain for work ahead of the reader: nothing is
// reported and nothing ends the run; a block it cannot be sure of ends the
// look, and the reader meets it itself.
struct BlockPeek {
    enum Kind { File, Other, End } kind = End;
    FileEntryHeader header;
    int64_t dataStart = 0;  // of a file header's data area
    int64_t nextPos = 0;    // the block after it
    std::string fileName;   // normalised; read only when asked for
};
class HeaderScanner {
public:
    explicit HeaderScanner(std::shared_ptr<const PositionedSource> source) : source_(std::move(source)) {}
    // The block at `position`. End: the volume ends, a read fails, or the
    // block is cut, too short or continued from or in another volume.
    BlockPeek Peek(int64_t position, bool wantName);
    // `count` bytes of the volume at `position`, from the bytes the look read
    // when it holds them; false when they are not all there.
    bool Bytes(int64_t position, uint8_t* out, std::size_t count) { return ReadScan(position, out, count); }

private:
    bool ReadScan(int64_t position, uint8_t* out, std::size_t count);
    std::shared_ptr<const PositionedSource> source_;
    std::vector<uint8_t> buffer_;  // bytes [bufferPos_, bufferPos_ + size) of the volume
    int64_t bufferPos_ = 0;
};

struct ArchiveReader {
    const Platform* platform = nullptr;  // for the reader's own console text
    std::unique_ptr<ArchiveStream> archiveStream;
    std::string volumeName;  // the volume open now; the next one's name follows from it
    VolumeHeader volumeHeader;
    int solid = 0;
    int64_t nextBlockPos = 0;  // see NextBlockPosition
    int continuesInNext = 0;
    uint32_t packedLeft = 0;
    bool volumeEnded = false;  // the volume's blocks have ended (cleanly or not)
    // The recovery mode: where the chain breaks, the reader looks for the
    // next sound file header and goes on there (see FindFileHeader).
    bool recover = false;
    int64_t lastHeaderEnd = 0;  // the first byte after the last sound header of this volume
    int64_t lastBlockEnd = 0;   // and after its block: where blocks that are not sure begin
    // A range of bytes was passed over since the owner last cleared this: a
    // solid chain may miss what was there.
    bool chainBroken = false;
    int64_t bytesSkipped = 0;   // in all, over the run
    long headersDistrusted = 0; // file headers whose checksum failed, passed over
    bool volumeLost = false;    // the last move to a further volume passed over one
    // The current file went on into a volume passed over: its parts are lost.
    bool partsLost = false;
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
    // Called before the data of a file moves on to a further volume: false
    // when writing what came before failed, and the file ends first.
    std::function<bool()> mayLeaveVolume;
    // A read of packed data failed, and the system's reason.
    bool readFailed = false;
    int readError = 0;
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
    // The volumes opened so far that are host files: no target may take
    // their place while the archive is read.
    std::vector<FileIdentity> volumesRead;
};

// The recovery mode's way on where the chain broke at `breakPos`: the next
// sound file header from `from` on; the bytes passed over beyond `breakPos`
// are reported on a line of their own and counted. True with the stream at
// that header; false when the volume holds none.
bool Resynchronise(ArchiveReader& archive, int64_t from, int64_t breakPos);
// The first position at or after `from` where a file header begins that is
// sound by every measure the reader has (type, lengths, checksum, data
// within the volume), the stream left there; -1 when there is none, `end`
// then being where the volume ends. A failed read ends the run.
int64_t FindFileHeader(ArchiveStream& stream, int64_t from, int64_t& end);

// The volumes a target must not replace: those read so far and every
// further one of the set that exists.
std::vector<FileIdentity> ProtectedVolumes(const ArchiveReader& archive);

// Bytes read; fewer than `count` only at the end of the file. A failed read
// ends the run ("Read error").
std::size_t CheckedRead(ArchiveStream& stream, void* buffer, std::size_t count);
// Closes the archive's stream, if one is open; a failed close ends the run.
void CloseArchive(ArchiveReader& archive);

int ReadArchiveStart(ArchiveReader& archive);
// ReadArchiveStart, or in the recovery mode where the marker or main header
// is damaged, the first sound file header of the volume (read as a volume of
// an archive that is not solid and no set). False when neither is there.
bool StartVolume(ArchiveReader& archive);
void RequireArchiveStart(ArchiveReader& archive);
// 0 at the end of the volume: the end of its blocks, padding (bytes all 0x00
// or all 0x1A), or damage reported as "Unexpected end of archive" (a header
// cut by the end, a block that would end past it).
int ReadNextFileHeader(ArchiveReader& archive);
// A stored name as the program uses it (fileName): cut at a zero byte, '\\'
// separators, an MS-DOS name lower-cased in its code page and made UTF-8.
std::string NormalisedName(std::string_view stored, uint8_t hostSystem);
// The same into `name`, which keeps its room.
void AssignNormalisedName(std::string& name, std::string_view stored, uint8_t hostSystem);
// Makes the pending header (if any) the current one, positioned as
// ReadNextFileHeader leaves it; false when there is none.
bool TakePendingHeader(ArchiveReader& archive);
// Takes the current header's `continuedInNext` into `continuesInNext`: only
// an archive marked as a volume set continues; elsewhere the flag is damage
// (`splitBroken`).
void TakeContinuation(ArchiveReader& archive);

// Bytes of the current file's data in this volume (DataAreaSize).
uint32_t FileDataSize(const ArchiveReader& archive);
// Start of the current file's data: nextBlockPos - FileDataSize().
int64_t FileDataStart(const ArchiveReader& archive);

// Absolute positioning of the archive stream (results are not examined: a
// bad position shows up in the next read).
void SeekArchive(ArchiveReader& archive, int64_t position);
