// Decoding ahead on worker threads; see prefetch.h.
#include "driver/prefetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include "archive/archive.h"
#include "archive/crc32.h"
#include "archive/safefs.h"
#include "driver/names.h"
#include "unpack/decode.h"

namespace {

// Plain bytes kept in memory for the main thread to write: only for files up
// to a limit, and all held Memory jobs together within a budget.
constexpr uint32_t kPlainLimit = 1u << 20;
constexpr std::size_t kMemoryBudget = 4u << 20;
// Plain bytes written ahead to unnamed files that are not named yet: they
// take room on the destination's device before one thread would.
constexpr uint64_t kFileBudget = 256ull << 20;
// A decoder may hand over up to one step more than the file's size.
constexpr std::size_t kPlainSlack = 272;
constexpr std::size_t kJobsPerWorker = 16;
// Packed data is read in pieces of this size: a small file in one read.
constexpr std::size_t kReadPiece = 64u << 10;
// A worker takes consecutive small jobs together, up to this much packed
// data, so that the lock is not passed around for every tiny file.
constexpr uint64_t kBatchPacked = 64u << 10;
constexpr std::size_t kBatchJobs = 8;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::size_t MemoryBytes(const PrefetchJob& job) {
    return job.output == JobOutput::Memory ? job.originalSize + kPlainSlack : 0;
}
uint64_t FileBytes(const PrefetchJob& job) { return job.output == JobOutput::File ? job.originalSize : 0; }

// A job's packed data, read in pieces with positioned reads on the volume
// (or first taken from bytes its worker read for several jobs at once).
struct JobStream {
    PrefetchJob* job;
    const std::atomic<bool>* stopping;
    std::vector<uint8_t>* piece;
    int64_t readPos;          // next volume position to read
    int64_t end;              // end of the file's data
    const uint8_t* pieceData; // the bytes being handed out: the piece's, or read before
    std::size_t pieceLength;
    std::size_t pieceAt;      // next unread byte of them
    bool atEnd;               // the volume ended: nothing more is delivered
};

// Bytes of `descriptor` at `position`; -1 on a failed read (errno set).
ssize_t ReadAt(int descriptor, void* buffer, std::size_t count, int64_t position) {
    ssize_t n;
    do n = ::pread(descriptor, buffer, count, off_t(position));
    while (n < 0 && errno == EINTR);
    return n;
}

enum class Piece { Ready, Ended, Failed };

// Makes sure unread bytes of the file's data are at hand, reading the next
// piece when those read are used up. Ended: the data or the volume ended;
// Failed: the read failed or the run stops (the job is marked failed).
Piece NextPiece(JobStream& s) {
    if (s.stopping->load(std::memory_order_relaxed)) {
        s.job->failed = true;
        return Piece::Failed;
    }
    if (s.pieceAt < s.pieceLength) return Piece::Ready;
    if (s.atEnd || s.readPos >= s.end) return Piece::Ended;
    s.piece->resize(std::size_t(std::min<int64_t>(int64_t(kReadPiece), s.end - s.readPos)));
    const ssize_t n = ReadAt(s.job->source->descriptor, s.piece->data(), s.piece->size(), s.readPos);
    if (n < 0) {
        s.job->failed = true;
        return Piece::Failed;
    }
    s.pieceData = s.piece->data();
    s.pieceLength = std::size_t(n);
    s.pieceAt = 0;
    s.readPos += n;
    if (n == 0) s.atEnd = true;
    return n == 0 ? Piece::Ended : Piece::Ready;
}

// The same counts the archive stream would give: the bytes the volume holds
// of the file's data, then nothing. A failed read ends the job.
int32_t ReadJob(void* context, uint8_t* buffer, uint32_t count) {
    JobStream& s = *static_cast<JobStream*>(context);
    std::size_t given = 0;
    while (given < count) {
        const Piece piece = NextPiece(s);
        if (piece == Piece::Failed) return -1;
        if (piece == Piece::Ended) break;
        const std::size_t n = std::min<std::size_t>(count - given, s.pieceLength - s.pieceAt);
        std::memcpy(buffer + given, s.pieceData + s.pieceAt, n);
        s.pieceAt += n;
        given += n;
    }
    return int32_t(given);
}

int32_t WriteJob(void* context, const uint8_t* buffer, uint32_t count) {
    JobStream& s = *static_cast<JobStream*>(context);
    PrefetchJob& job = *s.job;
    job.dataChecksum = Crc32Update(job.dataChecksum, buffer, count);
    job.plainCount += count;
    if (job.output == JobOutput::Memory) job.plain.insert(job.plain.end(), buffer, buffer + count);
    if (job.output == JobOutput::File && !WriteDescriptor(job.file, buffer, count)) {
        job.failed = true;
        return -1;
    }
    return int32_t(count);
}

// Packed bytes read ahead for several jobs: [start, start + bytes.size()) of
// one volume. A short read says nothing more: the jobs read on from there
// themselves and meet the end or the error as one thread would.
struct ReadAhead {
    const VolumeFile* source = nullptr;
    int64_t start = 0;
    std::vector<uint8_t> bytes;
};

// A failed callback ends DecodeFile with -1 and marks the job failed.
void DecodeJob(PrefetchJob& job, WorkArea* workArea, std::vector<uint8_t>& piece, const std::atomic<bool>& stopping,
               const ReadAhead* ahead = nullptr) {
    if (job.output == JobOutput::File) {
        job.file = CreateUnnamedFile(job.spool);
        if (job.file < 0) {
            job.failed = true;
            return;
        }
    }
    JobStream s{&job, &stopping, &piece, job.dataStart, job.dataStart + job.compressedSize, nullptr, 0, 0, false};
    const int64_t aheadEnd = ahead ? ahead->start + int64_t(ahead->bytes.size()) : 0;
    if (ahead && ahead->source == job.source.get() && job.dataStart >= ahead->start && job.dataStart < aheadEnd) {
        // Its bytes as far as they were read; any rest is read as usual.
        const int64_t until = std::min(s.end, aheadEnd);
        s.pieceData = ahead->bytes.data() + (job.dataStart - ahead->start);
        s.pieceLength = std::size_t(until - job.dataStart);
        s.readPos = until;
    }
    if (!job.stored) {
        DecodeFile(workArea, PackedStream{ReadJob, WriteJob, &s}, 0, int64_t(job.originalSize));
        return;
    }
    // Stored data goes out piece by piece as it is read, as far as the volume holds it.
    while (NextPiece(s) == Piece::Ready) {
        const uint32_t n = uint32_t(s.pieceLength - s.pieceAt);
        if (WriteJob(&s, s.pieceData + s.pieceAt, n) < 0) return;
        s.pieceAt += n;
    }
}

// One read for the packed data of a batch of jobs of one volume, when it is
// small; nothing on a read error (each job then reads for itself).
void ReadBatch(const std::vector<std::shared_ptr<PrefetchJob>>& batch, ReadAhead& ahead) {
    ahead.source = nullptr;
    if (batch.size() < 2) return;
    const PrefetchJob& first = *batch.front();
    const PrefetchJob& last = *batch.back();
    const int64_t end = last.dataStart + last.compressedSize;
    if (last.source != first.source || end - first.dataStart > int64_t(kReadPiece)) return;
    ahead.bytes.resize(std::size_t(end - first.dataStart));
    const ssize_t n = ReadAt(first.source->descriptor, ahead.bytes.data(), ahead.bytes.size(), first.dataStart);
    if (n < 0) return;
    ahead.bytes.resize(std::size_t(n));
    ahead.source = first.source.get();
    ahead.start = first.dataStart;
}

// Consecutive jobs from `next` for one worker: one, or several small ones,
// leaving enough for the other idle workers.
std::size_t BatchSize(const Prefetcher& p) {
    const std::size_t waiting = p.jobs.size() - p.next;
    const std::size_t share = std::max<std::size_t>(1, waiting / std::size_t(p.idleWorkers + 1));
    std::size_t n = 0;
    uint64_t packed = 0;
    while (n < waiting && n < kBatchJobs && n < share) {
        packed += p.jobs[p.next + n]->compressedSize;
        ++n;
        if (packed >= kBatchPacked) break;
    }
    return n;
}

// Claims a job for decoding: only one of a worker and the main thread does.
bool Claim(PrefetchJob& job) {
    int expected = PrefetchJob::Queued;
    return job.state.compare_exchange_strong(expected, PrefetchJob::Running);
}

void WorkerLoop(Prefetcher& p, WorkArea* workArea) {
    std::vector<uint8_t> piece;
    ReadAhead ahead;
    std::vector<std::shared_ptr<PrefetchJob>> batch;
    std::unique_lock<std::mutex> guard(p.lock);
    for (;;) {
        if (!p.stopping && p.next == p.jobs.size()) {
            ++p.idleWorkers;
            p.workReady.wait(guard, [&] { return p.stopping || p.next < p.jobs.size(); });
            --p.idleWorkers;
        }
        if (p.stopping) return;
        for (std::size_t n = BatchSize(p); n > 0; --n) batch.push_back(p.jobs[p.next++]);
        // Workers wake one another while work is left: one wake-up each.
        const bool more = p.next < p.jobs.size() && p.idleWorkers > 0;
        guard.unlock();
        if (more) p.workReady.notify_one();
        ReadBatch(batch, ahead);
        for (std::shared_ptr<PrefetchJob>& job : batch) {
            // The main thread may have reached it first and decodes it itself.
            if (!Claim(*job)) continue;
            DecodeJob(*job, workArea, piece, p.stopping, &ahead);
            // Done before the flag is read: a main thread that set it first
            // is woken, one that sets it later sees Done (both sequentially
            // consistent), so no wake-up is lost and none is sent unasked.
            job->state.store(PrefetchJob::Done);
            if (p.mainWaiting.load()) {
                std::lock_guard<std::mutex> done(p.lock);
                p.jobDone.notify_one();
            }
        }
        batch.clear();
        guard.lock();
    }
}

void CloseScan(Prefetcher& p) {
    p.source.reset();
    p.scanEnded = true;
    p.buffer.clear();
    p.bufferPos = 0;
}

std::shared_ptr<VolumeFile> OpenVolumeFile(const std::string& name) {
    auto file = std::make_shared<VolumeFile>();
    file->descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (file->descriptor < 0) return nullptr;
    return file;
}

// Small enough that a header read does not pull in much of the data after
// it, and that the copy stays in the first-level cache.
constexpr std::size_t kScanBlock = 32u << 10;

// `count` bytes of the volume at `pos`, served from the scan buffer, which is
// refilled by one read when they are not in it. Fewer at the end of the
// volume; false on a read error.
bool ScanRead(Prefetcher& p, int64_t pos, uint8_t* out, std::size_t count, std::size_t& got) {
    got = 0;
    while (got < count) {
        const int64_t at = pos + int64_t(got);
        const int64_t end = p.bufferPos + int64_t(p.buffer.size());
        if (at >= p.bufferPos && at < end) {
            const std::size_t n = std::min<std::size_t>(count - got, std::size_t(end - at));
            std::memcpy(out + got, p.buffer.data() + (at - p.bufferPos), n);
            got += n;
            continue;
        }
        const std::size_t want = std::max(kScanBlock, count - got);
        p.buffer.resize(want);
        const ssize_t n = ReadAt(p.source->descriptor, p.buffer.data(), want, at);
        if (n < 0) {
            p.buffer.clear();
            return false;
        }
        p.buffer.resize(std::size_t(n));
        p.bufferPos = at;
        if (n == 0) return true;
    }
    return true;
}

enum class Scan { Next, Wait, End };

// Where a file found by the scan is decoded to; false when the main thread
// is to decode it.
bool ChooseOutput(const Prefetcher& p, uint32_t originalSize, JobOutput& output) {
    if (!p.extracting)
        output = JobOutput::Checksum;
    else if (p.spool >= 0)
        output = JobOutput::File;
    else if (originalSize <= kPlainLimit)
        output = JobOutput::Memory;
    else
        return false;
    return true;
}

// Looks at the block at scanPos: a file the main thread will decode becomes a
// job; other blocks are passed over. Anything unusual ends the scan of this
// volume: the main thread meets it itself.
Scan ScanBlock(Prefetcher& p) {
    uint8_t fixed[32];
    std::size_t got = 0;
    if (!ScanRead(p, p.scanPos, fixed, 32, got) || got < 32) return Scan::End;
    const uint8_t blockType = fixed[2];
    const uint16_t flags = Le16(fixed + 3);
    const uint16_t headerLength = Le16(fixed + 5);
    const uint32_t compressedSize = Le32(fixed + 7);
    const uint32_t originalSize = Le32(fixed + 11);
    const uint8_t hostSystem = fixed[15];
    const uint8_t versionNeeded = fixed[24];
    const uint8_t packingMethod = fixed[25];
    const uint16_t nameLength = Le16(fixed + 26);
    const uint32_t attributes = Le32(fixed + 28);
    if (headerLength < 32) return Scan::End;
    const int64_t dataStart = p.scanPos + headerLength;
    const int64_t nextPos = dataStart + ((flags & hasDataArea) ? int64_t(compressedSize) : 0);
    if (blockType != kFileBlock) {
        p.scanPos = nextPos;
        return Scan::Next;
    }
    // Data in another volume: the main thread reads it.
    if (flags & (continuedFromPrevious | continuedInNext)) return Scan::End;
    JobOutput output = JobOutput::Checksum;
    if (32u + nameLength > headerLength) return Scan::End;
    const bool decoded = (flags & hasDataArea) && !(flags & encrypted) && versionNeeded == 15 &&
                         !(hostSystem == 0 && (attributes & 0x10)) && ChooseOutput(p, originalSize, output);
    if (!decoded) {
        p.scanPos = nextPos;
        return Scan::Next;
    }
    if (!p.everyFile) {
        std::string name(nameLength, '\0');
        if (!ScanRead(p, p.scanPos + 32, reinterpret_cast<uint8_t*>(name.data()), nameLength, got) || got < nameLength)
            return Scan::End;
        name = NormalisedName(name, hostSystem);
        if (IsSelected(name, p.masks, 0) != 1) {
            p.scanPos = nextPos;
            return Scan::Next;
        }
    }

    auto job = std::make_shared<PrefetchJob>();
    job->volume = p.volume;
    job->source = p.source;
    job->dataStart = dataStart;
    job->compressedSize = compressedSize;
    job->originalSize = originalSize;
    job->stored = packingMethod == '0';
    job->output = output;
    job->spool = p.spool;
    // Only the main thread changes the list and the budgets: it reads them unlocked.
    if (!p.jobs.empty() &&
        (p.memoryHeld + MemoryBytes(*job) > kMemoryBudget || p.fileBytesHeld + FileBytes(*job) > kFileBudget))
        return Scan::Wait;
    if (output == JobOutput::Memory) job->plain.reserve(originalSize + kPlainSlack);
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.memoryHeld += MemoryBytes(*job);
        p.fileBytesHeld += FileBytes(*job);
        p.jobs.push_back(std::move(job));
    }
    p.scanPos = nextPos;
    return Scan::Next;
}

// Scans on until the list is full (or a budget or the volume ends it) and
// wakes a worker for what was added. Main thread only.
void TopUp(Prefetcher& p) {
    const std::size_t maxJobs = kJobsPerWorker * p.workers.size();
    const std::size_t before = p.jobs.size();
    while (!p.scanEnded && p.jobs.size() < maxJobs) {
        const Scan step = ScanBlock(p);
        if (step == Scan::Wait) break;
        if (step == Scan::End) CloseScan(p);
    }
    if (p.jobs.size() > before) {
        bool wake = false;
        {
            std::lock_guard<std::mutex> guard(p.lock);
            wake = p.idleWorkers > 0;
        }
        if (wake) p.workReady.notify_one();
    }
}

// Takes the first job off the list: decoded, or claimed by the caller
// (`mine`), who then decodes it (or, when it is not `wanted`, drops it);
// never one a worker is still decoding.
std::shared_ptr<PrefetchJob> PopFront(Prefetcher& p, std::unique_lock<std::mutex>& guard, bool wanted, bool& mine) {
    PrefetchJob& front = *p.jobs.front();
    // A wanted job in a worker's batch is left to that worker: the main
    // thread's own time is the run's, and the worker is at it soon.
    mine = (!wanted || p.next == 0) && Claim(front);
    if (!mine && front.state.load() != PrefetchJob::Done) {
        // The wait is used to scan further ahead; most jobs are small, so a
        // short look before sleeping then saves both threads a switch.
        guard.unlock();
        TopUp(p);
        for (int i = 0; i < 2000 && front.state.load(std::memory_order_acquire) != PrefetchJob::Done; ++i)
            std::this_thread::yield();
        guard.lock();
        p.mainWaiting.store(true);
        p.jobDone.wait(guard, [&] { return front.state.load() == PrefetchJob::Done; });
        p.mainWaiting.store(false);
    }
    std::shared_ptr<PrefetchJob> job = std::move(p.jobs.front());
    p.jobs.pop_front();
    if (p.next > 0) --p.next;
    p.memoryHeld -= MemoryBytes(*job);
    p.fileBytesHeld -= FileBytes(*job);
    return job;
}

}  // namespace

VolumeFile::~VolumeFile() {
    if (descriptor >= 0) ::close(descriptor);  // read only: its close tells nothing
}

PrefetchJob::~PrefetchJob() {
    if (file >= 0) ::close(file);  // an unnamed file that nobody took goes with it
}

bool StartPrefetch(Prefetcher& p, const ArchiveReader& archive, int workers, const std::vector<std::string>& masks,
                   bool extracting) {
    // The scan opens volumes by name: only for an archive of host files.
    if (archive.openVolume) return false;
    p.masks = masks;
    p.everyFile = std::find(masks.begin(), masks.end(), "*.*") != masks.end();
    p.extracting = extracting;
    p.volume = archive.volumeName;
    p.scanPos = archive.archiveStream->Tell();
    p.source = OpenVolumeFile(p.volume);
    if (!p.source) return false;
    p.scanEnded = false;
    for (int i = 0; i < workers; ++i) {
        WorkArea* workArea = AllocateWorkArea();
        if (!workArea) break;
        BuildLookupTables(workArea);
        p.workAreas.push_back(workArea);
    }
    try {
        for (WorkArea* workArea : p.workAreas) p.workers.emplace_back(WorkerLoop, std::ref(p), workArea);
    } catch (const std::system_error&) {
        // Fewer threads than asked for; those started do the work.
    }
    if (p.workers.empty()) {
        StopPrefetch(p);
        return false;
    }
    return true;
}

void OfferSpoolDirectory(Prefetcher& p, int directory) {
    if (p.spoolSettled || !p.extracting || p.workers.empty() || directory < 0) return;
    p.spoolSettled = true;
    // A trial file first: a file system that refuses unnamed files is not used.
    int trial = CreateUnnamedFile(directory);
    if (trial < 0) return;
    ::close(trial);
    p.spool = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
}

void PrefetchAhead(Prefetcher& p, const ArchiveReader& archive) {
    if (p.workers.empty()) return;
    if (p.volume != archive.volumeName) {
        // The main thread moved on to another volume: scan it from there.
        CloseScan(p);
        p.volume = archive.volumeName;
        p.source = OpenVolumeFile(p.volume);
        p.scanPos = archive.nextBlockPos;
        p.scanEnded = p.source == nullptr;
    }
    {
        // Files the main thread has gone past without taking them.
        std::unique_lock<std::mutex> guard(p.lock);
        while (!p.jobs.empty() &&
               (p.jobs.front()->volume != archive.volumeName || p.jobs.front()->dataStart < archive.nextBlockPos)) {
            bool mine = false;
            PopFront(p, guard, false, mine);
        }
    }
    // Refilled in batches: one wake-up per batch, passed on by the workers.
    if (p.jobs.size() <= kJobsPerWorker * p.workers.size() / 2) TopUp(p);
}

std::shared_ptr<PrefetchJob> TakePrefetched(Prefetcher& p, const ArchiveReader& archive, WorkArea* own) {
    if (p.workers.empty()) return nullptr;
    const int64_t start = FileDataStart(archive);
    const FileEntryHeader& h = archive.fileHeader;
    std::unique_lock<std::mutex> guard(p.lock);
    while (!p.jobs.empty()) {
        const PrefetchJob& front = *p.jobs.front();
        const bool sameVolume = front.volume == archive.volumeName;
        const bool match = sameVolume && front.dataStart == start && front.compressedSize == FileDataSize(archive) &&
                           front.originalSize == h.originalSize;
        // A later file: this one was not decoded ahead.
        if (!match && sameVolume && front.dataStart > start) return nullptr;
        bool mine = false;
        std::shared_ptr<PrefetchJob> job = PopFront(p, guard, match, mine);
        if (!match) continue;  // passed over by the main thread
        guard.unlock();
        if (mine) DecodeJob(*job, own, p.mainReadBuffer, p.stopping);
        return job;
    }
    return nullptr;
}

void StopPrefetch(Prefetcher& p) {
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.stopping = true;
    }
    p.workReady.notify_all();
    for (std::thread& worker : p.workers) worker.join();
    p.workers.clear();
    for (WorkArea* workArea : p.workAreas) ReleaseWorkArea(workArea);
    p.workAreas.clear();
    p.jobs.clear();
    p.next = 0;
    p.memoryHeld = 0;
    p.fileBytesHeld = 0;
    CloseScan(p);
    if (p.spool >= 0) ::close(p.spool);
    p.spool = -1;
}

Prefetcher::~Prefetcher() { StopPrefetch(*this); }
