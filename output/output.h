// SPDX-License-Identifier: MIT
// The checked output of one file: its plain bytes go to the current target
// and always advance the file's running CRC-32 and byte count.
#pragma once

#include <cstdint>
#include <vector>

#include "output/target.h"

struct WritePipe;

struct OutputSink {
    Target target;  // where the current file's bytes go (None: nowhere)
    uint32_t dataChecksum = 0xFFFFFFFFu;
    uint64_t plainCount = 0;  // bytes of the current file taken by WritePlain
    int systemError = 0;      // errno of the last failed write
    std::vector<uint8_t> copyBuffer;  // stored data on its way, made on first use
    WritePipe* pipe = nullptr;        // set while a large file's data goes through a writer thread
};

// Starts the file's checksum and count afresh.
inline void StartPlainData(OutputSink& output) {
    output.dataChecksum = 0xFFFFFFFFu;
    output.plainCount = 0;
}
// `count`, or -1 when not every byte was taken.
int32_t WritePlain(OutputSink& output, const uint8_t* buffer, uint32_t count);
