// SPDX-License-Identifier: MIT
// The header reader over arbitrary volume bytes, read from memory through the
// library interface: every entry of the volume in turn, as a listing takes
// them. Checks what the interface promises of any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "devex/devex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    devex::Archive archive;
    devex::Status status = archive.OpenMemory({data, size}, "list.vex");
    if (!status) {
        // Bytes in memory always open; they may not be an archive.
        if (status.code() != devex::ErrorCode::notAnArchive) std::abort();
        return 0;
    }
    std::optional<devex::Entry> entry;
    while ((status = archive.Next(entry)) && entry) {
        // The shown name can never steer a terminal: no control byte in it.
        for (char c : entry->name)
            if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) std::abort();
        if (entry->flags & devex::kContinuedFromPrevious) std::abort();  // parts are passed over
    }
    // A listing ends at the volume's end, at a broken header, or at a file
    // that continues in a volume that is not there.
    if (!status && status.code() != devex::ErrorCode::brokenArchive && status.code() != devex::ErrorCode::missingVolume)
        std::abort();
    if (!status && archive.Next(entry).code() != status.code()) std::abort();  // and it stays at its error
    return 0;
}
