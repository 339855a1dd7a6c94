// SPDX-License-Identifier: MIT
// Round trip: arbitrary plain bytes through the test encoder and back through
// DecodeFile must come out unchanged, one file or a solid sequence of up to
// four. The encoder is a second reading of the same format, so a difference
// is a fault in one of the two.
//   byte 0    files less one (low 2 bits); bit 2: the encoder's varied mode
//   byte 1-2  encoder seed
//   then per file but the last: its size (2 bytes, little-endian) and its
//   bytes; the last file is the rest of the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoder.h"
#include "unpack/decode.h"

namespace {

struct RoundTrip {
    const std::vector<uint8_t>* packed;
    std::size_t delivered;
    std::vector<uint8_t> plain;
};

int32_t ReadEncoded(void* context, uint8_t* buffer, uint32_t count) {
    RoundTrip& trip = *static_cast<RoundTrip*>(context);
    std::size_t n = trip.packed->size() - trip.delivered;
    if (n > count) n = count;
    if (n > 0) std::memcpy(buffer, trip.packed->data() + trip.delivered, n);
    trip.delivered += n;
    return int32_t(n);
}

int32_t KeepDecoded(void* context, const uint8_t* buffer, uint32_t count) {
    RoundTrip& trip = *static_cast<RoundTrip*>(context);
    trip.plain.insert(trip.plain.end(), buffer, buffer + count);
    return int32_t(count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const unsigned fileCount = (data[0] & 3u) + 1;
    const EncodeOptions options{uint32_t(data[1] | data[2] << 8), (data[0] & 4u) != 0};
    const uint8_t* at = data + 3;
    const uint8_t* end = data + size;

    EncoderSession* session = NewEncoderSession();
    WorkArea* workArea = AllocateWorkArea();
    if (session == nullptr || workArea == nullptr) std::abort();
    BuildLookupTables(workArea);
    for (unsigned i = 0; i < fileCount; ++i) {
        std::size_t length = std::size_t(end - at);
        if (i + 1 < fileCount) {
            std::size_t stated = end - at >= 2 ? std::size_t(at[0] | at[1] << 8) : 0;
            at += end - at >= 2 ? 2 : end - at;
            length = stated < std::size_t(end - at) ? stated : std::size_t(end - at);
        }
        const std::vector<uint8_t> packed = EncodeFile(*session, at, length, i > 0, options);
        RoundTrip trip{&packed, 0, {}};
        const PackedStream stream{ReadEncoded, KeepDecoded, &trip};
        if (DecodeFile(workArea, stream, i > 0 ? 1 : 0, int64_t(length)) != 0) std::abort();
        if (trip.plain.size() != length || (length > 0 && std::memcmp(trip.plain.data(), at, length) != 0)) {
            std::fprintf(stderr, "file %u of %u: %zu bytes in, %zu out, differing\n", i + 1, fileCount, length,
                         trip.plain.size());
            std::abort();
        }
        at += length;
    }
    ReleaseWorkArea(workArea);
    FreeEncoderSession(session);
    return 0;
}
