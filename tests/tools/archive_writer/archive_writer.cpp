// SPDX-License-Identifier: MIT
#include "archive_writer.h"

#include "encoder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

constexpr uint8_t marker[7] = {0x56, 0x65, 0x78, 0x21, 0x1A, 0x07, 0x00};
constexpr size_t mainFixedSize = 13;
constexpr size_t fileFixedSize = 32;

const std::array<uint32_t, 256>& CrcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

uint32_t CrcUpdate(uint32_t crc, const uint8_t* data, size_t size) {
    const auto& table = CrcTable();
    for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
    return crc;
}

void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

Bytes MainHeader(const MainHeaderPlan& plan, uint16_t flags) {
    Bytes h(mainFixedSize + plan.extra.size(), 0);
    h[2] = plan.blockType;
    Put16(h, 3, flags);
    Put16(h, 5, plan.headerLength.value_or(uint16_t(mainFixedSize + plan.extra.size())));
    std::copy(plan.extra.begin(), plan.extra.end(), h.begin() + long(mainFixedSize));
    uint16_t sum = uint16_t(~CrcUpdate(0xFFFFFFFFu, h.data() + 2, mainFixedSize - 2));
    if (plan.wrongChecksum) sum ^= 0xFFFF;
    Put16(h, 0, plan.headerChecksum.value_or(sum));
    return h;
}

// One part of a file as it goes into a volume.
struct FilePart {
    const FileItem* item;
    size_t offset;   // into the packed bytes
    size_t size;
    bool first, last;
};

Bytes FileHeader(const FileItem& f, const Bytes& packed, const FilePart& part) {
    uint16_t flags = f.extraFlags;
    if (f.dataArea) flags |= hasDataArea;
    if (!part.first) flags |= continuedFromPrevious;
    if (!part.last) flags |= continuedInNext;
    uint32_t checksum = part.last ? Crc32(f.data) : Crc32(packed.data() + part.offset, part.size);

    Bytes h(fileFixedSize + f.name.size() + f.afterName.size(), 0);
    h[2] = 0x74;
    Put16(h, 3, f.blockFlags.value_or(flags));
    Put16(h, 5, f.headerLength.value_or(uint16_t(fileFixedSize + f.name.size() + f.afterName.size())));
    Put32(h, 7, f.compressedSize.value_or(uint32_t(part.size)));
    Put32(h, 11, f.originalSize.value_or(uint32_t(f.data.size())));
    h[15] = f.hostSystem;
    Put32(h, 16, f.fileChecksum.value_or(checksum));
    Put32(h, 20, f.dosDateTime);
    h[24] = f.versionNeeded;
    h[25] = uint8_t(f.packingMethod);
    uint16_t nameLength = f.nameLength.value_or(uint16_t(f.name.size()));
    Put16(h, 26, nameLength);
    Put32(h, 28, f.fileAttributes);
    auto nameEnd = std::copy(f.name.begin(), f.name.end(), h.begin() + long(fileFixedSize));
    std::copy(f.afterName.begin(), f.afterName.end(), nameEnd);
    // The checksum covers the fixed bytes from 2 and the name bytes as the
    // reader will find them (a bent nameLength covers what follows instead).
    size_t covered = std::min(h.size(), fileFixedSize + nameLength);
    uint16_t sum = uint16_t(~CrcUpdate(0xFFFFFFFFu, h.data() + 2, covered - 2));
    if (f.wrongHeaderChecksum) sum ^= 0xFFFF;
    Put16(h, 0, f.headerChecksum.value_or(sum));
    return h;
}

Bytes OtherHeader(const OtherBlock& o) {
    uint16_t flags = o.blockFlags;
    if (!o.data.empty()) flags |= hasDataArea;
    size_t fixed = (flags & hasDataArea) ? 11 : 7;
    Bytes h(fixed + o.headerExtra.size(), 0);
    h[2] = o.blockType;
    Put16(h, 3, flags);
    Put16(h, 5, o.headerLength.value_or(uint16_t(fixed + o.headerExtra.size())));
    if (fixed == 11) Put32(h, 7, o.dataSize.value_or(uint32_t(o.data.size())));
    std::copy(o.headerExtra.begin(), o.headerExtra.end(), h.begin() + long(fixed));
    uint16_t sum = uint16_t(~CrcUpdate(0xFFFFFFFFu, h.data() + 2, h.size() - 2));
    Put16(h, 0, sum);
    return h;
}

struct Builder {
    const ArchivePlan& plan;
    size_t startSize;            // marker + main header
    std::vector<Bytes> bodies;   // volume contents after the main header
    std::vector<BlockInfo> blocks;

    size_t VolumeSize() const { return startSize + bodies.back().size(); }
    void NewVolume() { bodies.emplace_back(); }

    void AddBlock(const Bytes& header, const uint8_t* data, size_t dataSize, const std::string& name) {
        Bytes& body = bodies.back();
        BlockInfo info;
        info.volume = bodies.size() - 1;
        info.start = startSize + body.size();
        info.headerLength = header.size();
        info.dataStart = info.start + header.size();
        info.dataSize = dataSize;
        info.name = name;
        body.insert(body.end(), header.begin(), header.end());
        body.insert(body.end(), data, data + dataSize);
        blocks.push_back(info);
    }

    void AddFile(const FileItem& f, const Bytes& packed) {
        size_t headerSize = fileFixedSize + f.name.size() + f.afterName.size();
        size_t total = f.dataArea ? packed.size() : 0;
        std::vector<size_t> sizes = f.parts;
        if (sizes.empty() && plan.maxVolumeSize) {
            // Automatic split: fill the current volume, then go on in the next.
            size_t left = total, used = VolumeSize(), max = plan.maxVolumeSize;
            if (used > startSize && used + headerSize + (left ? 1 : 0) > max) {
                NewVolume();  // not even one data byte fits: begin in the next volume
                used = startSize;
            }
            for (;;) {
                size_t room = max > used + headerSize + 1 ? max - used - headerSize : 1;
                if (left <= room) break;
                sizes.push_back(room);
                left -= room;
                used = startSize;
            }
        }
        size_t offset = 0;
        for (size_t i = 0; i <= sizes.size(); ++i) {
            size_t size = i < sizes.size() ? std::min(sizes[i], total - offset) : total - offset;
            FilePart part{&f, offset, size, i == 0, i == sizes.size()};
            if (i > 0) NewVolume();
            AddBlock(FileHeader(f, packed, part), packed.data() + offset, size, f.name);
            offset += size;
        }
    }
};

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size) { return ~CrcUpdate(0xFFFFFFFFu, data, size); }

uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
    uint32_t date = uint32_t(day + 32 * month + 512 * (year - 1980));
    uint32_t time = uint32_t(second / 2 + 32 * minute + 2048 * hour);
    return (date << 16) | (time & 0xFFFF);
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

namespace {

// Bytes 0x80-0xFF of code page 437, as UTF-8 text, sixteen to a line.
constexpr const char* codePageHighHalf[8] = {
    "ÇüéâäàåçêëèïîìÄÅ",  // 80
    "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ",  // 90
    "áíóúñÑªº¿⌐¬½¼¡«»",  // A0
    "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",  // B0
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧",  // C0
    "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",  // D0
    "αßΓπΣσµτΦΘΩδ∞φε∩",  // E0
    "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0",  // F0
};

// Length of the UTF-8 sequence that begins with `lead`.
size_t SequenceLength(uint8_t lead) { return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

}  // namespace

std::optional<std::string> ToCodePage437(const std::string& utf8Name) {
    std::string out;
    for (size_t pos = 0; pos < utf8Name.size();) {
        size_t length = SequenceLength(uint8_t(utf8Name[pos]));
        std::string character = utf8Name.substr(pos, length);
        pos += length;
        if (length == 1) {
            if (uint8_t(character[0]) >= 0x80) return std::nullopt;
            out += character;
            continue;
        }
        bool found = false;
        for (int row = 0; row < 8 && !found; ++row) {
            std::string line = codePageHighHalf[row];
            for (size_t at = 0, column = 0; at < line.size(); ++column) {
                size_t l = SequenceLength(uint8_t(line[at]));
                if (line.compare(at, l, character) == 0) {
                    out += char(0x80 + 16 * row + int(column));
                    found = true;
                    break;
                }
                at += l;
            }
        }
        if (!found) return std::nullopt;
    }
    return out;
}

std::string DosName(const std::string& utf8Name) {
    std::optional<std::string> stored = ToCodePage437(utf8Name);
    if (!stored) throw std::invalid_argument("not in code page 437: " + utf8Name);
    return *stored;
}

FileItem StoredFile(const std::string& name, const Bytes& data) {
    FileItem f;
    f.name = name;
    f.data = data;
    return f;
}

FileItem CompressedFile(const std::string& name, const Bytes& data) {
    FileItem f = StoredFile(name, data);
    f.packingMethod = '5';
    return f;
}

FileItem Directory(const std::string& name) {
    FileItem f = StoredFile(name, {});
    f.fileAttributes = 0x10;
    return f;
}

BuiltArchive BuildArchive(const ArchivePlan& plan) {
    Bytes probe = MainHeader(plan.mainHeader, 0);
    Builder b{plan, (plan.includeMarker ? sizeof marker : 0) + probe.size(), {}, {}};
    b.NewVolume();

    // Packed data in archive order: in a solid archive every compressed file
    // after the first continues the encoder state; stored files leave it alone.
    std::unique_ptr<EncoderSession, void (*)(EncoderSession*)> session(nullptr, FreeEncoderSession);
    bool encodedBefore = false;
    for (const Item& item : plan.items) {
        if (const auto* f = std::get_if<FileItem>(&item)) {
            Bytes packed;
            if (f->packed) {
                packed = *f->packed;
            } else if (f->packingMethod == '0') {
                packed = f->data;
            } else {
                if (!session) session.reset(NewEncoderSession());
                EncodeOptions options;
                options.seed = f->encodingSeed;
                options.varied = f->variedEncoding;
                const bool continueSolid = plan.solid && encodedBefore;
                std::unique_ptr<EncoderSession, void (*)(EncoderSession*)> before(nullptr, FreeEncoderSession);
                if (plan.storeIncompressible && continueSolid) before.reset(CopyEncoderSession(*session));
                packed = EncodeFile(*session, f->data.data(), f->data.size(), continueSolid, options);
                if (plan.storeIncompressible && packed.size() >= f->data.size()) {
                    FileItem stored = *f;
                    stored.packingMethod = '0';
                    if (before) session = std::move(before);
                    b.AddFile(stored, stored.data);
                    continue;
                }
                encodedBefore = true;
            }
            b.AddFile(*f, packed);
        } else if (const auto* o = std::get_if<OtherBlock>(&item)) {
            b.AddBlock(OtherHeader(*o), o->data.data(), o->data.size(), "");
        } else if (const auto* r = std::get_if<RawBytes>(&item)) {
            b.bodies.back().insert(b.bodies.back().end(), r->bytes.begin(), r->bytes.end());
        } else {
            b.NewVolume();
        }
    }

    uint16_t flags = plan.mainHeader.archiveFlags;
    if (b.bodies.size() > 1) flags |= multiVolume;
    if (plan.solid) flags |= solidArchive;
    Bytes start = MainHeader(plan.mainHeader, flags);
    if (plan.includeMarker) start.insert(start.begin(), marker, marker + sizeof marker);

    BuiltArchive built;
    for (Bytes& body : b.bodies) {
        Bytes volume = start;
        volume.insert(volume.end(), body.begin(), body.end());
        built.volumes.push_back(std::move(volume));
    }
    built.blocks = std::move(b.blocks);
    return built;
}

std::string VolumeName(const std::string& firstName, size_t index) {
    std::string name = firstName;
    for (size_t n = 0; n < index; ++n) {
        size_t dot = name.rfind('.');
        if (dot == std::string::npos) return name;
        auto digit = [&](size_t i) { return i < name.size() && name[i] >= '0' && name[i] <= '9'; };
        if (digit(dot + 2) && digit(dot + 3)) {
            for (size_t pos = dot + 3;; --pos) {
                char was = name[pos]++;
                if (was != '9') break;
                if (pos == dot + 1) { name[pos] = 'A'; break; }
                name[pos] = '0';
            }
        } else {
            name = name.substr(0, dot + 2) + "00";
        }
    }
    return name;
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool WriteVolumes(const BuiltArchive& built, const std::string& firstPath) {
    for (size_t i = 0; i < built.volumes.size(); ++i)
        if (!WriteFileBytes(VolumeName(firstPath, i), built.volumes[i])) return false;
    return true;
}

void TruncateAt(Bytes& volume, size_t size) {
    if (size < volume.size()) volume.resize(size);
}

void AppendBytes(Bytes& volume, const Bytes& bytes) { volume.insert(volume.end(), bytes.begin(), bytes.end()); }

void PatchBytes(Bytes& volume, size_t offset, const Bytes& bytes) {
    if (volume.size() < offset + bytes.size()) volume.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), volume.begin() + long(offset));
}
