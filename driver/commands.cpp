// SPDX-License-Identifier: MIT
// The command table.
#include "driver/commands.h"

#include <iterator>

namespace {

constexpr Command kCommands[] = {
    {'X', true, true, false, false, false, "\n Extracting from %s"},
    {'E', true, false, false, false, false, "\n Extracting from %s"},
    {'T', false, false, true, false, false, "\n Testing archive %s"},
    {'L', false, false, false, true, false, nullptr},
    {'V', false, false, false, true, true, nullptr},
};

// Every command does one of three things.
constexpr bool OneThingEach() {
    for (const Command& c : kCommands)
        if (int(c.writesFiles) + int(c.tests) + int(c.lists) != 1 || (c.keepsPaths && !c.writesFiles) ||
            (c.verbose && !c.lists) || (c.lists == (c.volumeText != nullptr)))
            return false;
    return true;
}
static_assert(OneThingEach());

}  // namespace

const Command* FindCommand(char letter) {
    for (const Command& c : kCommands)
        if (c.letter == letter) return &c;
    return nullptr;
}
