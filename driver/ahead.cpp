// SPDX-License-Identifier: MIT
// Decoding ahead on worker threads; see ahead.h.
#include "driver/ahead.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "archive/archive.h"
#include "base/crc32.h"
#include "driver/names.h"
#include "unpack/decode.h"

namespace {

// Plain bytes kept in memory for the run's thread to write: only for files up
// to a limit, and all held Memory jobs together within a budget.
constexpr uint32_t kPlainLimit = 1u << 20;
constexpr std::size_t kMemoryBudget = 4u << 20;
// Plain bytes written ahead to unnamed files that are not named yet: they
// take room on the destination's device before one thread would.
constexpr uint64_t kFileBudget = 256ull << 20;
// A decoder may hand over up to one step more than the file's size.
constexpr std::size_t kPlainSlack = 272;
constexpr std::size_t kJobsPerWorker = 16;
// A test's jobs hold nothing but their checksums: its list goes much further
// ahead, so that a large file is started long before the run's thread needs
// it, and the other workers go on meanwhile with the files after it.
constexpr std::size_t kChecksumJobsPerWorker = 512;
// Packed data is read in pieces of this size: a small file in one read.
constexpr std::size_t kReadPiece = 64u << 10;
// A worker takes consecutive small jobs together, up to this much packed
// data, so that the lock is not passed around for every tiny file.
constexpr uint64_t kBatchPacked = 64u << 10;
constexpr std::size_t kBatchJobs = 8;
// While the list is topped up, idle workers are woken after this many new
// jobs: enough for a batch each, few wake-ups for the run's thread.
constexpr std::size_t kAnnouncedJobs = 4 * kBatchJobs;
static_assert(kPlainLimit + kPlainSlack <= kMemoryBudget, "a file kept in memory fits the budget alone");
// Descriptors kept for the run's own thread whatever the work ahead holds:
// the archive and its copy for positioned reads, the held destination, the
// walk's directories (all but the parent given up when short), a target's
// file, a typed directory, the spool, and room to spare.
constexpr int kOwnDescriptors = 16;
static_assert(kBatchPacked <= kReadPiece, "a batch's packed data is read in one piece");
// A job keeps its header's bytes, up to this many, for the reader to take
// instead of reading them again.
constexpr std::size_t kHeaderKept = 256;

// Where a job's plain bytes go.
enum class JobOutput {
    Checksum,  // counted and checked only (a test)
    Memory,    // kept in `plain` for the run's thread to write
    File,      // written to an unnamed file
};

// One file decoded ahead.
struct Job {
    std::shared_ptr<const PositionedSource> source;  // where its data lies
    uint64_t volume = 0;                             // which volume that is: DecodeAhead's count of them
    int64_t dataStart = 0;
    int64_t headerStart = 0;
    uint16_t headerKept = 0;  // bytes of `header`: none when it is longer than that
    std::array<uint8_t, kHeaderKept> header;
    uint32_t compressedSize = 0;
    uint32_t originalSize = 0;
    bool stored = false;  // its data is its plain bytes (method '0'): copied, not decoded
    JobOutput output = JobOutput::Checksum;
    int spool = -1;  // File: the directory the unnamed file is made in (DecodeAhead's)
    AheadResult result;
    // Queued until a worker or the run's thread claims it; Done once its
    // result is complete: from then on only the run's thread touches it.
    enum State : int { Queued, Running, Done };
    std::atomic<int> state{Queued};
    // How far its packed data has been read (a volume position), for the
    // run's progress while it waits for the job.
    std::atomic<int64_t> reached{0};
};

// The most plain bytes a job can hand over, whatever its header claims:
// stored data is copied as far as its packed size goes, a decoder stops
// within a step of the original size.
uint64_t PlainBound(const Job& job) {
    return job.stored ? std::max<uint64_t>(job.compressedSize, job.originalSize) : uint64_t(job.originalSize) + kPlainSlack;
}
uint64_t MemoryBytes(const Job& job) { return job.output == JobOutput::Memory ? PlainBound(job) : 0; }
uint64_t FileBytes(const Job& job) { return job.output == JobOutput::File ? PlainBound(job) : 0; }

// A job's packed data, read in pieces with positioned reads on the volume
// (or first taken from bytes its worker read for several jobs at once).
struct JobStream {
    Job* job;
    const std::atomic<bool>* stopping;
    std::vector<uint8_t>* piece;
    int64_t readPos;           // next volume position to read
    int64_t end;               // end of the file's data
    const uint8_t* pieceData;  // the bytes being handed out: the piece's, or read before
    std::size_t pieceLength;
    std::size_t pieceAt;  // next unread byte of them
    bool atEnd;           // the volume ended: nothing more is delivered
};

enum class Piece { Ready, Ended, Failed };

// Makes sure unread bytes of the file's data are at hand, reading the next
// piece when those read are used up. Ended: the data or the volume ended;
// Failed: the read failed or the run stops (the job is marked failed).
Piece NextPiece(JobStream& s) {
    if (s.stopping->load(std::memory_order_relaxed)) {
        s.job->result.failed = true;
        return Piece::Failed;
    }
    if (s.pieceAt < s.pieceLength) return Piece::Ready;
    if (s.atEnd || s.readPos >= s.end) return Piece::Ended;
    s.piece->resize(std::size_t(std::min<int64_t>(int64_t(kReadPiece), s.end - s.readPos)));
    const int64_t n = s.job->source->ReadAt(s.readPos, s.piece->data(), s.piece->size());
    if (n < 0) {
        s.job->result.failed = true;
        return Piece::Failed;
    }
    s.pieceData = s.piece->data();
    s.pieceLength = std::size_t(n);
    s.pieceAt = 0;
    s.readPos += n;
    s.job->reached.store(s.readPos, std::memory_order_relaxed);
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
    Job& job = *s.job;
    AheadResult& result = job.result;
    result.dataChecksum = Crc32Update(result.dataChecksum, buffer, count);
    result.plainCount += count;
    if (job.output == JobOutput::Memory) result.plain.insert(result.plain.end(), buffer, buffer + count);
    if (job.output == JobOutput::File && !result.file.Write(buffer, count)) {
        result.failed = true;
        return -1;
    }
    return int32_t(count);
}

// Packed bytes read ahead for several jobs: [start, start + bytes.size()) of
// one volume. A short read says nothing more: the jobs read on from there
// themselves and meet the end or the error as one thread would.
struct ReadAhead {
    const PositionedSource* source = nullptr;
    int64_t start = 0;
    std::vector<uint8_t> bytes;
};

// A failed callback ends DecodeFile with -1 and marks the job failed.
void DecodeJob(Job& job, WorkArea* workArea, std::vector<uint8_t>& piece, const std::atomic<bool>& stopping,
               const ReadAhead* ahead = nullptr) {
    if (job.output == JobOutput::File && !job.result.file.Make(job.spool)) {
        job.result.failed = true;
        return;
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
void ReadBatch(const std::vector<std::shared_ptr<Job>>& batch, ReadAhead& ahead) {
    ahead.source = nullptr;
    if (batch.size() < 2) return;
    const Job& first = *batch.front();
    const Job& last = *batch.back();
    const int64_t end = last.dataStart + last.compressedSize;
    if (last.source != first.source || end - first.dataStart > int64_t(kReadPiece)) return;
    ahead.bytes.resize(std::size_t(end - first.dataStart));
    const int64_t n = first.source->ReadAt(first.dataStart, ahead.bytes.data(), ahead.bytes.size());
    if (n < 0) return;
    ahead.bytes.resize(std::size_t(n));
    ahead.source = first.source.get();
    ahead.start = first.dataStart;
}

// Claims a job for decoding: only one of a worker and the run's thread does.
bool Claim(Job& job) {
    int expected = Job::Queued;
    return job.state.compare_exchange_strong(expected, Job::Running);
}

enum class Scan { Next, Wait, End };

}  // namespace

struct DecodeAhead::State {
    // Settings.
    std::vector<std::string> masks;
    bool everyFile = false;   // a mask takes every name: names need not be read
    bool extracting = false;  // plain bytes are wanted (x, e), not only their checksum (t)
    Spool spool;              // where unnamed files are made, once one is known
    // The scan: the volume being read and the block it looks at next.
    std::shared_ptr<const PositionedSource> source;
    std::unique_ptr<HeaderScanner> scanner;
    std::string volume;
    // Counts the volumes scanned: a job belongs to the volume of its number,
    // also once the scan of it has ended and let go of its source.
    uint64_t volumeNumber = 0;
    int64_t scanPos = 0;
    bool scanEnded = true;
    std::vector<uint8_t> ownReadBuffer;  // the run's thread's, for the jobs it decodes itself
    // Jobs in archive order, from the first not yet taken; `next` is the
    // first that no worker has started.
    std::mutex lock;
    std::condition_variable workReady;
    std::condition_variable jobDone;
    // Shared with the worker whose batch holds a job, until it has passed it.
    std::deque<std::shared_ptr<Job>> jobs;
    std::size_t next = 0;
    uint64_t memoryHeld = 0;     // plain bytes the Memory jobs held may take
    uint64_t fileBytesHeld = 0;  // plain bytes the File jobs held may write
    std::size_t filesHeld = 0;   // File jobs held: each holds a descriptor once it runs
    std::size_t fileSlots = 0;   // at most this many, within the descriptor limit
    int idleWorkers = 0;         // waiting for a job: only they need a wake-up
    // The job the run's thread sleeps on until it is done: the worker that
    // finishes that one wakes it, no other (set and cleared under the lock,
    // read without it).
    std::atomic<const Job*> awaited{nullptr};
    std::atomic<bool> stopping{false};
    // Told every 100 ms while the run's thread waits for a job (may throw).
    std::function<void(int64_t position)> whileWaiting;
    std::vector<std::thread> workers;
    std::vector<WorkArea*> workAreas;

    void WorkerLoop(WorkArea* workArea);
    std::size_t BatchSize() const;
    std::size_t MaxJobs() const { return (extracting ? kJobsPerWorker : kChecksumJobsPerWorker) * workers.size(); }
    void CloseScan();
    void ScanVolume(const std::shared_ptr<const PositionedSource>& volumeSource, const std::string& name, int64_t from);
    bool ChooseOutput(uint64_t plainSize, JobOutput& output) const;
    Scan ScanBlock();
    void WakeIdleWorker();
    void TopUp();
    std::shared_ptr<Job> PopFront(std::unique_lock<std::mutex>& guard, bool wanted, bool& mine);
    void StopAll();
};

// Consecutive jobs from `next` for one worker: one, or several small ones,
// leaving enough for the other idle workers.
std::size_t DecodeAhead::State::BatchSize() const {
    const std::size_t waiting = jobs.size() - next;
    const std::size_t share = std::max<std::size_t>(1, waiting / std::size_t(idleWorkers + 1));
    std::size_t n = 0;
    uint64_t packed = 0;
    while (n < waiting && n < kBatchJobs && n < share) {
        packed += jobs[next + n]->compressedSize;
        ++n;
        if (packed >= kBatchPacked) break;
    }
    return n;
}

void DecodeAhead::State::WorkerLoop(WorkArea* workArea) {
    // Each worker builds its own tables: the run's thread does not build them all in turn.
    BuildLookupTables(workArea);
    std::vector<uint8_t> piece;
    ReadAhead ahead;
    std::vector<std::shared_ptr<Job>> batch;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        if (!stopping && next == jobs.size()) {
            ++idleWorkers;
            workReady.wait(guard, [&] { return stopping || next < jobs.size(); });
            --idleWorkers;
        }
        if (stopping) return;
        for (std::size_t n = BatchSize(); n > 0; --n) batch.push_back(jobs[next++]);
        // Workers wake one another while work is left: one wake-up each.
        const bool more = next < jobs.size() && idleWorkers > 0;
        guard.unlock();
        if (more) workReady.notify_one();
        ReadBatch(batch, ahead);
        for (std::shared_ptr<Job>& job : batch) {
            // The run's thread may have reached it first and decodes it itself.
            if (!Claim(*job)) continue;
            DecodeJob(*job, workArea, piece, stopping, &ahead);
            // Done before `awaited` is read: a run's thread that set it first
            // is woken (the lock is free only once it sleeps or has looked at
            // the state), one that sets it later sees Done (both sequentially
            // consistent), so no wake-up is lost and none is sent unasked.
            job->state.store(Job::Done);
            if (awaited.load() == job.get()) {
                std::lock_guard<std::mutex> done(lock);
                jobDone.notify_one();
            }
        }
        batch.clear();
        guard.lock();
    }
}

void DecodeAhead::State::CloseScan() {
    source.reset();
    scanner.reset();
    scanEnded = true;
}

void DecodeAhead::State::ScanVolume(const std::shared_ptr<const PositionedSource>& volumeSource, const std::string& name,
                                    int64_t from) {
    CloseScan();
    volume = name;
    volumeNumber += 1;
    source = volumeSource;
    scanPos = from;
    if (source) scanner = std::make_unique<HeaderScanner>(source);
    scanEnded = source == nullptr;
}

// Where a file found by the scan is decoded to; false when the run's thread
// is to decode it.
bool DecodeAhead::State::ChooseOutput(uint64_t plainSize, JobOutput& output) const {
    if (!extracting)
        output = JobOutput::Checksum;
    else if (spool.Directory() >= 0 && fileSlots > 0)
        output = JobOutput::File;
    else if (plainSize <= kPlainLimit)
        output = JobOutput::Memory;
    else
        return false;
    return true;
}

// Looks at the block at scanPos: a file the run's thread will decode becomes
// a job; other blocks are passed over. Anything unusual ends the scan of this
// volume: the run's thread meets it itself.
Scan DecodeAhead::State::ScanBlock() {
    BlockPeek peek = scanner->Peek(scanPos, !everyFile);
    if (peek.kind == BlockPeek::End) return Scan::End;
    const FileEntryHeader& h = peek.header;
    JobOutput output = JobOutput::Checksum;
    // Stored data is copied as far as its packed size goes, whatever its header claims.
    const uint64_t plainSize =
        h.packingMethod == '0' ? std::max<uint64_t>(h.compressedSize, h.originalSize) : h.originalSize;
    const bool decoded = peek.kind == BlockPeek::File && (h.blockFlags & hasDataArea) && !(h.blockFlags & encrypted) &&
                         h.versionNeeded == 15 && !IsDirectoryEntry(h) && ChooseOutput(plainSize, output) &&
                         (everyFile || IsSelected(peek.fileName, masks, 0) == 1);
    if (!decoded) {
        scanPos = peek.nextPos;
        return Scan::Next;
    }
    // Not zeroed first: the kept header's room is written only as far as it is used.
    auto job = std::make_shared_for_overwrite<Job>();
    job->source = source;
    job->volume = volumeNumber;
    job->dataStart = peek.dataStart;
    job->headerStart = scanPos;
    if (h.headerLength <= kHeaderKept && scanner->Bytes(scanPos, job->header.data(), h.headerLength))
        job->headerKept = h.headerLength;
    job->compressedSize = h.compressedSize;
    job->originalSize = h.originalSize;
    job->stored = h.packingMethod == '0';
    job->output = output;
    job->spool = spool.Directory();
    job->result.inMemory = output == JobOutput::Memory;
    // Only the run's thread changes the list and the budgets: it reads them unlocked.
    const std::size_t files = output == JobOutput::File ? 1 : 0;
    if (!jobs.empty() && (memoryHeld + MemoryBytes(*job) > kMemoryBudget ||
                          fileBytesHeld + FileBytes(*job) > kFileBudget || filesHeld + files > fileSlots))
        return Scan::Wait;
    if (output == JobOutput::Memory) job->result.plain.reserve(std::size_t(PlainBound(*job)));
    {
        std::lock_guard<std::mutex> guard(lock);
        memoryHeld += MemoryBytes(*job);
        fileBytesHeld += FileBytes(*job);
        filesHeld += files;
        jobs.push_back(std::move(job));
    }
    scanPos = peek.nextPos;
    return Scan::Next;
}

// Wakes one idle worker, when there is one; it wakes the next while work is left.
void DecodeAhead::State::WakeIdleWorker() {
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        wake = idleWorkers > 0;
    }
    if (wake) workReady.notify_one();
}

// Scans on until the list is full (or a budget or the volume ends it). Idle
// workers are woken as the jobs come, not once the scan is over: a long scan
// (a test looks thousands of files ahead) would leave them waiting through
// it. Run's thread only.
void DecodeAhead::State::TopUp() {
    const std::size_t maxJobs = MaxJobs();
    std::size_t unannounced = 0;  // jobs added since the last wake-up
    while (!scanEnded && jobs.size() < maxJobs) {
        const std::size_t before = jobs.size();
        const Scan step = ScanBlock();
        if (step == Scan::Wait) break;
        if (step == Scan::End) CloseScan();
        unannounced += jobs.size() - before;
        if (unannounced >= kAnnouncedJobs) {
            WakeIdleWorker();
            unannounced = 0;
        }
    }
    if (unannounced > 0) WakeIdleWorker();
}

// Takes the first job off the list: decoded, or claimed by the caller
// (`mine`), who then decodes it (or, when it is not `wanted`, drops it);
// never one a worker is still decoding.
std::shared_ptr<Job> DecodeAhead::State::PopFront(std::unique_lock<std::mutex>& guard, bool wanted, bool& mine) {
    Job& front = *jobs.front();
    // A wanted job in a worker's batch is left to that worker: the run's
    // thread's own time is the run's, and the worker is at it soon.
    mine = (!wanted || next == 0) && Claim(front);
    if (!mine && front.state.load() != Job::Done) {
        // The wait is used to scan further ahead, then the run's thread
        // sleeps: its core is a worker's meanwhile.
        guard.unlock();
        TopUp();
        guard.lock();
        awaited.store(&front);
        const auto done = [&] { return front.state.load() == Job::Done; };
        while (!jobDone.wait_for(guard, std::chrono::milliseconds(100), done)) {
            if (!whileWaiting) continue;
            awaited.store(nullptr);
            guard.unlock();
            // How far the job has come; the run may end here (the lock is not held).
            whileWaiting(std::max(front.dataStart, front.reached.load(std::memory_order_relaxed)));
            guard.lock();
            awaited.store(&front);
        }
        awaited.store(nullptr);
    }
    std::shared_ptr<Job> job = std::move(jobs.front());
    jobs.pop_front();
    if (next > 0) --next;
    memoryHeld -= MemoryBytes(*job);
    fileBytesHeld -= FileBytes(*job);
    if (job->output == JobOutput::File) --filesHeld;
    return job;
}

void DecodeAhead::State::StopAll() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    workReady.notify_all();
    for (std::thread& worker : workers) worker.join();
    workers.clear();
    for (WorkArea* workArea : workAreas) ReleaseWorkArea(workArea);
    workAreas.clear();
    jobs.clear();
    next = 0;
    memoryHeld = 0;
    fileBytesHeld = 0;
    filesHeld = 0;
    CloseScan();
    spool.Close();
}

DecodeAhead::DecodeAhead() : state_(std::make_unique<State>()) {}

DecodeAhead::~DecodeAhead() { Stop(); }

bool DecodeAhead::Start(const ArchiveReader& archive, int workers, const std::vector<std::string>& masks,
                        bool extracting) {
    State& p = *state_;
    p.masks = masks;
    p.everyFile = std::find(masks.begin(), masks.end(), "*.*") != masks.end();
    p.extracting = extracting;
    // One descriptor per file written ahead, and one for the file the run's
    // thread has taken and not yet named.
    const int spare = SpareDescriptors(kOwnDescriptors);
    p.fileSlots = spare > 1 ? std::size_t(spare - 1) : 0;
    p.ScanVolume(archive.archiveStream->Share(), archive.volumeName, archive.archiveStream->Tell());
    if (!p.source) return false;  // the volume has no positioned reads
    for (int i = 0; i < workers; ++i) {
        WorkArea* workArea = AllocateWorkArea();
        if (!workArea) break;
        p.workAreas.push_back(workArea);
    }
    try {
        for (WorkArea* workArea : p.workAreas) p.workers.emplace_back(&State::WorkerLoop, &p, workArea);
    } catch (const std::system_error&) {
        // Fewer threads than asked for; those started do the work.
    }
    if (p.workers.empty()) {
        Stop();
        return false;
    }
    return true;
}

void DecodeAhead::OfferSpool(int directory) {
    State& p = *state_;
    if (p.extracting && !p.workers.empty()) p.spool.Offer(directory);
}

void DecodeAhead::ScanAhead(ArchiveReader& archive) {
    State& p = *state_;
    if (p.workers.empty()) return;
    // The run's thread moved on to another volume: scan it from there.
    if (p.volume != archive.volumeName) p.ScanVolume(archive.archiveStream->Share(), archive.volumeName, archive.nextBlockPos);
    {
        // Files the run's thread has gone past without taking them.
        std::unique_lock<std::mutex> guard(p.lock);
        while (!p.jobs.empty() &&
               (p.jobs.front()->volume != p.volumeNumber || p.jobs.front()->dataStart < archive.nextBlockPos)) {
            bool mine = false;
            p.PopFront(guard, false, mine);
        }
    }
    // Refilled in batches: one wake-up per batch, passed on by the workers.
    if (p.jobs.size() <= p.MaxJobs() / 2) p.TopUp();
    // The next header, when it is the first job's, is read from the bytes
    // the scan kept (only the run's thread changes the list).
    if (p.jobs.empty()) return;
    const Job& front = *p.jobs.front();
    if (front.headerKept > 0 && p.volume == archive.volumeName && front.volume == p.volumeNumber &&
        archive.archiveStream && front.headerStart == archive.archiveStream->Tell())
        archive.archiveStream->Offer(front.headerStart, std::span<const uint8_t>(front.header.data(), front.headerKept));
}

std::optional<AheadResult> DecodeAhead::Take(const ArchiveReader& archive, WorkArea* own) {
    State& p = *state_;
    if (p.workers.empty()) return std::nullopt;
    const int64_t start = FileDataStart(archive);
    const FileEntryHeader& h = archive.fileHeader;
    std::unique_lock<std::mutex> guard(p.lock);
    while (!p.jobs.empty()) {
        const Job& front = *p.jobs.front();
        const bool sameVolume = p.volume == archive.volumeName && front.volume == p.volumeNumber;
        const bool match = sameVolume && front.dataStart == start && front.compressedSize == FileDataSize(archive) &&
                           front.originalSize == h.originalSize;
        // A later file: this one was not decoded ahead.
        if (!match && sameVolume && front.dataStart > start) return std::nullopt;
        bool mine = false;
        std::shared_ptr<Job> job = p.PopFront(guard, match, mine);
        if (!match) continue;  // passed over by the run's thread
        guard.unlock();
        if (mine) DecodeJob(*job, own, p.ownReadBuffer, p.stopping);
        // Done: no worker looks at it any more.
        return std::move(job->result);
    }
    return std::nullopt;
}

void DecodeAhead::Stop() {
    if (state_) state_->StopAll();
}

void DecodeAhead::WhileWaiting(std::function<void(int64_t position)> told) { state_->whileWaiting = std::move(told); }
