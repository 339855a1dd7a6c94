// Decoding ahead on worker threads; see prefetch.h.
#include "driver/prefetch.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <system_error>

#include "archive/archive.h"
#include "archive/crc32.h"
#include "archive/hostfs.h"
#include "driver/names.h"
#include "unpack/decode.h"

namespace {

// Memory for files decoded ahead: the packed bytes of the files held, and for
// extraction their plain bytes. A file larger than a limit is left to the
// main thread; the budget bounds what all held files take together.
constexpr uint32_t kPackedLimit = 2u << 20;
constexpr uint32_t kPlainLimit = 1u << 20;
constexpr std::size_t kBudget = 4u << 20;
// A decoder may hand over up to one step more than the file's size.
constexpr std::size_t kPlainSlack = 272;
constexpr std::size_t kJobsPerWorker = 8;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::size_t JobBytes(const PrefetchJob& job) {
    return job.compressedSize + (job.keepPlain ? job.originalSize + kPlainSlack : 0);
}

struct JobStream {
    PrefetchJob* job;
    std::size_t readPos;
};

// The same counts the archive stream would give: the bytes the reads
// delivered, then nothing.
int32_t ReadJob(void* context, uint8_t* buffer, uint32_t count) {
    JobStream& s = *static_cast<JobStream*>(context);
    const std::size_t left = s.job->packed.size() - s.readPos;
    const std::size_t n = count < left ? count : left;
    if (n > 0) std::memcpy(buffer, s.job->packed.data() + s.readPos, n);
    s.readPos += n;
    return int32_t(n);
}

int32_t WriteJob(void* context, const uint8_t* buffer, uint32_t count) {
    PrefetchJob& job = *static_cast<JobStream*>(context)->job;
    job.dataChecksum = Crc32Update(job.dataChecksum, buffer, count);
    job.plainCount += count;
    if (job.keepPlain) job.plain.insert(job.plain.end(), buffer, buffer + count);
    return int32_t(count);
}

// Neither callback fails, so DecodeFile ends with 0. The plain bytes fit the
// room the main thread made: workers allocate nothing, and all job memory
// comes and goes in one place.
void DecodeJob(PrefetchJob& job, WorkArea* workArea) {
    JobStream s{&job, 0};
    DecodeFile(workArea, PackedStream{ReadJob, WriteJob, &s}, 0, int64_t(job.originalSize));
}

void WorkerLoop(Prefetcher& p, WorkArea* workArea) {
    std::unique_lock<std::mutex> guard(p.lock);
    for (;;) {
        if (!p.stopping && p.next == p.jobs.size()) {
            ++p.idleWorkers;
            p.workReady.wait(guard, [&] { return p.stopping || p.next < p.jobs.size(); });
            --p.idleWorkers;
        }
        if (p.stopping) return;
        PrefetchJob* job = p.jobs[p.next++].get();
        guard.unlock();
        DecodeJob(*job, workArea);
        guard.lock();
        job->done = true;
        if (p.mainWaiting) p.jobDone.notify_all();
    }
}

void CloseScan(Prefetcher& p) {
    if (p.stream) std::fclose(p.stream);  // a read-only stream: its close tells nothing
    p.stream = nullptr;
    p.scanEnded = true;
    p.buffer.clear();
    p.bufferPos = 0;
}

// Small enough that a header read does not pull in much of the data after
// it, and that the copy stays in the first-level cache.
constexpr std::size_t kScanBlock = 32u << 10;

// `count` bytes of the volume at `pos`, served from the scan buffer, which is
// refilled by one large read when they are not in it. Fewer at the end of the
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
        if (fseeko(p.stream, off_t(at), SEEK_SET) != 0) return false;
        const std::size_t n = std::fread(p.buffer.data(), 1, want, p.stream);
        p.buffer.resize(n);
        p.bufferPos = at;
        if (n < want && std::ferror(p.stream)) return false;
        if (n == 0) return true;
    }
    return true;
}

enum class Scan { Next, Wait, End };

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
    const bool decoded = (flags & hasDataArea) && !(flags & encrypted) && versionNeeded == 15 && packingMethod != '0' &&
                         !(hostSystem == 0 && (attributes & 0x10)) && compressedSize <= kPackedLimit &&
                         (!p.keepPlain || originalSize <= kPlainLimit);
    if (!decoded || 32u + nameLength > headerLength) {
        p.scanPos = nextPos;
        return Scan::Next;
    }
    std::string name(nameLength, '\0');
    if (!ScanRead(p, p.scanPos + 32, reinterpret_cast<uint8_t*>(name.data()), nameLength, got) || got < nameLength)
        return Scan::End;
    name = NormalisedName(name, hostSystem);
    if (IsSelected(name, p.masks, 0) != 1) {
        p.scanPos = nextPos;
        return Scan::Next;
    }

    auto job = std::make_unique<PrefetchJob>();
    job->volume = p.volume;
    job->dataStart = dataStart;
    job->compressedSize = compressedSize;
    job->originalSize = originalSize;
    job->keepPlain = p.keepPlain;
    // Only the main thread changes the list and the budget: it reads them unlocked.
    if (!p.jobs.empty() && p.bytesHeld + JobBytes(*job) > kBudget) return Scan::Wait;
    job->packed.resize(compressedSize);
    if (job->keepPlain) job->plain.reserve(originalSize + kPlainSlack);
    // A read error: the main thread will meet it where one thread would.
    if (!ScanRead(p, dataStart, job->packed.data(), compressedSize, got)) return Scan::End;
    job->packed.resize(got);
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.bytesHeld += JobBytes(*job);
        p.jobs.push_back(std::move(job));
    }
    p.scanPos = nextPos;
    return Scan::Next;
}

// Takes the first job off the list, once no worker uses it any more; `started`
// tells whether a worker has decoded it.
std::unique_ptr<PrefetchJob> PopFront(Prefetcher& p, std::unique_lock<std::mutex>& guard, bool& started) {
    PrefetchJob& front = *p.jobs.front();
    started = p.next > 0;
    if (started && !front.done) {
        p.mainWaiting = true;
        p.jobDone.wait(guard, [&] { return front.done; });
        p.mainWaiting = false;
    }
    std::unique_ptr<PrefetchJob> job = std::move(p.jobs.front());
    p.jobs.pop_front();
    if (started) --p.next;
    p.bytesHeld -= JobBytes(*job);
    return job;
}

}  // namespace

bool StartPrefetch(Prefetcher& p, const ArchiveReader& archive, int workers, const std::vector<std::string>& masks,
                   bool keepPlain) {
    // The scan opens volumes by name: only for an archive of host files.
    if (archive.openVolume) return false;
    p.masks = masks;
    p.keepPlain = keepPlain;
    p.volume = archive.volumeName;
    p.scanPos = archive.archiveStream->Tell();
    p.stream = OpenHostFile(p.volume, "rb");
    if (!p.stream) return false;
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

void PrefetchAhead(Prefetcher& p, const ArchiveReader& archive) {
    if (p.workers.empty()) return;
    if (p.volume != archive.volumeName) {
        // The main thread moved on to another volume: scan it from there.
        CloseScan(p);
        p.volume = archive.volumeName;
        p.stream = OpenHostFile(p.volume, "rb");
        p.scanPos = archive.nextBlockPos;
        p.scanEnded = p.stream == nullptr;
    }
    {
        // Files the main thread has gone past without taking them.
        std::unique_lock<std::mutex> guard(p.lock);
        while (!p.jobs.empty() &&
               (p.jobs.front()->volume != archive.volumeName || p.jobs.front()->dataStart < archive.nextBlockPos)) {
            bool started = false;
            PopFront(p, guard, started);
        }
    }
    // Refilled in batches: one wake-up of the workers per batch, not per file.
    const std::size_t maxJobs = kJobsPerWorker * p.workers.size();
    if (p.jobs.size() > maxJobs / 2) return;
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
        if (wake) p.workReady.notify_all();
    }
}

std::unique_ptr<PrefetchJob> TakePrefetched(Prefetcher& p, const ArchiveReader& archive, WorkArea* own) {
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
        bool started = false;
        std::unique_ptr<PrefetchJob> job = PopFront(p, guard, started);
        if (!match) continue;  // passed over by the main thread
        guard.unlock();
        if (!started) DecodeJob(*job, own);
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
    p.bytesHeld = 0;
    CloseScan(p);
}

Prefetcher::~Prefetcher() { StopPrefetch(*this); }
