// SPDX-License-Identifier: MIT
// The write path of large files: the decoder hands plain blocks to a bounded
// queue, and a writer thread adds them to the CRC-32 and writes them (direct
// write calls), beside the decoder. Nothing else changes: a failed write
// ends the file where one thread would, before any later read can fail or
// move to another volume, and is reported as the write error it is.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

struct OutputSink;

struct WritePipe {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> blocks;  // a ring of queued blocks
    std::size_t head = 0;
    std::size_t queued = 0;
    bool stopping = false;
    bool active = false;  // a file's data is going through
    std::thread writer;
    // The file going through; its fields belong to the writer while blocks
    // are queued, to the caller otherwise.
    int descriptor = -1;  // -1: the data is only checked, not written
    uint32_t dataChecksum = 0xFFFFFFFFu;
    bool failed = false;
    int systemError = 0;

    WritePipe() = default;
    WritePipe(const WritePipe&) = delete;
    WritePipe& operator=(const WritePipe&) = delete;
    ~WritePipe();
};

// Sends the current file's plain data through `pipe` from now on (the
// writer thread starts with the first file); false when it cannot, and the
// data then goes the direct way.
bool StartPipedFile(WritePipe& pipe, OutputSink& output);
// Waits until every queued block is written; the file's checksum and a write
// failure go back to `output`. 0, or -1 when a write failed.
int FinishPipedFile(OutputSink& output);
// Waits until every queued block is written: -1 when a write failed.
int DrainPipe(OutputSink& output);
// Queues a copy of the block: `count`, or -1 once a write has failed.
int32_t PipeWrite(OutputSink& output, const uint8_t* buffer, uint32_t count);
