// SPDX-License-Identifier: MIT
// The write path of large files; see pipe.h.
#include "output/pipe.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

#include "base/crc32.h"
#include "output/output.h"

namespace {

constexpr std::size_t kQueuedBlocks = 3;

void WriterLoop(WritePipe& pipe) {
    std::unique_lock<std::mutex> guard(pipe.lock);
    for (;;) {
        pipe.changed.wait(guard, [&] { return pipe.stopping || pipe.queued > 0; });
        if (pipe.queued == 0) return;
        const std::vector<uint8_t>& block = pipe.blocks[pipe.head];
        guard.unlock();
        // After a failed write nothing more is written, as with one thread.
        int error = 0;
        if (!pipe.failed) {
            pipe.dataChecksum = Crc32Update(pipe.dataChecksum, block.data(), block.size());
            std::size_t done = 0;
            while (pipe.descriptor >= 0 && done < block.size()) {
                const ssize_t n = ::write(pipe.descriptor, block.data() + done, block.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    error = n < 0 ? errno : ENOSPC;
                    break;
                }
                done += std::size_t(n);
            }
        }
        guard.lock();
        if (error != 0) {
            pipe.failed = true;
            pipe.systemError = error;
        }
        pipe.head = (pipe.head + 1) % pipe.blocks.size();
        --pipe.queued;
        pipe.changed.notify_all();
    }
}

// Waits for the writer to finish what is queued; true when no write failed.
bool WaitEmpty(WritePipe& pipe) {
    std::unique_lock<std::mutex> guard(pipe.lock);
    pipe.changed.wait(guard, [&] { return pipe.queued == 0; });
    return !pipe.failed;
}

}  // namespace

bool StartPipedFile(WritePipe& pipe, OutputSink& output) {
    if (output.target.kind == TargetKind::Sink) return false;  // the caller's sink takes the data on this thread
    if (!pipe.writer.joinable()) {
        pipe.blocks.assign(kQueuedBlocks, {});
        try {
            pipe.writer = std::thread(WriterLoop, std::ref(pipe));
        } catch (const std::system_error&) {
            return false;
        }
    }
    pipe.descriptor = TargetDescriptor(output.target);
    pipe.dataChecksum = output.dataChecksum;
    pipe.failed = false;
    pipe.systemError = 0;
    pipe.active = true;
    output.pipe = &pipe;
    return true;
}

int DrainPipe(OutputSink& output) {
    if (!output.pipe || !output.pipe->active) return 0;
    if (WaitEmpty(*output.pipe)) return 0;
    output.systemError = output.pipe->systemError;
    return -1;
}

int FinishPipedFile(OutputSink& output) {
    if (!output.pipe || !output.pipe->active) return 0;
    WritePipe& pipe = *output.pipe;
    const int result = DrainPipe(output);
    pipe.active = false;
    output.dataChecksum = pipe.dataChecksum;
    output.pipe = nullptr;
    return result;
}

int32_t PipeWrite(OutputSink& output, const uint8_t* buffer, uint32_t count) {
    WritePipe& pipe = *output.pipe;
    std::unique_lock<std::mutex> guard(pipe.lock);
    pipe.changed.wait(guard, [&] { return pipe.queued < pipe.blocks.size() || pipe.failed; });
    if (pipe.failed) {
        guard.unlock();
        DrainPipe(output);
        return -1;
    }
    std::vector<uint8_t>& block = pipe.blocks[(pipe.head + pipe.queued) % pipe.blocks.size()];
    guard.unlock();
    block.assign(buffer, buffer + count);  // a free slot: the writer does not look at it
    guard.lock();
    ++pipe.queued;
    pipe.changed.notify_all();
    output.plainCount += count;
    return int32_t(count);
}

WritePipe::~WritePipe() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    if (writer.joinable()) writer.join();
}
