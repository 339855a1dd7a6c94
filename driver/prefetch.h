// Decoding ahead on worker threads, for archives that are not solid: their
// files share no decoder state, so each can be decoded on its own.
//
// The main thread stays the one that walks the headers, decides, prints,
// creates targets and writes them, all in archive order. The prefetcher only
// reads ahead with a stream of its own and decodes into memory: a file's
// packed data, and for extraction its plain bytes, wait in a bounded budget
// until the main thread reaches the file and takes them. A file the
// prefetcher passes over (too large, continued in another volume, a read
// error, anything unusual) is processed by the main thread as one thread
// would; so is everything when the prefetcher cannot start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ArchiveReader;
struct WorkArea;

// One file decoded ahead.
struct PrefetchJob {
    std::string volume;  // where its data lies
    int64_t dataStart = 0;
    uint32_t compressedSize = 0;
    uint32_t originalSize = 0;
    std::vector<uint8_t> packed;  // what the reads delivered (fewer at an early end)
    bool keepPlain = false;
    std::vector<uint8_t> plain;   // with keepPlain: every byte the decoder handed over
    uint32_t dataChecksum = 0xFFFFFFFFu;  // running CRC-32 of those bytes
    uint64_t plainCount = 0;              // how many there were (also when they are not kept)
    bool done = false;
};

struct Prefetcher {
    // Settings.
    std::vector<std::string> masks;
    bool keepPlain = false;  // extraction keeps the plain bytes; a test needs only their checksum
    // The scan: a stream of its own on the volume being read.
    std::FILE* stream = nullptr;
    std::string volume;
    int64_t scanPos = 0;
    bool scanEnded = true;
    // Read in large blocks: bytes [bufferPos, bufferPos + buffer.size()) of the volume.
    std::vector<uint8_t> buffer;
    int64_t bufferPos = 0;
    // Jobs in archive order, from the first not yet taken; `next` is the
    // first that no worker has started.
    std::mutex lock;
    std::condition_variable workReady;
    std::condition_variable jobDone;
    std::deque<std::unique_ptr<PrefetchJob>> jobs;
    std::size_t next = 0;
    std::size_t bytesHeld = 0;  // packed and plain bytes of the jobs held
    int idleWorkers = 0;        // waiting for a job: only they need a wake-up
    bool mainWaiting = false;   // the main thread waits for the first job
    bool stopping = false;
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
                   const std::vector<std::string>& masks, bool keepPlain);
// Reads ahead from the block after the archive's current one, as far as the
// budget allows, and hands the files found to the workers.
void PrefetchAhead(Prefetcher& prefetcher, const ArchiveReader& archive);
// The decoded file whose data starts at the current header's data start, once
// it is decoded (by `own` when no worker has started it yet); nullptr when it
// was not decoded ahead. Files before it that the main thread passed over are
// dropped.
std::unique_ptr<PrefetchJob> TakePrefetched(Prefetcher& prefetcher, const ArchiveReader& archive, WorkArea* own);
void StopPrefetch(Prefetcher& prefetcher);
