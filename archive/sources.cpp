// The two kinds of archive stream: a host file and bytes in memory.
#include "archive/archive.h"
#include "archive/hostfs.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Reads in blocks of 16 KiB into a buffer of its own: larger reads of data in
// the page cache measured slower (the copy's destination no longer stays in
// the first-level cache). A position within the block is reached without a
// system call, so skipping a small file's data costs none; the file is moved
// only when a read needs bytes the block does not hold.
class FileStream final : public ArchiveStream {
public:
    explicit FileStream(std::FILE* file) : file_(file), block_(16u << 10) { std::setvbuf(file_, nullptr, _IONBF, 0); }
    ~FileStream() override {
        if (file_) std::fclose(file_);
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
            if (!MoveFileTo(position_)) break;  // a position the file cannot have holds nothing
            const std::size_t want = count - given;
            if (want >= block_.size()) {
                // Large reads go straight to the caller.
                const std::size_t n = std::fread(out + given, 1, want, file_);
                filePosition_ += int64_t(n);
                position_ += int64_t(n);
                given += n;
                if (n < want) break;
                continue;
            }
            const std::size_t n = std::fread(block_.data(), 1, block_.size(), file_);
            filePosition_ += int64_t(n);
            blockStart_ = position_;
            blockLength_ = n;
            if (n == 0) break;
        }
        return given;
    }
    bool Failed() override { return std::ferror(file_) != 0; }
    void Seek(int64_t position) override { position_ = position; }
    void Skip(int64_t count) override { position_ += count; }
    int64_t Tell() override { return position_; }
    bool Close() override {
        std::FILE* file = file_;
        file_ = nullptr;
        return std::fclose(file) == 0;
    }

private:
    bool MoveFileTo(int64_t position) {
        if (position == filePosition_) return true;
        if (position < 0 || fseeko(file_, off_t(position), SEEK_SET) != 0) return false;
        filePosition_ = position;
        return true;
    }

    std::FILE* file_;
    std::vector<char> block_;
    int64_t blockStart_ = 0;     // file position of block_[0]
    std::size_t blockLength_ = 0;
    int64_t position_ = 0;       // where the next read starts
    int64_t filePosition_ = 0;   // where the file stands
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

private:
    std::span<const uint8_t> bytes_;
    uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<ArchiveStream> OpenArchiveFile(std::string_view name) {
    std::FILE* file = OpenHostFile(name, "rb");
    if (!file) return nullptr;
    return std::make_unique<FileStream>(file);
}

std::unique_ptr<ArchiveStream> MemoryArchiveStream(std::span<const uint8_t> bytes) {
    return std::make_unique<MemoryStream>(bytes);
}
