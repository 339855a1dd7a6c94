// SPDX-License-Identifier: MIT
// Options before the command: `--name` words that settle how a run treats
// existing targets and file times, what it reports and where its data goes,
// or ask for help or the version. The
// command line after them is the program's as always (no command is '-').
#pragma once

#include <string>

#include "base/platform.h"
#include "driver/driver.h"

struct Options {
    OverwriteFlags overwrite;  // as the command dialog would set them
    bool storedTimes = false;  // --times
    int threads = 0;           // --threads N: decoding workers; 0 = one per available core
    RunSettings settings;      // --json, --stdout, --quiet, --exclude MASK
    // --progress / --no-progress: the progress line forced on or off; unset
    // (0): shown when standard error is a terminal and the report is no JSON.
    int progress = 0;
    bool help = false;
    bool version = false;
    std::string error;         // not empty: the options cannot be used, and why
    int first = 1;             // index of the first argument after the options
};

// Reads the options from vector[1] on; stops at "--" (taken) or at the first
// argument that does not begin with "--".
Options ParseOptions(int count, const char* const* vector);

// The options block that --help prints after the usage text.
void PrintOptions(const Platform& platform);
