// SPDX-License-Identifier: MIT
// The test command over a generated volume set: the input is cut into up to
// three volumes (volume_split.h). Its last byte picks the masks, so that both
// reading through a split file and passing one over cross the volumes.
#include <cstddef>
#include <cstdint>

#include "fuzz_platform.h"
#include "volume_split.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string& directory = ScratchDirectory();
    const std::string names[maxVolumes] = {directory + "set.vex", directory + "set.v00",
                                           directory + "set.v01"};
    std::vector<VolumePart> parts = SplitVolumes(data, size);
    for (std::size_t i = 0; i < maxVolumes; ++i) {
        if (i < parts.size())
            WriteScratchFile(names[i], parts[i].data, parts[i].size);
        else
            RemoveScratchFile(names[i]);
    }
    std::vector<std::string> arguments{"t", names[0]};
    switch (size > 0 ? data[size - 1] % 4 : 0) {
        case 1: arguments.push_back("*.txt"); break;
        case 2: arguments.push_back("b*"); break;
        case 3: arguments.push_back("nothing"); arguments.push_back("*\\*"); break;
        default: break;
    }
    RequireExitCode(RunDevex(arguments), {0, 1, 2, 3, 255});
    for (const std::string& name : names) RemoveScratchFile(name);
    return 0;
}
