// DEVEX as a library: reading VEX 1.5 archives from another program, through
// the same header reader, volume chain and decoder as the devex command.
//
//     devex::Archive archive;
//     devex::Status status = archive.OpenFile("backup.vex");
//     std::optional<devex::Entry> entry;
//     while (status && (status = archive.Next(entry)) && entry) {
//         std::printf("%s %u\n", entry->name.c_str(), entry->originalSize);
//         devex::Status tested = archive.Test();  // or archive.Extract(sink)
//     }
//
// Nothing here prints, asks or ends the process: every outcome is a Status.
// One Archive belongs to one thread at a time; separate Archive values share
// nothing and may be used on separate threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace devex {

enum class ErrorCode {
    none = 0,
    openFailed,      // the first volume does not open
    notAnArchive,    // no marker and main header at its start
    readFailed,      // reading a volume failed, or closing one did
    brokenArchive,   // a header that cannot be right: the archive ends here
    missingVolume,   // a file continues in a volume that was not supplied
    noEntry,         // no current entry, or its data was read already
    notAFile,        // a directory entry has no data
    encrypted,       // encrypted entries cannot be processed
    unknownMethod,   // the entry needs a method version other than 1.5
    solidOrder,      // in a solid archive an earlier compressed entry was not decoded
    checksumFailed,  // the data came out, but its CRC-32 or its size differs from the header's
    sinkFailed,      // the caller's sink refused the data
    noMemory,
};

// The outcome of a call: ok, or an error code with a message for people.
class Status {
public:
    Status() = default;
    Status(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}
    bool ok() const { return code_ == ErrorCode::none; }
    explicit operator bool() const { return ok(); }
    ErrorCode code() const { return code_; }
    const std::string& message() const { return message_; }

private:
    ErrorCode code_ = ErrorCode::none;
    std::string message_;
};

// Entry flags as the header holds them.
inline constexpr std::uint16_t kContinuedFromPrevious = 0x0001;
inline constexpr std::uint16_t kContinuedInNext = 0x0002;
inline constexpr std::uint16_t kEncrypted = 0x0004;
inline constexpr std::uint16_t kHasDataArea = 0x8000;

struct DateTime {
    int year = 1980, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;  // seconds in steps of two
};

struct Entry {
    std::string storedName;  // the name's bytes exactly as the header holds them
    // As the console shows it: '/' separators; an MS-DOS name lower-cased
    // and read in code page 437 as UTF-8; control bytes and bytes that are
    // not UTF-8 as escapes.
    std::string name;
    std::uint32_t originalSize = 0;
    std::uint32_t packedSize = 0;  // the packed bytes in this volume
    std::uint32_t dosDateTime = 0;  // DOS date (high word) and time (low word)
    DateTime modified;
    std::uint32_t attributes = 0;  // MS-DOS attributes: 0x01 R, 0x02 H, 0x04 S, 0x10 D, 0x20 A
    std::uint8_t hostSystem = 0;   // 0: MS-DOS
    char method = '0';             // '0' stored, '1' to '5' compressed
    std::uint8_t version = 0;      // the method version needed, 15 for 1.5
    std::uint16_t flags = 0;
    std::uint32_t crc32 = 0;       // of the plain data
    bool headerIntact = true;      // the header's own checksum matched

    bool IsDirectory() const { return hostSystem == 0 && (attributes & 0x10) != 0; }
    bool IsEncrypted() const { return (flags & kEncrypted) != 0; }
    bool ContinuesInNext() const { return (flags & kContinuedInNext) != 0; }
};

// Supplies the volume after the current one, asked for by its name (the
// previous name with the next extension: .v00, .v01, ...); std::nullopt when
// there is none. The bytes must stay valid until the Archive is closed.
using VolumeSource = std::function<std::optional<std::span<const std::uint8_t>>(const std::string& volumeName)>;

// Takes an entry's plain data in pieces; false refuses it (sinkFailed). An
// exception from it reaches the caller of Extract, and the archive cannot be
// read on after it.
using Sink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

class Archive {
public:
    Archive();
    ~Archive();
    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;

    // Opens the first volume at `path`. Further volumes come from `next` or,
    // without it, from the files of the following names beside it.
    Status OpenFile(const std::string& path, VolumeSource next = {});
    // Opens a first volume held in memory; the caller keeps `bytes` until the
    // Archive is closed. Further volumes come from `next` only; `name` is the
    // volume's name from which theirs follow.
    Status OpenMemory(std::span<const std::uint8_t> bytes, std::string name = "memory.vex",
                      VolumeSource next = {});
    void Close();

    bool IsSolid() const;
    bool IsMultiVolume() const;
    // The volume being read now.
    const std::string& VolumeName() const;

    // Moves to the next entry; `entry` is empty at the end of the archive.
    // The data of an entry passed over is skipped, not decoded: in a solid
    // archive every compressed entry must be tested or extracted in turn for
    // the later ones to decode. Parts of files that began in an earlier
    // volume are passed over.
    Status Next(std::optional<Entry>& entry);
    // Decodes the current entry and checks its CRC-32, keeping nothing.
    Status Test();
    // Decodes the current entry into `sink` and checks its CRC-32; the sink
    // has had every byte by then, so a checksumFailed result means the bytes
    // it took are damaged.
    Status Extract(const Sink& sink);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace devex
