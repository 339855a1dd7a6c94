// SPDX-License-Identifier: MIT
// The library interface over the core: the same ArchiveReader, volume chain
// and UnpackFileData as the commands, with the run's fatal errors turned
// into Status values and nothing printed.
#include "devex/devex.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "archive/archive.h"
#include "archive/stream.h"
#include "base/dostime.h"
#include "base/fatal.h"
#include "base/platform.h"
#include "base/text.h"
#include "driver/entry.h"
#include "driver/library.h"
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


// A volume read in blocks through positioned reads: descriptors and the
// caller's callbacks. Small header reads are served from the block.
class BlockStream : public ArchiveStream {
public:
    BlockStream() : block_(64u << 10) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        uint8_t* out = static_cast<uint8_t*>(buffer);
        std::size_t given = 0;
        while (given < count && !failed_) {
            if (position_ >= blockStart_ && position_ < blockStart_ + int64_t(blockLength_)) {
                const std::size_t at = std::size_t(position_ - blockStart_);
                const std::size_t n = std::min(count - given, blockLength_ - at);
                std::memcpy(out + given, block_.data() + at, n);
                given += n;
                position_ += int64_t(n);
                continue;
            }
            if (position_ < 0) break;
            const std::size_t want = count - given;
            if (want >= block_.size()) {
                const int64_t n = ReadOnce(uint64_t(position_), out + given, want);
                if (n <= 0) break;
                given += std::size_t(n);
                position_ += n;
                continue;
            }
            const int64_t n = ReadOnce(uint64_t(position_), block_.data(), block_.size());
            if (n <= 0) break;
            blockStart_ = position_;
            blockLength_ = std::size_t(n);
        }
        return given;
    }
    bool Failed() override { return failed_; }
    void Seek(int64_t position) override { position_ = position; }
    void Skip(int64_t count) override { position_ += count; }
    int64_t Tell() override { return position_; }
    bool Close() override { return !failed_; }

protected:
    // Up to `count` bytes at `offset`; fewer only at the end, -1 on failure.
    virtual int64_t ReadAt(uint64_t offset, uint8_t* buffer, std::size_t count) = 0;

private:
    // One read: a short count is no end, 0 is; a failure stays.
    int64_t ReadOnce(uint64_t offset, uint8_t* buffer, std::size_t count) {
        const int64_t n = ReadAt(offset, buffer, count);
        if (n < 0) failed_ = true;
        return n;
    }

    std::vector<uint8_t> block_;
    int64_t blockStart_ = 0;
    std::size_t blockLength_ = 0;
    int64_t position_ = 0;
    bool failed_ = false;
};

class DescriptorStream final : public BlockStream {
public:
    DescriptorStream(int descriptor, std::shared_ptr<const void> keep) : descriptor_(descriptor), keep_(std::move(keep)) {}

protected:
    int64_t ReadAt(uint64_t offset, uint8_t* buffer, std::size_t count) override {
#ifdef _WIN32
        // The stream's own duplicate: its position is the stream's alone.
        if (_lseeki64(descriptor_, int64_t(offset), SEEK_SET) < 0) return -1;
        return _read(descriptor_, buffer, unsigned(count > (1u << 30) ? (1u << 30) : count));
#else
        ssize_t n;
        do n = ::pread(descriptor_, buffer, count, off_t(offset));
        while (n < 0 && errno == EINTR);
        return n;
#endif
    }

private:
    int descriptor_;
    std::shared_ptr<const void> keep_;  // the source that owns the descriptor
};

class CallbackStream final : public BlockStream {
public:
    CallbackStream(Source::ReadFunction read, Source::SeekFunction seek)
        : read_(std::move(read)), seek_(std::move(seek)) {}

protected:
    int64_t ReadAt(uint64_t offset, uint8_t* buffer, std::size_t count) override {
        if (!known_ || at_ != offset) {
            if (!seek_(offset)) return -1;
            known_ = true;
            at_ = offset;
        }
        const int64_t n = read_(std::span<uint8_t>(buffer, count));
        if (n < 0 || uint64_t(n) > count) {
            known_ = false;
            return -1;
        }
        at_ += uint64_t(n);
        return n;
    }

private:
    Source::ReadFunction read_;
    Source::SeekFunction seek_;
    bool known_ = false;  // the callbacks' position is at_
    uint64_t at_ = 0;
};

void CloseDescriptor(const int* descriptor) {
#ifdef _WIN32
    if (*descriptor >= 0) _close(*descriptor);
#else
    if (*descriptor >= 0) ::close(*descriptor);
#endif
    delete descriptor;
}

}  // namespace

struct Source::Impl {
    std::string name;
    bool hostFile = false;  // further volumes may be the files beside it
    // A new stream at the volume's start, or nullptr with errno's value in `error`.
    std::function<std::unique_ptr<ArchiveStream>(int& error)> open;
};

Source::Source(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

const std::string& Source::Name() const { return impl_->name; }

Source Source::Path(const std::filesystem::path& path) {
    auto impl = std::make_shared<Impl>();
    impl->name = path.string();
    impl->hostFile = true;
    impl->open = [name = impl->name](int& error) {
        std::unique_ptr<ArchiveStream> stream = OpenArchiveFile(name);
        error = stream ? 0 : errno;
        return stream;
    };
    return Source(std::move(impl));
}

Source Source::Descriptor(int descriptor) {
    auto impl = std::make_shared<Impl>();
    impl->name = "memory.vex";
#ifdef _WIN32
    const int copy = descriptor < 0 ? -1 : _dup(descriptor);
#else
    const int copy = descriptor < 0 ? -1 : ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
#endif
    std::shared_ptr<const int> held(new int(copy),
                                    CloseDescriptor);
    const int dupError = *held < 0 ? (descriptor < 0 ? EBADF : errno) : 0;
    impl->open = [held, dupError](int& error) -> std::unique_ptr<ArchiveStream> {
        error = dupError;
        if (*held < 0) return nullptr;
        return std::make_unique<DescriptorStream>(*held, held);
    };
    return Source(std::move(impl));
}

Source Source::Memory(std::span<const std::uint8_t> bytes) {
    auto impl = std::make_shared<Impl>();
    impl->name = "memory.vex";
    impl->open = [bytes](int& error) {
        error = 0;
        return MemoryArchiveStream(bytes);
    };
    return Source(std::move(impl));
}

Source Source::Callbacks(ReadFunction read, SeekFunction seek) {
    auto impl = std::make_shared<Impl>();
    impl->name = "memory.vex";
    impl->open = [read = std::move(read), seek = std::move(seek)](int& error) -> std::unique_ptr<ArchiveStream> {
        error = 0;
        if (!read || !seek) {
            error = EINVAL;
            return nullptr;
        }
        return std::make_unique<CallbackStream>(read, seek);
    };
    return Source(std::move(impl));
}

Version LibraryVersion() { return Version{DEVEX_VERSION_MAJOR, DEVEX_VERSION_MINOR, DEVEX_VERSION_PATCH}; }

namespace {

// A source under another name (OpenMemory's), its volumes following from it.
Source Renamed(const Source& source, std::string name) {
    auto impl = std::make_shared<Source::Impl>(*source.impl());
    impl->name = std::move(name);
    return Source(std::move(impl));
}

// The context of the ExtractTo running on this thread: the core's platform
// calls carry none of their own.
struct ExtractContext {
    const ExtractOptions* options;
};
thread_local ExtractContext* currentExtract = nullptr;

ConflictReply AskCaller(const ConflictQuestion& question) {
    ConflictReply reply;
    reply.answer = ConflictAnswer::Skip;
    const ExtractOptions* options = currentExtract ? currentExtract->options : nullptr;
    if (!options || !options->conflict) return reply;
    switch (options->conflict(question.shown)) {
        case ConflictChoice::overwrite: reply.answer = ConflictAnswer::Overwrite; break;
        case ConflictChoice::skip: reply.answer = ConflictAnswer::Skip; break;
        case ConflictChoice::update: reply.answer = ConflictAnswer::Update; break;
        case ConflictChoice::cancel: reply.answer = ConflictAnswer::Cancel; break;
    }
    return reply;
}

const Platform extractPlatform{
    .writeConsole = DropText,
    .readConsoleChar = NoInput,
    .setExitBehaviour = NoBehaviour,
    .showWarning = NoWarning,
    .askConflict = AskCaller,
    .reportReason = nullptr,
    .personAnswers = [] { return false; },
};

}  // namespace

struct Archive::State {
    ArchiveReader archive;
    OutputSink output;
    WorkArea* workArea = nullptr;
    // How the archive was opened, to open it again.
    std::shared_ptr<const Source::Impl> first;
    std::function<std::unique_ptr<ArchiveStream>(const std::string&)> openVolume;
    ProgressCallback progress;
    CancelCallback cancel;
    Entry current;                // the current entry, as Next gave it
    uint64_t entryIndex = 0;      // entries given by Next so far
    bool haveEntry = false;       // a current entry whose data is still unread
    int decoderUsed = 0;          // an earlier entry of this archive was decoded
    bool solidChainIntact = true; // every compressed entry so far went through the decoder
    bool damageSeen = false;      // the reader reported damage since the last header read began
    int64_t skippedSoFar = 0;     // the recovery mode's damaged bytes, up to the entry before
    bool cancelledNow = false;    // the cancel callback stopped the data being decoded
    EntryReader::State* reader = nullptr;  // open on the current entry
    Status failed;                // once set, the archive cannot be read on

    ~State();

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

    // Opens `first` (again) and reads its start.
    Status Open() {
        archive.platform = &silentPlatform;
        archive.damageFound = [this] { damageSeen = true; };
        archive.volumeName = first->name;
        archive.openVolume = openVolume;
        int openError = 0;
        archive.archiveStream = first->open(openError);
        return Guarded([&] {
            if (!archive.archiveStream) {
                std::string reason = std::error_code(openError, std::generic_category()).message();
                return Status(ErrorCode::openFailed, "Cannot open " + first->name + ": " + reason);
            }
            if (!StartVolume(archive)) {
                archive.archiveStream.reset();
                return Status(ErrorCode::notAnArchive, "Bad archive " + DisplayPath(first->name));
            }
            return Status();
        });
    }

    bool Cancelled() const { return cancel && cancel(); }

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
            if (Cancelled()) return Status(ErrorCode::cancelled, "Cancelled");
            if (haveEntry) PassOver();
            for (;;) {
                damageSeen = false;
                // A header that stood where a continuation should have been
                // is the next entry.
                int got = TakePendingHeader(archive) ? 1 : ReadNextFileHeader(archive);
                // A volume cut inside a header, or a block past its end, is
                // damage: the archive ends there, never as a clean end
                // (unless the recovery mode reads on past it).
                if (got == 0 && damageSeen && !archive.recover) AbortRun(BrokenArchive);
                if (got == 0) {
                    if (!archive.continuesInNext) return Status();
                    SwitchToNextVolume(archive, 0);
                    if (archive.fileHeader.blockType != kFileBlock && damageSeen && !archive.recover)
                        AbortRun(BrokenArchive);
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
                entryIndex += 1;
                current = MakeEntry(archive);
                // What the recovery mode passed over on the way here.
                if (archive.bytesSkipped > skippedSoFar || (archive.chainBroken && archive.recover)) {
                    current.skipped = Status(ErrorCode::damageSkipped,
                                             std::to_string(archive.bytesSkipped - skippedSoFar) +
                                                 " damaged bytes passed over before " + current.name);
                    skippedSoFar = archive.bytesSkipped;
                    archive.chainBroken = false;
                }
                entry = current;
                return Status();
            }
        });
    }

    // Whether the current entry's data can be decoded now; solidOrder when
    // earlier entries must be decoded first.
    Status Check() const {
        if (!haveEntry) return Status(ErrorCode::noEntry, "No current entry");
        const FileEntryHeader& h = archive.fileHeader;
        std::string shown = DisplayPath(archive.fileName);
        if (IsDirectoryEntry(h)) return Status(ErrorCode::notAFile, shown + " is a directory");
        if (h.blockFlags & encrypted) return Status(ErrorCode::encrypted, shown + ": cannot process encrypted file");
        if (h.versionNeeded != 15) return Status(ErrorCode::unknownMethod, shown + ": unknown method");
        if (h.packingMethod != '0' && archive.solid && !solidChainIntact)
            return Status(ErrorCode::solidOrder, shown + ": an earlier file of the solid archive was not decoded");
        return Status();
    }

    Status Unpack(const Sink* sink) {
        return Guarded([&] {
            Status ready = Check();
            if (!ready) return ready;
            const FileEntryHeader& h = archive.fileHeader;
            std::string shown = DisplayPath(archive.fileName);
            bool packed = h.packingMethod != '0';
            int continueSolid = 0;
            if (packed) {
                PrepareDecoder();
                continueSolid = archive.solid && decoderUsed;
                decoderUsed = 1;
            }
            haveEntry = false;
            output = OutputSink{};
            cancelledNow = false;
            if (sink || progress || cancel) {
                uint64_t done = 0;
                MakeSinkTarget(output.target, [this, sink, done](const uint8_t* bytes, std::size_t count) mutable {
                    if (Cancelled()) {
                        cancelledNow = true;
                        return false;
                    }
                    done += count;
                    if (progress) progress(current, done, current.originalSize);
                    return sink ? (*sink)(bytes, count) : true;
                });
            }
            try {
                UnpackFileData(archive, output, workArea, continueSolid);
            } catch (const FatalError& error) {
                if (error.kind != WriteError) throw;
                // The reader is sound after a refusal: the archive goes on at
                // the next block, but a solid chain is broken.
                if (packed && archive.solid) solidChainIntact = false;
                SeekArchive(archive, archive.nextBlockPos);
                if (cancelledNow) return Status(ErrorCode::cancelled, shown + ": cancelled");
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

// ---- EntryReader ------------------------------------------------------------

struct EntryReader::State {
    static constexpr std::size_t kAhead = 256u << 10;
    // The decoder, waiting for room, is woken once this much is free: a
    // wake-up per piece would cost more than the copy.
    static constexpr std::size_t kBatch = 64u << 10;

    Archive::State* archive = nullptr;
    std::thread decoder;
    std::mutex mutex;
    std::condition_variable dataReady, roomReady;
    // Bytes decoded while the reader is away, in order.
    std::vector<uint8_t> ring = std::vector<uint8_t>(kAhead);
    std::size_t head = 0;  // the oldest byte held
    std::size_t held = 0;
    // The reader's buffer while it waits: the decoder writes into it
    // directly, so most bytes are copied once.
    uint8_t* posted = nullptr;
    std::size_t postedSize = 0, postedFilled = 0;
    std::size_t decoderWants = 0;  // the decoder waits for this much room
    bool finished = false;  // the decoder is through; `verdict` is its result
    bool abandoned = false;
    bool endGiven = false;
    Status verdict;

    bool PostedRoom() const { return posted && postedFilled < postedSize; }

    // The decoder's sink: waits for room, never for longer than the reader stays.
    bool Take(const uint8_t* bytes, std::size_t count) {
        std::unique_lock lock(mutex);
        while (count > 0) {
            if (abandoned) return false;
            if (PostedRoom()) {
                // Only while the ring is empty: the reader posts after taking all of it.
                std::size_t n = std::min(count, postedSize - postedFilled);
                std::memcpy(posted + postedFilled, bytes, n);
                postedFilled += n;
                bytes += n;
                count -= n;
                if (postedFilled == postedSize) dataReady.notify_one();
                continue;
            }
            if (held == ring.size()) {
                decoderWants = std::min(count, kBatch);
                roomReady.wait(lock, [&] { return ring.size() - held >= decoderWants || PostedRoom() || abandoned; });
                decoderWants = 0;
                continue;
            }
            std::size_t tail = (head + held) % ring.size();
            std::size_t n = std::min({count, ring.size() - held, ring.size() - tail});
            std::memcpy(ring.data() + tail, bytes, n);
            held += n;
            bytes += n;
            count -= n;
        }
        return true;
    }

    void Decode() {
        Status result;
        try {
            const Sink sink = [this](const uint8_t* bytes, std::size_t count) { return Take(bytes, count); };
            result = archive->Unpack(&sink);
        } catch (...) {
            result = Status(ErrorCode::sinkFailed, "The entry reader failed");
        }
        std::lock_guard lock(mutex);
        verdict = std::move(result);
        finished = true;
        dataReady.notify_all();
    }

    Result Read(std::span<uint8_t> buffer) {
        Result result;
        std::unique_lock lock(mutex);
        if (endGiven) {
            result.end = true;
            result.status = verdict;
            return result;
        }
        while (held > 0 && result.count < buffer.size()) {
            std::size_t n = std::min({held, buffer.size() - result.count, ring.size() - head});
            std::memcpy(buffer.data() + result.count, ring.data() + head, n);
            head = (head + n) % ring.size();
            held -= n;
            result.count += n;
        }
        if (result.count < buffer.size() && !finished) {
            // The ring is empty: the rest comes straight into the buffer.
            posted = buffer.data() + result.count;
            postedSize = buffer.size() - result.count;
            postedFilled = 0;
            if (decoderWants) roomReady.notify_one();
            dataReady.wait(lock, [&] { return postedFilled == postedSize || finished; });
            result.count += postedFilled;
            posted = nullptr;
            postedSize = postedFilled = 0;
        } else if (decoderWants && ring.size() - held >= decoderWants) {
            roomReady.notify_one();
        }
        if (held == 0 && finished) {
            result.end = endGiven = true;
            result.status = verdict;
        }
        return result;
    }

    // Stops the decoder (at its next piece when the entry is not through).
    void Stop() {
        {
            std::lock_guard lock(mutex);
            abandoned = true;
            roomReady.notify_all();
        }
        if (decoder.joinable()) decoder.join();
        if (archive) archive->reader = nullptr;
        archive = nullptr;
    }
};

EntryReader::EntryReader() = default;
EntryReader::~EntryReader() { Close(); }
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&& other) noexcept {
    if (this != &other) {
        Close();
        state_ = std::move(other.state_);
    }
    return *this;
}

bool EntryReader::IsOpen() const { return state_ && state_->archive; }

EntryReader::Result EntryReader::Read(std::span<std::uint8_t> buffer) {
    if (!state_) return Result{0, true, Status(ErrorCode::noEntry, "The entry reader is not open")};
    return state_->Read(buffer);
}

void EntryReader::Close() {
    if (state_) state_->Stop();
    state_.reset();
}

Archive::State::~State() {
    if (reader) reader->Stop();
    if (workArea) ReleaseWorkArea(workArea);
}

// ---- Archive ----------------------------------------------------------------

Archive::Archive() = default;
Archive::~Archive() = default;
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;

Status Archive::Open(Source source, VolumeOpener next, OpenOptions options) {
    state_ = std::make_unique<State>();
    state_->archive.recover = options.recover;
    state_->first = source.impl();
    if (next) {
        state_->openVolume = [next](const std::string& name) -> std::unique_ptr<ArchiveStream> {
            std::optional<Source> further = next(name);
            int error = 0;
            return further ? further->impl()->open(error) : nullptr;
        };
    } else if (!source.impl()->hostFile) {
        state_->openVolume = [](const std::string&) -> std::unique_ptr<ArchiveStream> { return nullptr; };
    }
    return state_->Open();
}

namespace {

VolumeOpener FromBytes(VolumeSource next) {
    if (!next) return {};
    return [next](const std::string& name) -> std::optional<Source> {
        std::optional<std::span<const uint8_t>> bytes = next(name);
        if (!bytes) return std::nullopt;
        return Source::Memory(*bytes);
    };
}

}  // namespace

Status Archive::OpenFile(const std::string& path, VolumeSource next) {
    return Open(Source::Path(path), FromBytes(std::move(next)));
}

Status Archive::OpenMemory(std::span<const std::uint8_t> bytes, std::string name, VolumeSource next) {
    return Open(Renamed(Source::Memory(bytes), std::move(name)), FromBytes(std::move(next)));
}

void Archive::Close() { state_.reset(); }

bool Archive::IsSolid() const { return state_ && state_->archive.solid; }

bool Archive::IsMultiVolume() const { return state_ && (state_->archive.volumeHeader.archiveFlags & multiVolume); }

const std::string& Archive::VolumeName() const {
    static const std::string none;
    return state_ ? state_->archive.volumeName : none;
}

void Archive::SetProgress(ProgressCallback progress) {
    if (state_) state_->progress = std::move(progress);
}

void Archive::SetCancel(CancelCallback cancel) {
    if (state_) state_->cancel = std::move(cancel);
}

namespace {

Status Busy() { return Status(ErrorCode::busy, "An entry reader of this archive is open"); }

}  // namespace

Status Archive::Next(std::optional<Entry>& entry) {
    entry.reset();
    if (!state_) return Status(ErrorCode::noEntry, "No archive open");
    if (state_->reader) return Busy();
    return state_->Next(entry);
}

namespace {

// The current entry of a solid archive needs compressed entries that were
// passed over: the archive is read again from its first volume, every
// compressed entry before the current one decoded into nothing.
Status CatchUp(std::unique_ptr<Archive::State>& state) {
    const uint64_t target = state->entryIndex;
    auto fresh = std::make_unique<Archive::State>();
    fresh->first = state->first;
    fresh->openVolume = state->openVolume;
    fresh->cancel = state->cancel;
    ProgressCallback progress = state->progress;
    state.reset();
    Status status = fresh->Open();
    std::optional<Entry> entry;
    while (status) {
        status = fresh->Next(entry);
        if (!status) break;
        if (!entry) {
            status = Status(ErrorCode::brokenArchive, "Broken archive " + DisplayPath(fresh->first->name));
            break;
        }
        if (fresh->entryIndex == target) break;
        if (entry->method != '0' && fresh->Check()) {
            Status decoded = fresh->Unpack(nullptr);
            // A damaged earlier entry still moved the decoder on.
            if (decoded.code() == ErrorCode::cancelled) status = decoded;
        }
    }
    if (!status && fresh->failed.ok()) fresh->failed = status;
    fresh->progress = std::move(progress);
    state = std::move(fresh);
    return status;
}

// Calls `unpack` on the state, catching up first where a solid archive needs it.
template <class Unpack>
Status WithSolidOrder(std::unique_ptr<Archive::State>& state, Unpack&& unpack) {
    if (!state->failed.ok()) return state->failed;
    if (state->Check().code() == ErrorCode::solidOrder) {
        Status caught = CatchUp(state);
        if (!caught) return caught;
    }
    return unpack(*state);
}

}  // namespace

Status Archive::Test() {
    if (!state_) return Status(ErrorCode::noEntry, "No archive open");
    if (state_->reader) return Busy();
    return WithSolidOrder(state_, [](State& s) { return s.Unpack(nullptr); });
}

Status Archive::Extract(const Sink& sink) {
    if (!state_) return Status(ErrorCode::noEntry, "No archive open");
    if (state_->reader) return Busy();
    return WithSolidOrder(state_, [&](State& s) { return s.Unpack(&sink); });
}

Status Archive::OpenEntry(EntryReader& reader) {
    reader.Close();
    if (!state_) return Status(ErrorCode::noEntry, "No archive open");
    if (state_->reader) return Busy();
    return WithSolidOrder(state_, [&](State& s) {
        Status ready = s.failed.ok() ? s.Check() : s.failed;
        if (!ready) return ready;
        auto opened = std::make_unique<EntryReader::State>();
        opened->archive = &s;
        s.reader = opened.get();
        try {
            opened->decoder = std::thread([state = opened.get()] { state->Decode(); });
        } catch (const std::system_error&) {
            s.reader = nullptr;
            return Status(ErrorCode::noMemory, "No thread for the entry reader");
        }
        reader.state_ = std::move(opened);
        return Status();
    });
}

ExtractResult Archive::ExtractTo(const std::filesystem::path& directory, const ExtractOptions& options) {
    ExtractResult result;
    if (!state_) {
        result.status = Status(ErrorCode::noEntry, "No archive open");
        return result;
    }
    if (state_->reader) {
        result.status = Busy();
        return result;
    }
    State& s = *state_;
    LibraryExtraction request;
    request.archiveName = s.first->name;
    int openError = 0;
    request.firstVolume = s.first->open(openError);
    if (!request.firstVolume) {
        result.status = Status(ErrorCode::openFailed, "Cannot open " + s.first->name + ": " +
                                                          std::error_code(openError, std::generic_category()).message());
        return result;
    }
    request.openVolume = s.openVolume;
    request.destination = directory.string();
    request.masks = options.members;
    request.storedTimes = options.times;
    request.threads = options.threads;
    OverwriteFlags& flags = request.overwrite;
    flags = OverwriteFlags{};
    switch (options.onConflict) {
        case Conflict::overwrite: flags.overwriteExisting = 1; break;
        case Conflict::skip: flags.preserveExisting = 1; break;
        case Conflict::update: flags.updateExisting = 1; break;
        case Conflict::ask:
            if (!options.conflict) flags.preserveExisting = 1;
            break;
    }
    long filesBefore = 0, errorsBefore = 0;
    bool failedEntry = false;
    bool cancelled = false;
    request.entryDone = [&](const Run& run, bool selected) {
        const FileEntryHeader& h = run.archive.fileHeader;
        const long files = run.extract.filesDone - filesBefore, errors = run.extract.errorCount - errorsBefore;
        filesBefore = run.extract.filesDone;
        errorsBefore = run.extract.errorCount;
        if (h.blockFlags & continuedFromPrevious) return;  // a part of a file already met
        EntryOutcome done;
        Entry entry = MakeEntry(run.archive);
        done.name = entry.name;
        done.storedName = entry.storedName;
        if (!selected)
            done.outcome = Outcome::skipped;
        else if (errors > 0 && files > 0)
            done.outcome = Outcome::damaged;
        else if (errors > 0)
            done.outcome = (h.blockFlags & encrypted) || h.versionNeeded != 15 ? Outcome::unsupported : Outcome::refused;
        else if (files > 0 || IsDirectoryEntry(h))
            done.outcome = Outcome::extracted;
        else
            done.outcome = Outcome::skipped;
        if (done.outcome != Outcome::extracted && done.outcome != Outcome::skipped) failedEntry = true;
        result.entries.push_back(std::move(done));
        if (s.progress) s.progress(entry, entry.originalSize, entry.originalSize);
        if (s.Cancelled()) {
            cancelled = true;
            AbortRun(Cancelled);
        }
    };
    ExtractContext context{&options};
    struct Current {
        ExtractContext* saved = currentExtract;
        explicit Current(ExtractContext* now) { currentExtract = now; }
        ~Current() { currentExtract = saved; }
    } current(&context);
    try {
        (void)RunLibraryExtraction(request, extractPlatform);
    } catch (const FatalError& error) {
        if (error.kind == Cancelled) {
            result.status = Status(ErrorCode::cancelled, cancelled ? "Cancelled" : "Cancelled at a conflict");
        } else {
            // The message names the first volume when the error names no file.
            State named;
            named.archive.volumeName = s.first->name;
            result.status = named.FromFatal(error);
        }
        return result;
    } catch (const std::bad_alloc&) {
        result.status = Status(ErrorCode::noMemory, "Not enough memory");
        return result;
    }
    if (failedEntry) {
        long count = std::count_if(result.entries.begin(), result.entries.end(), [](const EntryOutcome& e) {
            return e.outcome != Outcome::extracted && e.outcome != Outcome::skipped;
        });
        result.status = Status(ErrorCode::extractFailed, std::to_string(count) + " entries not extracted whole");
    }
    return result;
}

}  // namespace devex
