// SPDX-License-Identifier: MIT
// The decoder frame: work area, input fills, output hand-over and per-file reset.
#include <cstdlib>
#include <cstring>

#include "internal.h"

WorkArea* AllocateWorkArea() {
    return static_cast<WorkArea*>(std::calloc(1, sizeof(WorkArea)));
}

void ReleaseWorkArea(WorkArea* workArea) { std::free(workArea); }

// Reads into the buffer; a short count leaves the rest as it was. Returns
// the count, or -1.
static int32_t ReadInto(Decoder& dec, uint8_t* buffer, uint32_t count) {
    const int32_t got = dec.stream.readPacked(dec.stream.context, buffer, count);
    if (got == -1) return -1;
    if (got > 0) dec.delivered += got;
    return got;
}

int FillInput(Decoder& dec, FillMode mode) {
    uint8_t* buffer = dec.work->inputBuffer;
    int partBits = 0;
    if (mode == FillFirst) {
        const int32_t got = ReadInto(dec, buffer, inputBufferSize);
        if (got == -1) return -1;
        // The last step of a damaged stream may read a little past what was
        // delivered: it reads zeros, never what an earlier file left there,
        // so a file decodes the same in any work area.
        std::memset(buffer + got, 0, inputBufferSize + inputPadding - uint32_t(got));
    } else {
        // The unread bytes move to the start; a partly read byte stays partly read.
        const int64_t consumed = BufferBitsConsumed(dec);
        const uint32_t used = static_cast<uint32_t>(consumed >> 3);
        partBits = static_cast<int>(consumed & 7);
        std::memmove(buffer, buffer + used, inputBufferSize - used);
        dec.consumedBefore += used;
        if (ReadInto(dec, buffer + (inputBufferSize - used), used) == -1) return -1;
    }
    dec.inputNext = buffer;
    dec.bitBuffer = 0;
    dec.bitCount = 0;
    RefillBits(dec);
    SkipBits(dec, partBits);
    return 0;
}

int FlushWindow(Decoder& dec) {
    while (dec.flushed < dec.out) {
        const uint32_t pending = static_cast<uint32_t>(dec.out - dec.flushed);
        const uint32_t count = pending < maxWriteCount ? pending : maxWriteCount;
        if (dec.stream.writePlain(dec.stream.context, dec.flushed, count) == -1) return -1;
        dec.flushed += count;
    }
    dec.state->flushedPos = static_cast<uint16_t>(dec.out - dec.work->window);
    return 0;
}

// Hands everything over, then keeps only the last part of the window.
int SlideWindow(Decoder& dec) {
    if (FlushWindow(dec) == -1) return -1;
    uint8_t* window = dec.work->window;
    const size_t keep = static_cast<size_t>(dec.out - window) - windowSlideBy;
    std::memcpy(window, window + windowSlideBy, keep);
    dec.work->windowStartDirty = true;
    dec.out = window + keep;
    dec.flushed = dec.out;
    return 0;
}

void ResetDecoder(Decoder& dec, int continueSolid) {
    DecoderState& st = *dec.state;
    if (continueSolid == 0) {
        std::memset(&st, 0, sizeof st);
        st.literalAverage = literalAverageStart;
        st.farDistanceLimit = farDistanceLimitLow;
        st.matchScore = scoreStart;
        st.literalScore = scoreStart;
    }
    dec.flagBits = noFlagBits;
    dec.bitBuffer = 0;
    dec.bitCount = 0;
    dec.inputNext = dec.work->inputBuffer;
    st.literalRunMode = 0;
    dec.repeatRun = 0;
}
