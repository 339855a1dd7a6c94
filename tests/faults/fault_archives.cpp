/*
 * Builds archive volumes in memory, byte by byte, from a list of file descriptions. BuildVolumes
 * turns each file into its packed bytes, cuts them to the room left in the current volume and
 * hands each piece to AppendFilePart, which writes a header and the piece behind what ArchiveStart
 * began. Compressed files share one encoder session, so they must be encoded in list order.
 */
#include "fault_archives.h"

#include <algorithm>

#include "encoder.h"

namespace {

// Returns the running value without the final inversion, so a second call can continue from the
// first; callers apply ~ once at the end.
uint32_t Crc32(const uint8_t* bytes, std::size_t count, uint32_t crc = 0xFFFFFFFFu) {
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        // The subtraction gives all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

void Put16(Bytes& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}
void Put32(Bytes& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

Bytes ArchiveStart(uint16_t flags) {
    Bytes start{'V', 'e', 'x', '!', 0x1A, 0x07, 0x00};
    Bytes body;
    body.push_back(0x73);
    Put16(body, flags);
    Put16(body, 13);
    Put16(body, 0);
    Put32(body, 0);
    // The checksum covers the 11 bytes after itself; with its own 2 bytes that makes the 13 stated
    // as header length.
    Put16(start, ~Crc32(body.data(), body.size()) & 0xFFFF);
    start.insert(start.end(), body.begin(), body.end());
    return start;
}

// One file header and its data part.
void AppendFilePart(Bytes& volume, const FileSpec& file, uint16_t flags, const Bytes& part,
                    uint32_t originalSize, uint32_t fileChecksum) {
    const Bytes name(file.name.begin(), file.name.end());
    Bytes fixed;  // bytes 2..31
    fixed.push_back(0x74);
    Put16(fixed, flags | file.extraFlags | (file.hasDataArea ? 0x8000u : 0u));
    // 32 is the 2 checksum bytes plus the 30 in fixed. The sum is cut to 16 bits: a name of 65535
    // bytes gives 65567, stored as 31.
    Put16(fixed, file.headerLength.value_or(uint16_t(32 + name.size())));
    Put32(fixed, file.compressedSize.value_or(uint32_t(part.size())));
    Put32(fixed, file.originalSize.value_or(originalSize));
    fixed.push_back(file.hostSystem);
    Put32(fixed, file.fileChecksum.value_or(fileChecksum));
    Put32(fixed, 0x5A8B6000u);  // 2025-04-11 12:00:00
    fixed.push_back(file.versionNeeded);
    fixed.push_back(file.compressed ? '5' : '0');
    Put16(fixed, file.nameLength.value_or(uint16_t(name.size())));
    Put32(fixed, file.attributes);
    // Taken after the overrides are in place, so a header with bent fields still carries a
    // matching checksum. It runs over the real name, whatever nameLength claims.
    uint32_t crc = Crc32(fixed.data(), fixed.size());
    crc = ~Crc32(name.data(), name.size(), crc);
    Put16(volume, crc & 0xFFFF);
    volume.insert(volume.end(), fixed.begin(), fixed.end());
    volume.insert(volume.end(), name.begin(), name.end());
    volume.insert(volume.end(), part.begin(), part.end());
}

}  // namespace

FileSpec StoredFile(const std::string& name, const Bytes& data) {
    FileSpec file;
    file.name = name;
    file.data = data;
    return file;
}

FileSpec CompressedFile(const std::string& name, const Bytes& data) {
    FileSpec file = StoredFile(name, data);
    file.compressed = true;
    return file;
}

std::vector<Bytes> BuildVolumes(const ArchiveSpec& spec) {
    const uint16_t archiveFlags = uint16_t((spec.volumeDataLimit != 0 ? 0x0001 : 0) | (spec.solid ? 0x0008 : 0));
    std::vector<Bytes> volumes{ArchiveStart(archiveFlags)};
    std::size_t room = spec.volumeDataLimit;
    EncoderSession* session = NewEncoderSession();
    bool encodedBefore = false;
    for (const FileSpec& file : spec.files) {
        Bytes packed;
        if (file.packed) {
            packed = *file.packed;
        } else if (file.compressed) {
            // State carries over only once a file has gone through the encoder; stored and
            // ready-packed files do not count.
            packed = EncodeFile(*session, file.data.data(), file.data.size(), spec.solid && encodedBefore,
                                EncodeOptions{file.encodingSeed, file.variedEncoding});
            encodedBefore = true;
        } else {
            packed = file.data;
        }
        // Cutting before the split makes the default compressedSize fit the shortened stream,
        // while originalSize and the checksum still describe the full data.
        if (file.cutPackedTo != 0 && packed.size() > file.cutPackedTo) packed.resize(file.cutPackedTo);
        const uint32_t checksum = ~Crc32(file.data.data(), file.data.size());
        std::size_t done = 0;
        uint16_t continued = 0;
        // The body runs once even for empty data, so an empty file still gets its header.
        do {
            // Room counts data bytes, not headers. With a limit of 100, a file of 250 becomes
            // parts of 100, 100 and 50, and the next file starts in the third volume.
            if (spec.volumeDataLimit != 0 && room == 0) {
                volumes.push_back(ArchiveStart(archiveFlags));
                room = spec.volumeDataLimit;
            }
            std::size_t take = packed.size() - done;
            if (spec.volumeDataLimit != 0) take = std::min(take, room);
            const bool more = done + take < packed.size();
            const Bytes part(packed.begin() + long(done), packed.begin() + long(done + take));
            // Only the last part carries the whole file's checksum.
            AppendFilePart(volumes.back(), file, uint16_t(continued | (more ? 0x0002 : 0)), part,
                           uint32_t(file.data.size()), more ? 0u : checksum);
            done += take;
            if (spec.volumeDataLimit != 0) room -= take;
            continued = 0x0001;
        } while (done < packed.size());
    }
    FreeEncoderSession(session);
    return volumes;
}

Bytes ArchiveStartOnly(bool multiVolume) { return ArchiveStart(multiVolume ? 0x0001 : 0); }

// Writes 11 bytes whatever headerLength says, with 0 in the checksum field.
void AppendOtherBlock(Bytes& volume, uint8_t blockType, uint16_t headerLength, uint32_t dataSize) {
    Bytes block;
    Put16(block, 0);
    block.push_back(blockType);
    Put16(block, 0x8000);
    Put16(block, headerLength);
    Put32(block, dataSize);
    volume.insert(volume.end(), block.begin(), block.end());
}
