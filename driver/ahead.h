// SPDX-License-Identifier: MIT
// Decoding ahead on worker threads, for archives that are not solid: their
// files share no decoder state, so each can be decoded on its own.
//
// The run's thread stays the one that walks the headers, decides, prints and
// names targets, all in archive order. DecodeAhead only looks ahead at the
// headers; its workers read a file's packed data themselves and decode it:
// for a test into its checksum, for extraction into an unnamed file on the
// destination's file system (which the run's thread later names or drops),
// or, when there is no such file system to use yet, into memory within a
// bounded budget. A file it passes over (continued in another volume,
// unusual, too large for memory) is processed by the run's thread as one
// thread would; so is everything when it cannot start, and everything after
// a file whose work went wrong ahead (a read or write that failed: the run's
// thread then meets it itself).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/target.h"

struct ArchiveReader;
struct WorkArea;

// A file decoded ahead, handed to the run's thread, which owns it from then on.
struct AheadResult {
    // The work went wrong (a read failed, the unnamed file could not be made
    // or written): nothing of it may be used.
    bool failed = false;
    uint32_t dataChecksum = 0xFFFFFFFFu;  // running CRC-32 of its plain bytes
    uint64_t plainCount = 0;              // how many there were
    bool inMemory = false;                // the bytes are in `plain`, for the run to write
    std::vector<uint8_t> plain;
    AheadFile file;  // else, when extracting: the unnamed file holding them
};

class DecodeAhead {
public:
    DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;
    ~DecodeAhead();

    // Starts `workers` threads that decode ahead of `archive`, whose next
    // block is the first to scan; `extracting`: plain bytes are wanted (x, e),
    // not only their checksum (t). False (nothing started) when they cannot
    // be had; the caller then goes on with one thread.
    bool Start(const ArchiveReader& archive, int workers, const std::vector<std::string>& masks, bool extracting);
    // Offers `directory` (not taken over) as the place of unnamed files:
    // taken once, when it makes one. Files scanned before go to memory or
    // are left to the run's thread.
    void OfferSpool(int directory);
    // Reads ahead from the block after the archive's current one, as far as
    // the budgets allow, and hands the files found to the workers; offers
    // the archive's stream the next header when the scan read it already.
    void ScanAhead(ArchiveReader& archive);
    // The current file (its data starting at the current header's data
    // start) once it is decoded, by `own` when no worker has started it yet;
    // nothing when it was not decoded ahead. Files before it that the run
    // passed over are dropped.
    std::optional<AheadResult> Take(const ArchiveReader& archive, WorkArea* own);
    // Ends every worker and drops every job not taken (their unnamed files go).
    void Stop();
    // Called on the run's thread every 100 ms while it waits for a file a
    // worker decodes, with how far that file's data has been read (a volume
    // position); it may end the run by throwing.
    void WhileWaiting(std::function<void(int64_t position)> told);

private:
    struct State;
    std::unique_ptr<State> state_;
};
