#pragma once

#include <cstdint>

void ListCommand();
int PercentRatio(int64_t packed, int64_t unpacked);
