// SPDX-License-Identifier: MIT
// Names Windows cannot hold. A stored name is refused rather than changed
// into another one: Windows drops a trailing dot or space, opens a device for
// CON or LPT1.TXT, a stream for "a:b", so such a name would land on some
// other file than the one it says.
#pragma once

#include <string_view>

// Why Windows cannot hold `component` (one name, UTF-8, no separator), or
// nullptr when it can.
const char* WindowsNameProblem(std::string_view component);
