// SPDX-License-Identifier: MIT
// The test command, decoding included, over one arbitrary volume. A file that
// continues into a next volume meets a missing volume and the prompt at the end
// of input.
#include <cstddef>
#include <cstdint>

#include "fuzz_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string archive = ScratchDirectory() + "test.vex";
    WriteScratchFile(archive, data, size);
    // Testing writes nothing, so neither a write error (5) nor a conflict (66)
    // can end it; 255 is the declined prompt for a missing next volume.
    RequireExitCode(RunDevex({"t", archive}), {0, 1, 2, 3, 255});
    RemoveScratchFile(archive);
    return 0;
}
