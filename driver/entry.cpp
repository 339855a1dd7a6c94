#include "driver/entry.h"

#include "unpack/decode.h"

namespace {

int32_t ReadPackedFromArchive(void* context, uint8_t* buffer, uint32_t count) {
    return ReadPacked(*static_cast<DataStream*>(context), buffer, count);
}
int32_t WritePlainToOutput(void* context, const uint8_t* buffer, uint32_t count) {
    return WritePlain(*static_cast<DataStream*>(context)->output, buffer, count);
}

}  // namespace

void UnpackFileData(ArchiveReader& archive, OutputSink& output, WorkArea* workArea, int continueSolid) {
    DataStream data{&archive, &output};
    output.dataChecksum = 0xFFFFFFFFu;
    output.plainCount = 0;
    archive.packedLeft = FileDataSize(archive);
    if (archive.fileHeader.packingMethod == '0') {
        CopyStoredData(data);
    } else {
        PackedStream stream{ReadPackedFromArchive, WritePlainToOutput, &data};
        if (DecodeFile(workArea, stream, continueSolid, int64_t(archive.fileHeader.originalSize)) < 0)
            AbortStreamFailure(output);
        DrainPackedData(data);
    }
    // Whatever the data held, the next header is read at the next block.
    SeekArchive(archive, archive.nextBlockPos);
}
