// SPDX-License-Identifier: MIT
// CRC-32 (reflected, polynomial 0xEDB88320). Callers start from 0xFFFFFFFF,
// pass the running value on, and invert at the end.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, std::size_t count);
