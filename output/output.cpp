// SPDX-License-Identifier: MIT
// The checked output of one file; see output.h.
#include "output/output.h"

#include <cerrno>

#include "base/crc32.h"
#include "output/pipe.h"

int32_t WritePlain(OutputSink& output, const uint8_t* buffer, uint32_t count) {
    if (output.pipe) return PipeWrite(output, buffer, count);
    if (count > 0 && !WriteTarget(output.target, buffer, count)) {
        // Written at once: a full device fails here, as a write error.
        output.systemError = errno;
        return -1;
    }
    output.plainCount += count;
    output.dataChecksum = Crc32Update(output.dataChecksum, buffer, count);
    return int32_t(count);
}
