// The decoder frame: work area, bit input, output window and per-file reset.
#include <cstdlib>
#include <cstring>

#include "internal.h"

WorkArea* AllocateWorkArea() {
    return static_cast<WorkArea*>(std::calloc(1, sizeof(WorkArea)));
}

void ReleaseWorkArea(WorkArea* workArea) { std::free(workArea); }

uint16_t PeekBits(const Decoder& dec) {
    const uint8_t* in = dec.work->inputBuffer + dec.inputPos;
    const uint32_t bits = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    return static_cast<uint16_t>(bits >> (8 - dec.bitOffset));
}

void SkipBits(Decoder& dec, int n) {
    const unsigned offset = dec.bitOffset + static_cast<unsigned>(n);
    dec.inputPos = static_cast<uint16_t>(dec.inputPos + offset / 8);
    dec.bitOffset = static_cast<uint16_t>(offset % 8);
}

// Reads into the buffer; a short count leaves the rest as it was.
static int ReadInto(Decoder& dec, uint8_t* buffer, uint32_t count) {
    const int32_t got = dec.stream.readPacked(dec.stream.context, buffer, count);
    if (got == -1) return -1;
    if (got > 0) dec.delivered += got;
    return 0;
}

int FillInput(Decoder& dec, FillMode mode) {
    uint8_t* buffer = dec.work->inputBuffer;
    if (mode == FillFirst) {
        if (ReadInto(dec, buffer, inputBufferSize) == -1) return -1;
    } else {
        const uint32_t used = dec.inputPos;
        std::memmove(buffer, buffer + used, inputBufferSize - used);
        dec.consumedBefore += used;
        if (ReadInto(dec, buffer + (inputBufferSize - used), used) == -1) return -1;
    }
    dec.inputPos = 0;
    return 0;
}

// True once more bits have been consumed than ReadPacked delivered: the
// stream is damaged and decoding must stop.
bool StreamOverrun(const Decoder& dec) {
    const int64_t consumedBits = 8 * (dec.consumedBefore + dec.inputPos) + dec.bitOffset;
    return consumedBits > 8 * dec.delivered;
}

void CopyMatch(Decoder& dec, uint16_t distance, uint16_t length) {
    dec.unpackedLeft -= length;
    uint8_t* window = dec.work->window;
    uint16_t pos = dec.windowPos;
    for (unsigned i = 0; i < length; ++i) {
        window[pos] = window[static_cast<uint16_t>(pos - distance)];
        ++pos;
    }
    dec.windowPos = pos;
}

int FlushWindow(Decoder& dec) {
    DecoderState& st = *dec.state;
    const uint8_t* window = dec.work->window;
    const WritePlainFn write = dec.stream.writePlain;
    void* context = dec.stream.context;
    if (st.flushedPos <= dec.windowPos) {
        if (write(context, window + st.flushedPos, uint32_t{dec.windowPos} - st.flushedPos) == -1) return -1;
    } else {
        if (write(context, window + st.flushedPos, windowSize - st.flushedPos) == -1) return -1;
        if (write(context, window, dec.windowPos) == -1) return -1;
    }
    st.flushedPos = dec.windowPos;
    return 0;
}

void ResetDecoder(Decoder& dec, int continueSolid) {
    DecoderState& st = *dec.state;
    if (continueSolid == 0) {
        std::memset(&st, 0, sizeof st);
        st.literalAverage = 0x3500;
        st.farDistanceLimit = 0x2001;
        st.matchScore = 0x80;
        st.literalScore = 0x80;
    }
    dec.flagBitsLeft = 0;
    dec.inputPos = 0;
    dec.bitOffset = 0;
    dec.flagByte = 0;
    st.literalRunMode = 0;
    dec.repeatRun = 0;
}
