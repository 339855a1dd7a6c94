// The volume chain and the data stream of the current file: packed bytes in
// across volumes, plain bytes out with their running CRC-32.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/safefs.h"

struct WritePipe;

struct OutputSink {
    TargetFile target;  // the current file's temporary target while it is written
    // When set, the plain bytes go here instead of the target; false when
    // they could not be taken.
    std::function<bool(const uint8_t* bytes, std::size_t count)> deliver;
    int discardOutput = 0;
    uint32_t dataChecksum = 0xFFFFFFFFu;
    uint64_t plainCount = 0;  // bytes of the current file taken by WritePlain
    int packedReadFailed = 0;  // the last -1 came from reading the archive
    int systemError = 0;       // errno of the last failed read or write
    std::vector<uint8_t> copyBuffer;  // stored data on its way, made on first use
    WritePipe* pipe = nullptr;        // set while a large file's data goes through a writer thread
};

// What the decoder's callbacks work on (PackedStream's context).
struct DataStream {
    ArchiveReader* archive;
    OutputSink* output;
};

void AdvanceVolumeName(std::string& name);
void SwitchToNextVolume(ArchiveReader& archive, int showContinuation);

// Count placed, or -1 when a read from the archive failed.
int32_t ReadPacked(DataStream& data, uint8_t* buffer, uint32_t count);
// `count`, or -1 when not every byte was written.
int32_t WritePlain(OutputSink& output, const uint8_t* buffer, uint32_t count);
void CopyStoredData(DataStream& data);
// Reads off what is left of the current file's packed data (across volumes):
// a damaged stream may stop before its end, and the header loop must go on
// at the next block.
void DrainPackedData(DataStream& data);
// Ends the run after a data callback returned -1: "Read error" when reading
// the archive failed, "Write error. Disk full ?" when writing did.
// A write still queued for the writer thread comes first.
[[noreturn]] void AbortStreamFailure(OutputSink& output);
