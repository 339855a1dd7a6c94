// The library interface over the core: the same ArchiveReader, volume chain
// and UnpackFileData as the commands, with the run's fatal errors turned
// into Status values and nothing printed.
#include "devex/devex.h"

#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include "archive/archive.h"
#include "archive/stream.h"
#include "base/dostime.h"
#include "base/fatal.h"
#include "base/platform.h"
#include "base/text.h"
#include "driver/entry.h"
#include "output/target.h"
#include "unpack/decode.h"

namespace devex {

namespace {

// The reader's console text is dropped; the missing-volume prompt meets the
// end of input, which ends the read as a declined volume.
void DropText(const char*, std::size_t) {}
int NoInput() { return -1; }
void NoBehaviour(ExitBehaviour) {}
void NoWarning(const char*) {}
ConflictReply NoConflict(const ConflictQuestion&) { return {}; }

const Platform silentPlatform{
    .writeConsole = DropText,
    .readConsoleChar = NoInput,
    .setExitBehaviour = NoBehaviour,
    .showWarning = NoWarning,
    .askConflict = NoConflict,
};

Entry MakeEntry(const ArchiveReader& archive) {
    const FileEntryHeader& h = archive.fileHeader;
    Entry entry;
    entry.storedName = archive.storedName;
    entry.name = DisplayPath(archive.fileName);
    entry.originalSize = h.originalSize;
    entry.packedSize = FileDataSize(archive);
    entry.dosDateTime = h.dosDateTime;
    const DosTime stamp = SplitDosStamp(h.dosDateTime);
    entry.modified = DateTime{stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second};
    entry.attributes = h.fileAttributes;
    entry.hostSystem = h.hostSystem;
    entry.method = char(h.packingMethod);
    entry.version = h.versionNeeded;
    entry.flags = h.blockFlags;
    entry.crc32 = h.fileChecksum;
    entry.headerIntact = archive.headerIntact;
    return entry;
}

}  // namespace

struct Archive::State {
    ArchiveReader archive;
    OutputSink output;
    WorkArea* workArea = nullptr;
    bool haveEntry = false;       // a current entry whose data is still unread
    int decoderUsed = 0;          // an earlier entry of this archive was decoded
    bool solidChainIntact = true; // every compressed entry so far went through the decoder
    bool damageSeen = false;      // the reader reported damage since the last header read began
    Status failed;                // once set, the archive cannot be read on

    ~State() {
        if (workArea) ReleaseWorkArea(workArea);
    }

    // Runs `body`, turning a fatal error of the core into the Status that
    // every later call gives as well.
    template <class Body>
    Status Guarded(Body&& body) {
        if (!failed.ok()) return failed;
        try {
            return body();
        } catch (const FatalError& error) {
            failed = FromFatal(error);
        } catch (const std::bad_alloc&) {
            failed = Status(ErrorCode::noMemory, "Not enough memory");
        } catch (...) {
            // A sink's own exception goes on to the caller; the archive,
            // left inside a file's data, cannot be read on.
            failed = Status(ErrorCode::sinkFailed, "The sink threw an exception");
            archive.archiveStream.reset();
            haveEntry = false;
            throw;
        }
        archive.archiveStream.reset();
        haveEntry = false;
        return failed;
    }

    Status FromFatal(const FatalError& error) const {
        // A failed file operation names its file and the system's reason.
        std::string file = DisplayPath(error.path.empty() ? archive.volumeName : error.path);
        if (error.systemError) file += ": " + std::error_code(error.systemError, std::generic_category()).message();
        switch (error.kind) {
            case ReadError: return Status(ErrorCode::readFailed, "Read error in " + file);
            case CloseError: return Status(ErrorCode::readFailed, "File close error in " + file);
            case OpenError: return Status(ErrorCode::openFailed, "File open error in " + file);
            case NoMemory: return Status(ErrorCode::noMemory, "Not enough memory");
            case WriteError: return Status(ErrorCode::sinkFailed, "The sink refused the data");
            case BrokenArchive:
                return Status(ErrorCode::brokenArchive, "Broken archive " + DisplayPath(archive.volumeName));
            case VolumeRefused:
                return Status(ErrorCode::missingVolume, "Volume " + DisplayPath(archive.volumeName) + " is missing");
            default: break;
        }
        return Status(ErrorCode::brokenArchive, "Broken archive " + DisplayPath(archive.volumeName));
    }

    // `openError`: errno of the failed open when there is no stream.
    Status Open(std::unique_ptr<ArchiveStream> stream, const std::string& name, int openError = 0) {
        archive.platform = &silentPlatform;
        archive.damageFound = [this] { damageSeen = true; };
        archive.volumeName = name;
        archive.archiveStream = std::move(stream);
        return Guarded([&] {
            if (!archive.archiveStream) {
                std::string reason = std::error_code(openError, std::generic_category()).message();
                return Status(ErrorCode::openFailed, "Cannot open " + name + ": " + reason);
            }
            if (!ReadArchiveStart(archive)) {
                archive.archiveStream.reset();
                return Status(ErrorCode::notAnArchive, "Bad archive " + DisplayPath(name));
            }
            return Status();
        });
    }

    // The entry's data is passed over; the decoder does not see it.
    void PassOver() {
        const FileEntryHeader& h = archive.fileHeader;
        if (archive.solid && h.packingMethod != '0' && !IsDirectoryEntry(h)) solidChainIntact = false;
        haveEntry = false;
        SeekArchive(archive, archive.nextBlockPos);
    }

    Status Next(std::optional<Entry>& entry) {
        entry.reset();
        return Guarded([&] {
            if (!archive.archiveStream) return Status(ErrorCode::noEntry, "No archive open");
            if (haveEntry) PassOver();
            for (;;) {
                damageSeen = false;
                // A header that stood where a continuation should have been
                // is the next entry.
                int got = TakePendingHeader(archive) ? 1 : ReadNextFileHeader(archive);
                // A volume cut inside a header, or a block past its end, is
                // damage: the archive ends there, never as a clean end.
                if (got == 0 && damageSeen) AbortRun(BrokenArchive);
                if (got == 0) {
                    if (!archive.continuesInNext) return Status();
                    SwitchToNextVolume(archive, 0);
                    if (archive.fileHeader.blockType != kFileBlock && damageSeen) AbortRun(BrokenArchive);
                    // A next volume without a file header ends the archive there.
                    if (archive.fileHeader.blockType != kFileBlock) return Status();
                }
                archive.splitBroken = false;
                TakeContinuation(archive);
                if (archive.fileHeader.blockFlags & continuedFromPrevious) {
                    PassOver();
                    continue;
                }
                SeekArchive(archive, FileDataStart(archive));
                haveEntry = true;
                entry = MakeEntry(archive);
                return Status();
            }
        });
    }

    Status Unpack(const Sink* sink) {
        return Guarded([&] {
            if (!haveEntry) return Status(ErrorCode::noEntry, "No current entry");
            const FileEntryHeader& h = archive.fileHeader;
            std::string shown = DisplayPath(archive.fileName);
            if (IsDirectoryEntry(h)) return Status(ErrorCode::notAFile, shown + " is a directory");
            if (h.blockFlags & encrypted) return Status(ErrorCode::encrypted, shown + ": cannot process encrypted file");
            if (h.versionNeeded != 15) return Status(ErrorCode::unknownMethod, shown + ": unknown method");
            bool packed = h.packingMethod != '0';
            if (packed && archive.solid && !solidChainIntact)
                return Status(ErrorCode::solidOrder, shown + ": an earlier file of the solid archive was not decoded");
            int continueSolid = 0;
            if (packed) {
                PrepareDecoder();
                continueSolid = archive.solid && decoderUsed;
                decoderUsed = 1;
            }
            haveEntry = false;
            output = OutputSink{};
            if (sink) MakeSinkTarget(output.target, [sink](const uint8_t* bytes, std::size_t count) { return (*sink)(bytes, count); });
            try {
                UnpackFileData(archive, output, workArea, continueSolid);
            } catch (const FatalError& error) {
                if (error.kind != WriteError) throw;
                // The reader is sound after a refusal: the archive goes on at
                // the next block, but a solid chain is broken.
                if (packed && archive.solid) solidChainIntact = false;
                SeekArchive(archive, archive.nextBlockPos);
                return Status(ErrorCode::sinkFailed, shown + ": the sink refused the data");
            }
            if (!FileIsWhole(archive, output)) return Status(ErrorCode::checksumFailed, shown + ": CRC failed");
            return Status();
        });
    }

    // The work area and its lookup tables, at the first compressed entry.
    void PrepareDecoder() {
        if (workArea) return;
        workArea = AllocateWorkArea();
        if (!workArea) AbortRun(NoMemory);
        BuildLookupTables(workArea);
    }
};

Archive::Archive() = default;
Archive::~Archive() = default;
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;

Status Archive::OpenFile(const std::string& path, VolumeSource next) {
    state_ = std::make_unique<State>();
    if (next) {
        state_->archive.openVolume = [next](const std::string& name) -> std::unique_ptr<ArchiveStream> {
            std::optional<std::span<const uint8_t>> bytes = next(name);
            return bytes ? MemoryArchiveStream(*bytes) : nullptr;
        };
    }
    std::unique_ptr<ArchiveStream> stream = OpenArchiveFile(path);
    int openError = stream ? 0 : errno;
    return state_->Open(std::move(stream), path, openError);
}

Status Archive::OpenMemory(std::span<const std::uint8_t> bytes, std::string name, VolumeSource next) {
    state_ = std::make_unique<State>();
    state_->archive.openVolume = [next](const std::string& volumeName) -> std::unique_ptr<ArchiveStream> {
        std::optional<std::span<const uint8_t>> supplied = next ? next(volumeName) : std::nullopt;
        return supplied ? MemoryArchiveStream(*supplied) : nullptr;
    };
    return state_->Open(MemoryArchiveStream(bytes), name);
}

void Archive::Close() { state_.reset(); }

bool Archive::IsSolid() const { return state_ && state_->archive.solid; }

bool Archive::IsMultiVolume() const { return state_ && (state_->archive.volumeHeader.archiveFlags & multiVolume); }

const std::string& Archive::VolumeName() const {
    static const std::string none;
    return state_ ? state_->archive.volumeName : none;
}

Status Archive::Next(std::optional<Entry>& entry) {
    if (!state_) {
        entry.reset();
        return Status(ErrorCode::noEntry, "No archive open");
    }
    return state_->Next(entry);
}

Status Archive::Test() {
    if (!state_) return Status(ErrorCode::noEntry, "No archive open");
    return state_->Unpack(nullptr);
}

Status Archive::Extract(const Sink& sink) {
    if (!state_) return Status(ErrorCode::noEntry, "No archive open");
    return state_->Unpack(&sink);
}

}  // namespace devex
