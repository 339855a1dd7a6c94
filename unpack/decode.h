// SPDX-License-Identifier: MIT
// The decompressor for the 1.5 method: no I/O of its own, no globals that
// outlive a call besides what lives in the WorkArea.
#pragma once

#include <cstdint>

struct WorkArea;

// Callbacks: packed bytes in, plain bytes out. Results are byte counts, -1 on
// failure. `context` is handed through unchanged. readPacked is asked for at
// most 8192 bytes at a time, writePlain gets at most 1 MiB per call.
using ReadPackedFn = int32_t (*)(void* context, uint8_t* buffer, uint32_t count);
using WritePlainFn = int32_t (*)(void* context, const uint8_t* buffer, uint32_t count);

struct PackedStream {
    ReadPackedFn readPacked;
    WritePlainFn writePlain;
    void* context;
};

// Zero-filled; nullptr when memory is short.
WorkArea* AllocateWorkArea();
void ReleaseWorkArea(WorkArea* workArea);

// The lookup tables of one archive: before its first DecodeFile.
void BuildLookupTables(WorkArea* workArea);

// Decodes one file of `unpackedSize` bytes (the header's originalSize).
// 0: decoded and every byte handed to writePlain (a damaged stream also ends
// with 0; its checksum tells). -1: a callback returned -1.
// continueSolid != 0 carries the previous file's decoder state over.
// A damaged stream cannot keep it going: decoding ends as soon as more bits
// have been consumed than readPacked delivered for this file.
int DecodeFile(WorkArea* workArea, const PackedStream& stream, int continueSolid,
               int64_t unpackedSize);
