// SPDX-License-Identifier: MIT
// Test encoder for the 1.5 method: builds packed data that the decoder in
// unpack/ reads back. Used by tests, benchmarks and the sample archive only;
// never part of the product.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct EncodeOptions {
    uint32_t seed = 1;
    // Pick among equivalent encodings at random (seeded) so that every kind of
    // step the decoder knows shows up: repeats and the repeat-run bit, recent
    // distances, far matches behind the altShortCodes toggle, every long-match
    // length code including the LengthUnaryCode escape, both literal-run escapes.
    bool varied = false;
};

// Mirror of the decoder state across the files of one solid archive.
struct EncoderSession;

EncoderSession* NewEncoderSession();
void FreeEncoderSession(EncoderSession* session);
// A copy to go back to: a file the archiver stores after all must leave the
// solid chain's state as it was before the file was encoded.
EncoderSession* CopyEncoderSession(const EncoderSession& session);

// Packed data of one file. continueSolid=false resets the mirror exactly as the
// decoder does for continueSolid 0; true continues the state (window, tables,
// averages) of the previous file of the session.
std::vector<uint8_t> EncodeFile(EncoderSession& session, const uint8_t* data, size_t size,
                                bool continueSolid, const EncodeOptions& options);
