// The header reader and both listings over arbitrary volume bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    InstallFuzzPlatform();
    const std::string archive = ScratchDirectory() + "list.vex";
    WriteScratchFile(archive, data, size);
    RunDevex({"l", archive});
    RunDevex({"v", archive});
    RemoveScratchFile(archive);
    return 0;
}
