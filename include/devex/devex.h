// SPDX-License-Identifier: MIT
// DEVEX as a library: reading VEX 1.5 archives from another program, through
// the same header reader, volume chain and decoder as the devex command.
//
//     devex::Archive archive;
//     devex::Status status = archive.Open(devex::Source::Path("backup.vex"));
//     std::optional<devex::Entry> entry;
//     while (status && (status = archive.Next(entry)) && entry) {
//         std::printf("%s %u\n", entry->name.c_str(), entry->originalSize);
//         devex::Status tested = archive.Test();  // or Extract(sink), or OpenEntry(reader)
//     }
//
// Nothing here prints, asks or ends the process: every outcome is a Status.
// One Archive belongs to one thread at a time; separate Archive values share
// nothing and may be used on separate threads at once. (An EntryReader
// decodes on a thread of its own while it is open; that thread is the
// library's and touches nothing of the caller's but the callbacks given.)
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#define DEVEX_VERSION_MAJOR 0
#define DEVEX_VERSION_MINOR 2
#define DEVEX_VERSION_PATCH 0

#if defined(__GNUC__)
#define DEVEX_API __attribute__((visibility("default")))
#else
#define DEVEX_API
#endif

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
    solidOrder,      // no longer given: earlier entries of a solid archive are decoded as needed
    checksumFailed,  // the data came out, but its CRC-32 or its size differs from the header's
    sinkFailed,      // the caller's sink refused the data
    noMemory,
    cancelled,       // the cancel callback asked to stop
    busy,            // an EntryReader of this archive is still open
    extractFailed,   // ExtractTo: one or more entries could not be extracted whole
    damageSkipped,   // recovery mode (Entry::skipped): damaged bytes were passed over before the entry
};

// The version of the library the program runs with (the macros above give
// the one it was built against).
struct Version {
    int major, minor, patch;
};
DEVEX_API Version LibraryVersion();

// The outcome of a call: ok, or an error code with a message for people.
class [[nodiscard]] Status {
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
    // In the recovery mode (OpenOptions::recover): ok, or damageSkipped when
    // damaged bytes were passed over between the entry before and this one
    // (its message says how many); the entries in between are lost.
    Status skipped;

    bool IsDirectory() const { return hostSystem == 0 && (attributes & 0x10) != 0; }
    bool IsEncrypted() const { return (flags & kEncrypted) != 0; }
    bool ContinuesInNext() const { return (flags & kContinuedInNext) != 0; }
};

// How an archive is opened.
struct OpenOptions {
    // Read on past damage, from the next file header that is sound by every
    // measure (type, lengths, checksum, data within the volume), as
    // `devex --recover` does. Nothing is ever given whole that is not: the
    // CRC-32 decides, as always.
    bool recover = false;
};

// Where a volume's bytes come from. A Source can be opened more than once
// (the archive reopens it to decode earlier entries of a solid archive).
class DEVEX_API Source {
public:
    // Reads `buffer.size()` bytes or fewer at the current position; the count,
    // 0 at the end, -1 when reading failed.
    using ReadFunction = std::function<std::int64_t(std::span<std::uint8_t> buffer)>;
    // Moves the position to `offset` from the start; false when it cannot.
    using SeekFunction = std::function<bool(std::uint64_t offset)>;

    // The file at `path`, opened when the archive is.
    static Source Path(const std::filesystem::path& path);
    // An open descriptor, read with positioned reads (its offset is left
    // alone); the archive uses a duplicate of it, so the caller may close
    // its own at once.
    static Source Descriptor(int descriptor);
    // Bytes the caller keeps until the Archive is closed.
    static Source Memory(std::span<const std::uint8_t> bytes);
    // The caller's functions; they must stay usable until the Archive is closed.
    static Source Callbacks(ReadFunction read, SeekFunction seek);

    // The name further volumes' names follow from: the path for Path, else "memory.vex".
    const std::string& Name() const;

    struct Impl;
    explicit Source(std::shared_ptr<const Impl> impl);
    const std::shared_ptr<const Impl>& impl() const { return impl_; }

private:
    std::shared_ptr<const Impl> impl_;
};

// Supplies the volume after the current one, asked for by its name (the
// previous name with the next extension: .v00, .v01, ...); std::nullopt when
// there is none.
using VolumeOpener = std::function<std::optional<Source>(const std::string& volumeName)>;

// The older form: the bytes of each further volume, valid until the Archive
// is closed.
using VolumeSource = std::function<std::optional<std::span<const std::uint8_t>>(const std::string& volumeName)>;

// Takes an entry's plain data in pieces; false refuses it (sinkFailed). An
// exception from it reaches the caller of Extract, and the archive cannot be
// read on after it.
using Sink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

// Plain bytes of the current entry done so far, of `total`. Called for every
// piece the decoder gives (Test, Extract, EntryReader) and once per entry by
// ExtractTo.
using ProgressCallback = std::function<void(const Entry& entry, std::uint64_t done, std::uint64_t total)>;
// Asked as often as progress is told, and before each entry: true stops the
// work with ErrorCode::cancelled. It may be asked from the reader's thread.
using CancelCallback = std::function<bool()>;

class Archive;

// Pulls one entry's plain data in pieces (Archive::OpenEntry). The entry is
// decoded on a thread of the reader's own, straight into the buffer of a
// waiting Read and otherwise at most 256 KiB ahead; while
// the reader is open its Archive answers every other call with busy. Closing
// it (or destroying it) before the end abandons the entry.
class DEVEX_API EntryReader {
public:
    struct [[nodiscard]] Result {
        std::size_t count = 0;  // bytes placed at the start of the buffer
        bool end = false;       // no bytes follow; `status` is the entry's verdict
        Status status;          // not ok: the data stops here (checksumFailed comes with end)
    };

    EntryReader();
    ~EntryReader();
    EntryReader(EntryReader&&) noexcept;
    EntryReader& operator=(EntryReader&&) noexcept;

    bool IsOpen() const;
    // Fills `buffer` as far as the data goes: blocks until it is full or the
    // entry ends.
    Result Read(std::span<std::uint8_t> buffer);
    void Close();

    struct State;

private:
    friend class Archive;
    std::unique_ptr<State> state_;
};

// What ExtractTo does with a target that exists already.
enum class Conflict {
    ask,        // ask the conflict callback (without one: skip)
    overwrite,  // replace it
    skip,       // keep it
    update,     // replace it only when it is older than the entry
};

// The answer of a conflict callback.
enum class ConflictChoice { overwrite, skip, update, cancel };

// An existing target: its path as the console shows it.
using ConflictCallback = std::function<ConflictChoice(const std::string& target)>;

struct ExtractOptions {
    // Masks as the command line takes them ("*.*" every file, "docs\\*.txt");
    // empty: every entry.
    std::vector<std::string> members;
    Conflict onConflict = Conflict::skip;
    ConflictCallback conflict;  // for Conflict::ask
    bool times = false;         // the entries' stored dates and times on the files
    int threads = 1;            // decoding workers as the command's --threads; 0 = one per core
};

// What happened to one entry in ExtractTo.
enum class Outcome {
    extracted,    // written whole (a directory: made or there already)
    skipped,      // not selected, or an existing target kept
    refused,      // its target cannot be made: a name leading outside, a link in the way, a system error
    unsupported,  // encrypted, or a method version other than 1.5
    damaged,      // written, but its CRC-32 or its size does not match
};

struct EntryOutcome {
    std::string name;        // as Entry::name
    std::string storedName;  // as Entry::storedName
    Outcome outcome = Outcome::skipped;
};

struct [[nodiscard]] ExtractResult {
    Status status;                       // extractFailed when an entry is not whole; other codes as Next's
    std::vector<EntryOutcome> entries;   // every entry met, in archive order
};

class DEVEX_API Archive {
public:
    Archive();
    ~Archive();
    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;

    // Opens the first volume from `source`. Further volumes come from `next`
    // or, without it, from the files of the following names beside a Path
    // source (none for other sources). With `options.recover`, damage does
    // not end the archive: Next goes on from the next sound file header and
    // says on the entry what was passed over (Entry::skipped), a damaged
    // marker or main header included; a missing volume is passed over.
    Status Open(Source source, VolumeOpener next = {}, OpenOptions options = {});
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

    // The callbacks for the calls that follow; set them while no EntryReader
    // of this archive is open (its thread calls them).
    void SetProgress(ProgressCallback progress);
    void SetCancel(CancelCallback cancel);

    // Moves to the next entry; `entry` is empty at the end of the archive.
    // The data of an entry passed over is skipped, not decoded. Parts of
    // files that began in an earlier volume are passed over.
    //
    // A solid archive's entries may be read in any order: when an entry
    // needs earlier compressed entries that were passed over, the archive is
    // read again from its first volume and those are decoded into nothing
    // first. That costs the decoding of every compressed byte before it, so
    // reading in archive order is the fast way.
    Status Next(std::optional<Entry>& entry);
    // Decodes the current entry and checks its CRC-32, keeping nothing.
    Status Test();
    // Decodes the current entry into `sink` and checks its CRC-32; the sink
    // has had every byte by then, so a checksumFailed result means the bytes
    // it took are damaged.
    Status Extract(const Sink& sink);
    // Opens the current entry for pull reads.
    Status OpenEntry(EntryReader& reader);

    // Extracts the archive into `directory` as `devex x` does: the directory
    // (made when missing, links in its path followed) is held for the whole
    // run, every target is made below it by a walk that follows no link, a
    // file's data goes to an unnamed file that takes its name only when
    // complete, names that lead outside are refused. The run reads the
    // archive from its first volume on a source of its own: the entry the
    // Archive stands on stays current. Conflicts are settled on this thread;
    // `threads` above 1 decodes ahead on workers as the command does (for a
    // Path source whose further volumes are the files beside it).
    // As in the command, the first extraction of the process sets handlers
    // for SIGINT, SIGTERM and SIGHUP (where they are not ignored) that remove
    // the temporary files still open and end the process by that signal; a
    // program with handlers of its own sets them again afterwards.
    ExtractResult ExtractTo(const std::filesystem::path& directory, const ExtractOptions& options = {});

    struct State;

private:
    std::unique_ptr<State> state_;
    friend class EntryReader;
};

}  // namespace devex
