// Decoding ahead on worker threads, for archives that are not solid: their
// files share no decoder state, so each can be decoded on its own.
//
// The main thread stays the one that walks the headers, decides, prints and
// names targets, all in archive order. The prefetcher only looks ahead at the
// headers; workers read a file's packed data themselves and decode it: for a
// test into its checksum, for extraction into an unnamed file on the
// destination's file system (which the main thread later links under the
// target's name, or drops), or, when there is no such file system to use yet,
// into memory within a bounded budget. A file the prefetcher passes over
// (continued in another volume, unusual, too large for memory) is processed
// by the main thread as one thread would; so is everything when the
// prefetcher cannot start, and everything after a file whose work went wrong
// ahead (a read or write that failed: the main thread then meets it itself).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ArchiveReader;
struct WorkArea;

// One volume, read by the scan and the workers with positioned reads; closed
// when the last job that reads it is gone.
struct VolumeFile {
    int descriptor = -1;
    VolumeFile() = default;
    VolumeFile(const VolumeFile&) = delete;
    VolumeFile& operator=(const VolumeFile&) = delete;
    ~VolumeFile();
};

// Where a job's plain bytes go.
enum class JobOutput {
    Checksum,  // counted and checked only (a test)
    Memory,    // kept in `plain` for the main thread to write
    File,      // written to the unnamed file `file`
};

// One file decoded ahead.
struct PrefetchJob {
    std::string volume;  // where its data lies
    std::shared_ptr<VolumeFile> source;
    int64_t dataStart = 0;
    uint32_t compressedSize = 0;
    uint32_t originalSize = 0;
    bool stored = false;  // its data is its plain bytes (method '0'): copied, not decoded
    JobOutput output = JobOutput::Checksum;
    int spool = -1;              // File: the directory the unnamed file is made in (the prefetcher's)
    std::vector<uint8_t> plain;  // Memory: every byte the decoder handed over
    int file = -1;               // File: the unnamed file holding them; closed with the job unless taken
    uint32_t dataChecksum = 0xFFFFFFFFu;  // running CRC-32 of those bytes
    uint64_t plainCount = 0;              // how many there were
    // The work could not be done ahead (a read failed, or the unnamed file
    // could not be made or written): the main thread does this file itself.
    bool failed = false;
    // Queued until a worker or the main thread claims it; Done under the lock.
    enum State : int { Queued, Running, Done };
    std::atomic<int> state{Queued};

    PrefetchJob() = default;
    PrefetchJob(const PrefetchJob&) = delete;
    PrefetchJob& operator=(const PrefetchJob&) = delete;
    ~PrefetchJob();
};

struct Prefetcher {
    // Settings.
    std::vector<std::string> masks;
    bool everyFile = false;  // a mask takes every name: names need not be read
    bool extracting = false;  // plain bytes are wanted (x, e), not only their checksum (t)
    // The directory unnamed files are made in, once one on the destination's
    // file system is known and takes them; -1 before (or when it refuses).
    int spool = -1;
    bool spoolSettled = false;  // a directory was tried: it is not tried again
    // The scan: the volume being read and the block it looks at next.
    std::shared_ptr<VolumeFile> source;
    std::string volume;
    int64_t scanPos = 0;
    bool scanEnded = true;
    // Headers are read in blocks: bytes [bufferPos, bufferPos + buffer.size()) of the volume.
    std::vector<uint8_t> buffer;
    int64_t bufferPos = 0;
    std::vector<uint8_t> mainReadBuffer;  // the main thread's, for the jobs it decodes itself
    // Jobs in archive order, from the first not yet taken; `next` is the
    // first that no worker has started.
    std::mutex lock;
    std::condition_variable workReady;
    std::condition_variable jobDone;
    // Shared with the worker whose batch holds a job, until it has passed it.
    std::deque<std::shared_ptr<PrefetchJob>> jobs;
    std::size_t next = 0;
    std::size_t memoryHeld = 0;  // plain bytes the Memory jobs held may take
    uint64_t fileBytesHeld = 0;  // plain bytes the File jobs held may write
    int idleWorkers = 0;         // waiting for a job: only they need a wake-up
    // The main thread sleeps until the first job is done: a worker finishing
    // one then wakes it (set and cleared under the lock, read without it).
    std::atomic<bool> mainWaiting{false};
    std::atomic<bool> stopping{false};
    std::vector<std::thread> workers;
    std::vector<WorkArea*> workAreas;

    Prefetcher() = default;
    Prefetcher(const Prefetcher&) = delete;
    Prefetcher& operator=(const Prefetcher&) = delete;
    ~Prefetcher();
};

// Starts `workers` threads that decode ahead of `archive`, whose next block is
// the first to scan. Returns false (and starts nothing) when they cannot be
// had; the caller then goes on with one thread.
bool StartPrefetch(Prefetcher& prefetcher, const ArchiveReader& archive, int workers,
                   const std::vector<std::string>& masks, bool extracting);
// Offers `directory` (not taken over) as the place of unnamed files: taken
// once, when it makes one. Files scanned before go to memory or are left to
// the main thread.
void OfferSpoolDirectory(Prefetcher& prefetcher, int directory);
// Reads ahead from the block after the archive's current one, as far as the
// budgets allow, and hands the files found to the workers.
void PrefetchAhead(Prefetcher& prefetcher, const ArchiveReader& archive);
// The decoded file whose data starts at the current header's data start, once
// it is decoded (by `own` when no worker has started it yet); nullptr when it
// was not decoded ahead. Files before it that the main thread passed over are
// dropped.
std::shared_ptr<PrefetchJob> TakePrefetched(Prefetcher& prefetcher, const ArchiveReader& archive, WorkArea* own);
// Ends every worker and drops every job not taken (their unnamed files go).
void StopPrefetch(Prefetcher& prefetcher);
