// SPDX-License-Identifier: MIT
// SHA-256 of a byte string, as lower-case hexadecimal (for the fixture cases).
#pragma once

#include <string>

std::string Sha256Hex(const std::string& data);
