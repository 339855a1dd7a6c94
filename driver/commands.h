// SPDX-License-Identifier: MIT
// The commands: what each letter asks the run to do. The letter is looked at
// here only; the rest of the driver asks the command's traits.
#pragma once

struct Command {
    char letter;       // upper case
    bool writesFiles;  // targets are made (x, e)
    bool keepsPaths;   // stored directories are made below the destination (x)
    bool tests;        // data is decoded and checked only (t)
    bool lists;        // headers are listed, no data read (l, v)
    bool verbose;      // the listing shows the whole path on a line of its own (v)
    const char* volumeText;  // the line that opens each volume of an extract or test
};

// The command of an upper-case letter; nullptr when it names none.
const Command* FindCommand(char letter);
