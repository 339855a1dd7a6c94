// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

struct Run;

void ListCommand(Run& run);
int PercentRatio(int64_t packed, int64_t unpacked);
