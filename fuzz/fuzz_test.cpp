// The test command, decoding included, over one arbitrary volume. A file that
// continues into a next volume meets a missing volume and the prompt at the end
// of input.
#include <cstddef>
#include <cstdint>

#include "fuzz_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    InstallFuzzPlatform();
    const std::string archive = ScratchDirectory() + "test.vex";
    WriteScratchFile(archive, data, size);
    RunDevex({"t", archive});
    RemoveScratchFile(archive);
    return 0;
}
