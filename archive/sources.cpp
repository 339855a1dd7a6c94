// SPDX-License-Identifier: MIT
// The two kinds of volume: a host file and bytes in memory, each as a
// stream for the reader and as a source of positioned reads for work ahead;
// and the light look at the block chain that work ahead takes.
#include "archive/archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/host_file.h"
#include "base/text.h"

namespace {

// A handle of its own: reads by position leave the stream's untouched.
class FileSource final : public PositionedSource {
public:
    explicit FileSource(HostFile file) : file_(file) {}
    ~FileSource() override { CloseHostFile(file_); }  // read only: its close tells nothing
    int64_t ReadAt(int64_t position, void* buffer, std::size_t count) const override {
        return ReadHostFileAt(file_, position, buffer, count);
    }

private:
    HostFile file_;
};

class MemorySource final : public PositionedSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    int64_t ReadAt(int64_t position, void* buffer, std::size_t count) const override {
        if (position < 0 || uint64_t(position) >= bytes_.size()) return 0;
        const std::size_t n = std::min(count, std::size_t(bytes_.size() - uint64_t(position)));
        std::memcpy(buffer, bytes_.data() + position, n);
        return int64_t(n);
    }

private:
    std::span<const uint8_t> bytes_;
};

// Reads in blocks of 16 KiB into a buffer of its own: larger reads of data in
// the page cache measured slower (the copy's destination no longer stays in
// the first-level cache). A position within the block is reached without a
// system call, so skipping a small file's data costs none.
class FileStream final : public ArchiveStream {
public:
    explicit FileStream(HostFile file) : file_(file), block_(16u << 10) {}
    ~FileStream() override {
        if (file_ != kNoHostFile) CloseHostFile(file_);
    }
    std::size_t Read(void* buffer, std::size_t count) override {
        char* out = static_cast<char*>(buffer);
        std::size_t given = 0;
        while (given < count) {
            if (position_ >= blockStart_ && position_ < blockStart_ + int64_t(blockLength_)) {
                const std::size_t at = std::size_t(position_ - blockStart_);
                const std::size_t n = std::min(count - given, blockLength_ - at);
                std::memcpy(out + given, block_.data() + at, n);
                given += n;
                position_ += int64_t(n);
                continue;
            }
            const std::size_t want = count - given;
            if (want >= block_.size()) {
                // Large reads go straight to the caller.
                const int64_t n = ReadFile(out + given, want);
                if (n <= 0) break;
                position_ += n;
                given += std::size_t(n);
                continue;
            }
            const int64_t n = ReadFile(block_.data(), block_.size());
            blockStart_ = position_;
            blockLength_ = n > 0 ? std::size_t(n) : 0;
            if (n <= 0) break;
        }
        return given;
    }
    bool Failed() override { return failed_; }
    void Seek(int64_t position) override { position_ = position; }
    void Skip(int64_t count) override { position_ += count; }
    int64_t Tell() override { return position_; }
    bool Close() override {
        shared_.reset();  // its holders close it when they are done
        const HostFile file = file_;
        file_ = kNoHostFile;
        return CloseHostFile(file);
    }
    std::shared_ptr<const PositionedSource> Share() override {
        if (!shared_ && file_ != kNoHostFile) {
            const HostFile copy = DuplicateHostFile(file_);
            if (copy != kNoHostFile) shared_ = std::make_shared<FileSource>(copy);
        }
        return shared_;
    }
    bool Identity(FileIdentity& identity) override {
        return file_ != kNoHostFile && HostFileIdentityOf(file_, identity);
    }
    // A header the look ahead read becomes the block when the block does not
    // hold its position: reading it then takes no system call (the block
    // would copy 16 KiB for it, the look ahead's copy the same bytes again).
    void Offer(int64_t position, std::span<const uint8_t> bytes) override {
        const bool held =
            position >= blockStart_ && position + int64_t(bytes.size()) <= blockStart_ + int64_t(blockLength_);
        if (held || bytes.empty() || bytes.size() > block_.size()) return;
        std::memcpy(block_.data(), bytes.data(), bytes.size());
        blockStart_ = position;
        blockLength_ = bytes.size();
    }

private:
    // Bytes at the current position, without moving it; -1 on a failed read.
    int64_t ReadFile(void* buffer, std::size_t count) {
        const int64_t n = ReadHostFileAt(file_, position_, buffer, count);
        if (n < 0) failed_ = true;
        return n;
    }

    HostFile file_;
    std::vector<char> block_;
    int64_t blockStart_ = 0;  // file position of block_[0]
    std::size_t blockLength_ = 0;
    int64_t position_ = 0;  // where the next read starts
    bool failed_ = false;
    std::shared_ptr<const PositionedSource> shared_;
};

class MemoryStream final : public ArchiveStream {
public:
    explicit MemoryStream(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        if (position_ >= bytes_.size()) return 0;
        std::size_t n = std::min(count, std::size_t(bytes_.size() - position_));
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        return n;
    }
    bool Failed() override { return false; }
    void Seek(int64_t position) override {
        if (position >= 0) position_ = uint64_t(position);
    }
    void Skip(int64_t count) override { Seek(int64_t(position_) + count); }
    int64_t Tell() override { return int64_t(position_); }
    bool Close() override { return true; }
    std::shared_ptr<const PositionedSource> Share() override { return std::make_shared<MemorySource>(bytes_); }

private:
    std::span<const uint8_t> bytes_;
    uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<ArchiveStream> OpenArchiveFile(std::string_view name) {
    if (name.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    const HostFile file = OpenHostFile(HostSeparators(name));
    if (file == kNoHostFile) return nullptr;
    return std::make_unique<FileStream>(file);
}

std::unique_ptr<ArchiveStream> MemoryArchiveStream(std::span<const uint8_t> bytes) {
    return std::make_unique<MemoryStream>(bytes);
}

bool HostFileIdentity(std::string_view name, FileIdentity& identity) {
    return !name.empty() && HostPathIdentity(HostSeparators(name), identity);
}

namespace {
// Small enough that a header read does not pull in much of the data after
// it, and that the copy stays in the first-level cache.
constexpr std::size_t kScanBlock = 32u << 10;
}  // namespace

// `count` bytes of the volume at `position`, served from the scan buffer,
// which is refilled by one read when they are not in it; false when they
// are not all there (the end of the volume, or a failed read).
bool HeaderScanner::ReadScan(int64_t position, uint8_t* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const int64_t at = position + int64_t(got);
        const int64_t end = bufferPos_ + int64_t(buffer_.size());
        if (at >= bufferPos_ && at < end) {
            const std::size_t n = std::min<std::size_t>(count - got, std::size_t(end - at));
            std::memcpy(out + got, buffer_.data() + (at - bufferPos_), n);
            got += n;
            continue;
        }
        const std::size_t want = std::max(kScanBlock, count - got);
        buffer_.resize(want);
        const int64_t n = source_->ReadAt(at, buffer_.data(), want);
        buffer_.resize(n > 0 ? std::size_t(n) : 0);
        bufferPos_ = at;
        if (n <= 0) return false;
    }
    return true;
}

BlockPeek HeaderScanner::Peek(int64_t position, bool wantName) {
    BlockPeek peek;
    uint8_t fixed[kFixedHeaderSize];
    if (!ReadScan(position, fixed, sizeof fixed)) return peek;
    const FileEntryHeader h = ParseFixedHeader(fixed);
    if (h.headerLength < kFixedHeaderSize) return peek;
    peek.header = h;
    peek.dataStart = position + h.headerLength;
    peek.nextPos = NextBlockPosition(position, h);
    if (h.blockType != kFileBlock) {
        peek.kind = BlockPeek::Other;
        return peek;
    }
    // Data in another volume, or a name past the header: the reader's.
    if ((h.blockFlags & (continuedFromPrevious | continuedInNext)) || kFixedHeaderSize + h.nameLength > h.headerLength)
        return peek;
    if (wantName) {
        std::string stored(h.nameLength, '\0');
        if (!ReadScan(position + int64_t(kFixedHeaderSize), reinterpret_cast<uint8_t*>(stored.data()), stored.size()))
            return peek;
        peek.fileName = NormalisedName(stored, h.hostSystem);
    }
    peek.kind = BlockPeek::File;
    return peek;
}
