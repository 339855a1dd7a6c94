// SPDX-License-Identifier: MIT
// The x command for the library interface: the same run, over a first volume
// the caller has opened, telling the caller after each entry.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/platform.h"
#include "driver/driver.h"

struct LibraryExtraction {
    std::string archiveName;                    // the first volume's name, as further names follow from it
    std::unique_ptr<ArchiveStream> firstVolume;  // open, at its start
    // Further volumes; unset: the host files of their names.
    std::function<std::unique_ptr<ArchiveStream>(const std::string& volumeName)> openVolume;
    std::string destination;          // the directory, host separators allowed
    std::vector<std::string> masks;   // empty: every file
    OverwriteFlags overwrite;
    bool storedTimes = false;
    int threads = 1;
    // After each entry the run met, the run as it stands then; `selected`:
    // the entry's name matches the masks.
    std::function<void(const Run& run, bool selected)> entryDone;
};

// Extracts as `x archive destination masks...` does and returns the run's
// exit code. A fatal error is thrown on once the run's files are closed.
int RunLibraryExtraction(LibraryExtraction& request, const Platform& platform);
