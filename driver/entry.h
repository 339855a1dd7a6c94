// The data of one file entry, shared by the commands and the library
// interface: the one way from the archive through the decoder to the output.
#pragma once

#include "archive/archive.h"
#include "archive/stream.h"

struct WorkArea;

// Copies a stored file or decodes a compressed one into `output` (whose
// dataChecksum and plainCount are started afresh), reads off the packed rest and leaves the
// archive at the next block. continueSolid != 0 carries the decoder state of
// the previous file over. A failed read or write ends the run.
void UnpackFileData(ArchiveReader& archive, OutputSink& output, WorkArea* workArea, int continueSolid);
