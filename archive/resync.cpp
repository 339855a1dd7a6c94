// SPDX-License-Identifier: MIT
// The recovery mode's search: where the block chain breaks, the reader looks
// for the next file header that is sound by every measure it has (its type,
// lengths that fit, its checksum, its data within the volume) and goes on
// there. Garbage is passed over at memory speed: a byte search for the type,
// then the lengths, and only then the checksum.
#include "archive/archive.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/crc32.h"

namespace {

// Bounds of what a file header can be: longer names or more bytes after the
// name than this are taken for damage.
constexpr std::size_t kLongestName = 1024;
constexpr std::size_t kLongestExtra = 1024;
// A candidate is looked at whole within one window: windows overlap by the
// longest header.
constexpr std::size_t kOverlap = kFixedHeaderSize + kLongestName;
constexpr std::size_t kWindow = 256u << 10;
static_assert(kWindow > 4 * kOverlap, "a window is mostly new bytes");

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The cheap tests, before any checksum: a file header's type and lengths.
bool PlausibleFileHeader(const uint8_t* p) {
    if (p[2] != kFileBlock) return false;
    const std::size_t nameLength = Le16(p + 26), headerLength = Le16(p + 5);
    return nameLength >= 1 && nameLength <= kLongestName && headerLength >= kFixedHeaderSize + nameLength &&
           headerLength <= kFixedHeaderSize + nameLength + kLongestExtra;
}

bool ChecksumMatches(const uint8_t* p) {
    const std::size_t nameLength = Le16(p + 26);
    const uint32_t crc = Crc32Update(0xFFFFFFFFu, p + 2, kFixedHeaderSize - 2 + nameLength);
    return uint16_t(~crc & 0xFFFF) == Le16(p);
}

}  // namespace

int64_t FindFileHeader(ArchiveStream& stream, int64_t from, int64_t& end) {
    std::vector<uint8_t> window(kWindow + kOverlap);
    int64_t base = std::max<int64_t>(from, 0);
    for (;;) {
        stream.Seek(base);
        const std::size_t got = CheckedRead(stream, window.data(), window.size());
        const bool last = got < window.size();
        // Candidates that start here are wholly in the window (or cut by the
        // end, when their fixed fields are not all there: none then).
        const std::size_t limit = last ? got : got - kOverlap;
        const std::size_t candidates = got < kFixedHeaderSize ? 0 : std::min(limit, got - kFixedHeaderSize + 1);
        for (std::size_t at = 0; at < candidates;) {
            // Sparse candidates are found by the library's byte search; dense
            // ones (a run of the type byte) by looking at the next few bytes.
            std::size_t candidate = at;
            while (candidate < candidates && candidate < at + 16 && window[candidate + 2] != kFileBlock) ++candidate;
            if (candidate == candidates) break;
            if (window[candidate + 2] != kFileBlock) {
                const void* type = std::memchr(window.data() + candidate + 2, kFileBlock, candidates - candidate);
                if (!type) break;
                candidate = std::size_t(static_cast<const uint8_t*>(type) - window.data()) - 2;
            }
            at = candidate + 1;
            const uint8_t* p = window.data() + candidate;
            if (!PlausibleFileHeader(p) || candidate + kFixedHeaderSize + Le16(p + 26) > got || !ChecksumMatches(p))
                continue;
            // Its data must lie within the volume: its last byte is there.
            uint8_t fixed[kFixedHeaderSize];
            std::memcpy(fixed, p, sizeof fixed);
            const FileEntryHeader h = ParseFixedHeader(fixed);
            const int64_t start = base + int64_t(candidate);
            const int64_t blockEnd = NextBlockPosition(start, h);
            bool within = blockEnd <= base + int64_t(got);
            if (!within) {
                uint8_t byte;
                stream.Seek(blockEnd - 1);
                within = CheckedRead(stream, &byte, 1) == 1;
            }
            if (within) {
                stream.Seek(start);
                return start;
            }
        }
        if (last) {
            end = base + int64_t(got);
            return -1;
        }
        base += int64_t(limit);
    }
}
