// The header reader and both listings over arbitrary volume bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string archive = ScratchDirectory() + "list.vex";
    WriteScratchFile(archive, data, size);
    // A listing ends normally or with a fatal archive error; it never asks.
    RequireExitCode(RunDevex({"l", archive}), {0, 2});
    RequireExitCode(RunDevex({"v", archive}), {0, 2});
    RemoveScratchFile(archive);
    return 0;
}
