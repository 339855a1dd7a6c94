// SPDX-License-Identifier: MIT
// A plain, slow decoder of the 1.5 method, one step of the loop at a time,
// kept apart from unpack/ as a second opinion: the encoder tests run every
// stream through both.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct ReferenceDecoder;

std::unique_ptr<ReferenceDecoder, void (*)(ReferenceDecoder*)> NewReferenceDecoder();

// Decodes one file; continueSolid carries the previous file's state over.
// Returns the bytes handed over (a last match may run past size).
std::vector<uint8_t> ReferenceDecode(ReferenceDecoder& decoder, const std::vector<uint8_t>& packed,
                                     bool continueSolid, int64_t size);
