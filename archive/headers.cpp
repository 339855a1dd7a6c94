// SPDX-License-Identifier: MIT
// Marker, main header and the block chain of one volume.
#include "archive/archive.h"

#include "base/crc32.h"
#include "base/cp437.h"
#include "base/fatal.h"
#include "base/platform.h"
#include "base/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Where each fixed field lies; the file header's checksum covers the bytes
// from the block type on, and then its name.
constexpr std::size_t kTypeAt = 2, kFlagsAt = 3, kLengthAt = 5, kPackedAt = 7, kOriginalAt = 11, kHostAt = 15,
                      kCrcAt = 16, kTimeAt = 20, kVersionAt = 24, kMethodAt = 25, kNameLengthAt = 26,
                      kAttributesAt = 28;
static_assert(kAttributesAt + 4 == kFixedHeaderSize, "the fixed fields fill the fixed header");
static_assert(kPackedAt + 4 == 11, "a block with a data area needs 11 bytes for its size");

uint16_t HeaderChecksum(const uint8_t* bytes, std::size_t count, uint32_t crc = 0xFFFFFFFFu) {
    return uint16_t(~Crc32Update(crc, bytes, count) & 0xFFFF);
}

int64_t TellArchive(ArchiveReader& archive) { return archive.archiveStream->Tell(); }

// Damage is reported, then counted by the reader's owner.
void ReportDamage(ArchiveReader& archive, const char* text) {
    ConsolePrint(*archive.platform, "%s", text);
    if (archive.damageFound) archive.damageFound();
}

}  // namespace

std::size_t CheckedRead(ArchiveStream& stream, void* buffer, std::size_t count) {
    if (count == 0) return 0;
    std::size_t got = stream.Read(buffer, count);
    if (got < count && stream.Failed()) AbortRunWithReason(ReadError, errno);
    return got;
}

void CloseArchive(ArchiveReader& archive) {
    std::unique_ptr<ArchiveStream> stream = std::move(archive.archiveStream);
    if (stream && !stream->Close()) AbortRunWithReason(CloseError, errno, archive.volumeName);
}

void SeekArchive(ArchiveReader& archive, int64_t position) {
    if (position < 0) position = 0;  // a position before the start reads from the start
    archive.archiveStream->Seek(position);
}

FileEntryHeader ParseFixedHeader(const uint8_t (&fixed)[kFixedHeaderSize]) {
    FileEntryHeader h;
    h.headerChecksum = Le16(fixed);
    h.blockType = fixed[kTypeAt];
    h.blockFlags = Le16(fixed + kFlagsAt);
    h.headerLength = Le16(fixed + kLengthAt);
    h.compressedSize = Le32(fixed + kPackedAt);
    h.originalSize = Le32(fixed + kOriginalAt);
    h.hostSystem = fixed[kHostAt];
    h.fileChecksum = Le32(fixed + kCrcAt);
    h.dosDateTime = Le32(fixed + kTimeAt);
    h.versionNeeded = fixed[kVersionAt];
    h.packingMethod = fixed[kMethodAt];
    h.nameLength = Le16(fixed + kNameLengthAt);
    h.fileAttributes = Le32(fixed + kAttributesAt);
    return h;
}

int ReadArchiveStart(ArchiveReader& archive) {
    archive.solid = 0;
    archive.volumeEnded = false;
    // Past the marker and the fixed main header: where a search after
    // damage begins (a main header length that is damaged is not trusted).
    archive.lastHeaderEnd = 7 + 13;
    archive.lastBlockEnd = archive.lastHeaderEnd;
    // A target must never take the place of a volume being read.
    if (FileIdentity identity; archive.archiveStream->Identity(identity)) archive.volumesRead.push_back(identity);
    uint8_t marker[7];
    if (CheckedRead(*archive.archiveStream, marker, 7) < 7 || std::memcmp(marker, kMarker, 7) != 0) return 0;
    uint8_t head[13];
    if (CheckedRead(*archive.archiveStream, head, 13) < 13) return 0;
    // The main header: the first fields of any block, with archive flags.
    VolumeHeader& v = archive.volumeHeader;
    v.headerChecksum = Le16(head);
    v.blockType = head[kTypeAt];
    v.archiveFlags = Le16(head + kFlagsAt);
    v.headerLength = Le16(head + kLengthAt);
    if (HeaderChecksum(head + 2, 11) != v.headerChecksum) {
        ReportDamage(archive, "\n Archive header broken");
        // The recovery mode does not trust its flags: read as an archive
        // that is not solid and no volume set.
        if (archive.recover) v.archiveFlags = 0;
    }
    archive.solid = v.archiveFlags & solidArchive;
    // A header length below 13 does not move the stream back into the header.
    if (v.headerLength > 13) archive.archiveStream->Skip(v.headerLength - 13);
    return 1;
}

bool StartVolume(ArchiveReader& archive) {
    if (ReadArchiveStart(archive)) return true;
    if (!archive.recover || !Resynchronise(archive, 0, 0)) return false;
    // Its flags are lost with the main header.
    archive.volumeHeader = VolumeHeader{};
    archive.solid = 0;
    return true;
}

void RequireArchiveStart(ArchiveReader& archive) {
    if (!StartVolume(archive)) {
        ConsolePrint(*archive.platform, "\nBad archive %s", DisplayPath(archive.volumeName).c_str());
        AbortRun(BrokenArchive);
    }
}

namespace {

// The volume ends here, cleanly or not: the current header describes nothing.
int EndOfVolume(ArchiveReader& archive, int64_t position) {
    archive.volumeEnded = true;
    archive.fileHeader = FileEntryHeader{};
    archive.fileName.clear();
    archive.storedName.clear();
    archive.headerIntact = true;
    archive.nextBlockPos = position;
    return 0;
}

// True when the `got` bytes read and every byte after them to the end of the
// volume are all 0x00 or all 0x1A: transfer padding of old media, not a block.
bool IsPadding(ArchiveReader& archive, const uint8_t* first, std::size_t got) {
    uint8_t fill = first[0];
    if (fill != 0x00 && fill != 0x1A) return false;
    for (std::size_t i = 0; i < got; ++i)
        if (first[i] != fill) return false;
    uint8_t chunk[4096];
    for (;;) {
        std::size_t n = CheckedRead(*archive.archiveStream, chunk, sizeof chunk);
        for (std::size_t i = 0; i < n; ++i)
            if (chunk[i] != fill) return false;
        if (n < sizeof chunk) return true;
    }
}

// Reading at `position` gave nothing: the end, or a position past it (the
// block before claimed more than the volume holds).
bool PastTheEnd(ArchiveReader& archive, int64_t position) {
    if (position <= 0) return false;
    uint8_t last;
    SeekArchive(archive, position - 1);
    return CheckedRead(*archive.archiveStream, &last, 1) == 0;
}

}  // namespace

bool Resynchronise(ArchiveReader& archive, int64_t from, int64_t breakPos) {
    int64_t end = 0;
    const int64_t found = FindFileHeader(*archive.archiveStream, from, end);
    const int64_t until = found >= 0 ? found : end;
    if (until > breakPos) {
        ConsolePrint(*archive.platform, "\n Skipped %lld damaged bytes at offset %lld of %s", (long long)(until - breakPos),
                     (long long)breakPos, DisplayPath(archive.volumeName).c_str());
        archive.bytesSkipped += until - breakPos;
        if (archive.damageFound) archive.damageFound();
    } else if (found >= 0) {
        // The file before claimed bytes that hold the next header: its data
        // is damaged (its verdict says so), the chain goes on from there.
        ConsolePrint(*archive.platform, "\n Resumed at offset %lld of %s, within the data before it", (long long)found,
                     DisplayPath(archive.volumeName).c_str());
        if (archive.damageFound) archive.damageFound();
    }
    archive.chainBroken = true;
    if (found < 0) return false;
    SeekArchive(archive, found);
    return true;
}

namespace {

// The last byte of a header that starts at `blockStart` is in the volume;
// the stream stays where it was.
bool HeaderEndsInVolume(ArchiveReader& archive, int64_t blockStart, uint16_t headerLength) {
    const int64_t resume = TellArchive(archive);
    const int64_t last = blockStart + headerLength - 1;
    if (last < resume) return true;  // read already
    SeekArchive(archive, last);
    uint8_t byte;
    const bool there = CheckedRead(*archive.archiveStream, &byte, 1) == 1;
    SeekArchive(archive, resume);
    return there;
}

}  // namespace

int ReadNextFileHeader(ArchiveReader& archive) {
    FileEntryHeader& fileHeader = archive.fileHeader;
    // A volume that has ended stays ended: its damage is reported once.
    if (archive.volumeEnded) return EndOfVolume(archive, archive.nextBlockPos);
    uint8_t fixed[kFixedHeaderSize];
    std::size_t got;
    int64_t blockStart = 0;
    for (;;) {
        for (;;) {
            fileHeader = FileEntryHeader{};
            std::memset(fixed, 0, sizeof fixed);
            blockStart = TellArchive(archive);
            got = CheckedRead(*archive.archiveStream, fixed, kFixedHeaderSize);
            if (got == 0) {
                if (!PastTheEnd(archive, blockStart)) return EndOfVolume(archive, blockStart);
                // The block before claimed more than the volume holds: in the
                // recovery mode the next header may lie within that claim.
                if (archive.recover) {
                    if (Resynchronise(archive, archive.lastHeaderEnd, archive.lastBlockEnd)) continue;
                    return EndOfVolume(archive, blockStart);
                }
                ReportDamage(archive, "\n Unexpected end of archive");
                return EndOfVolume(archive, blockStart);
            }
            if (IsPadding(archive, fixed, got)) return EndOfVolume(archive, blockStart);
            FileEntryHeader& h = fileHeader;
            h = ParseFixedHeader(fixed);
            // Every field a block of its kind needs must be there: a file header
            // has 32 fixed bytes, another block 7, and 4 more for a data size.
            std::size_t needed = h.blockType == kFileBlock ? kFixedHeaderSize : (h.blockFlags & hasDataArea) ? kPackedAt + 4 : kPackedAt;
            const bool cut = got < 7 || (h.headerLength >= 7 && got < needed);
            if ((cut || h.headerLength < 7) && archive.recover) {
                if (Resynchronise(archive, archive.lastHeaderEnd, archive.lastBlockEnd)) continue;
                return EndOfVolume(archive, blockStart);
            }
            if (cut) {
                ReportDamage(archive, "\n Unexpected end of archive");
                return EndOfVolume(archive, blockStart);
            }
            if (h.headerLength < 7) AbortRun(BrokenArchive);
            archive.nextBlockPos = NextBlockPosition(blockStart, h);
            if (h.blockType == kFileBlock) break;
            SeekArchive(archive, archive.nextBlockPos);
        }
        std::string stored(fileHeader.nameLength, '\0');
        std::size_t nameGot = CheckedRead(*archive.archiveStream, stored.data(), stored.size());
        // A header cut by the end of its volume (its name, or what follows the
        // name inside it) describes nothing that can be trusted.
        if (nameGot < stored.size() || !HeaderEndsInVolume(archive, blockStart, fileHeader.headerLength)) {
            if (archive.recover) {
                if (Resynchronise(archive, archive.lastHeaderEnd, archive.lastBlockEnd)) continue;
                return EndOfVolume(archive, blockStart);
            }
            ReportDamage(archive, "\n Unexpected end of archive");
            return EndOfVolume(archive, TellArchive(archive));
        }
        uint32_t crc = Crc32Update(0xFFFFFFFFu, fixed + kTypeAt, kFixedHeaderSize - kTypeAt);
        uint16_t sum = HeaderChecksum(reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), crc);
        archive.storedName = stored;
        archive.headerIntact = sum == fileHeader.headerChecksum;
        std::size_t end = stored.find('\0');
        if (end != std::string::npos) stored.resize(end);
        // The name as stored, read in its code page when it comes from MS-DOS.
        if (sum != fileHeader.headerChecksum) {
            ConsolePrint(*archive.platform, "\n %s: file header broken\n",
                         DisplayPath(fileHeader.hostSystem == 0 ? Cp437ToUtf8(stored) : stored).c_str());
            if (archive.damageFound) archive.damageFound();
            // In the recovery mode such a header is not trusted: its file is
            // damaged, and the next sound header is looked for from its
            // second byte on.
            // A header met through blocks that are not sure (no file header
            // right after the last sound block) may be anywhere in garbage:
            // the search then starts after the last sound header instead.
            if (archive.recover) {
                const bool inPlace = blockStart == archive.lastBlockEnd;
                archive.headersDistrusted += inPlace;
                if (Resynchronise(archive, inPlace ? blockStart + 1 : archive.lastHeaderEnd, archive.lastBlockEnd))
                    continue;
                return EndOfVolume(archive, blockStart);
            }
        }
        archive.lastHeaderEnd = blockStart + fileHeader.headerLength;
        archive.lastBlockEnd = archive.nextBlockPos;
        AssignNormalisedName(archive.fileName, stored, fileHeader.hostSystem);
        return int(got) + fileHeader.nameLength;
    }
}

std::string NormalisedName(std::string_view stored, uint8_t hostSystem) {
    std::string name;
    AssignNormalisedName(name, stored, hostSystem);
    return name;
}

void AssignNormalisedName(std::string& name, std::string_view stored, uint8_t hostSystem) {
    ToInternalSeparators(name.assign(stored.substr(0, stored.find('\0'))));  // in the string's own room
    // MS-DOS names are in code page 437: lower-cased there, then made UTF-8,
    // which is what masks match, the console shows and the disk gets.
    if (hostSystem == 0) {
        LowerCaseDos(name);
        // ASCII names, the common case, are the same in UTF-8.
        if (std::any_of(name.begin(), name.end(), [](char c) { return uint8_t(c) >= 0x80; })) name = Cp437ToUtf8(name);
    }
}

bool TakePendingHeader(ArchiveReader& archive) {
    if (!archive.pendingHeader) return false;
    archive.pendingHeader = false;
    archive.fileHeader = archive.pending.fileHeader;
    archive.fileName = std::move(archive.pending.fileName);
    archive.storedName = std::move(archive.pending.storedName);
    archive.headerIntact = archive.pending.headerIntact;
    archive.nextBlockPos = archive.pending.nextBlockPos;
    return true;
}

void TakeContinuation(ArchiveReader& archive) {
    bool flagged = archive.fileHeader.blockFlags & continuedInNext;
    bool inASet = archive.volumeHeader.archiveFlags & multiVolume;
    archive.continuesInNext = flagged && inASet;
    if (flagged && !inASet) archive.splitBroken = true;
}

uint32_t FileDataSize(const ArchiveReader& archive) { return DataAreaSize(archive.fileHeader); }

int64_t FileDataStart(const ArchiveReader& archive) { return archive.nextBlockPos - int64_t(FileDataSize(archive)); }
