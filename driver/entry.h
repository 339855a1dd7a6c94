// SPDX-License-Identifier: MIT
// The data of one file entry, shared by the commands and the library
// interface: the one way from the archive through the decoder to the output.
#pragma once

#include <functional>

#include "archive/archive.h"
#include "output/output.h"

struct WorkArea;

// What the decoder's callbacks work on (PackedStream's context).
struct DataStream {
    ArchiveReader* archive;
    OutputSink* output;
    const std::function<void()>* progress = nullptr;  // called after each read of packed data
};

// Copies a stored file or decodes a compressed one into `output` (whose
// dataChecksum and plainCount are started afresh), reads off the packed rest and leaves the
// archive at the next block. continueSolid != 0 carries the decoder state of
// the previous file over. A failed read or write ends the run.
// `progress`, when given, is called after each read of packed data.
void UnpackFileData(ArchiveReader& archive, OutputSink& output, WorkArea* workArea, int continueSolid,
                    const std::function<void()>* progress = nullptr);
// Ends the run after a data callback returned -1: "Write error. Disk full ?"
// when writing failed (a write still queued for the writer thread comes
// first), "Read error" when reading the archive did.
[[noreturn]] void AbortStreamFailure(DataStream& data);
// A file is whole when its checksum, its size and its parts all agree.
inline bool FileIsWhole(const ArchiveReader& archive, const OutputSink& output) {
    return ~output.dataChecksum == archive.fileHeader.fileChecksum &&
           output.plainCount == archive.fileHeader.originalSize && !archive.splitBroken;
}
