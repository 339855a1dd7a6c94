// The two kinds of archive stream: a host file and bytes in memory.
#include "archive/archive.h"
#include "archive/hostfs.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Reads in blocks of 16 KiB: larger reads of data in the page cache measured
// slower (the copy's destination no longer stays in the first-level cache).
// It knows where it stands, so that neither a question for the position nor a
// seek to where it already is costs a system call.
class FileStream final : public ArchiveStream {
public:
    explicit FileStream(std::FILE* file) : file_(file), buffer_(16u << 10) {
        std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    }
    ~FileStream() override {
        if (file_) std::fclose(file_);
    }
    std::size_t Read(void* buffer, std::size_t count) override {
        const std::size_t got = std::fread(buffer, 1, count, file_);
        if (position_ >= 0) position_ += int64_t(got);
        return got;
    }
    bool Failed() override { return std::ferror(file_) != 0; }
    void Seek(int64_t position) override {
        if (position == position_) return;
        position_ = fseeko(file_, off_t(position), SEEK_SET) == 0 ? position : -1;
    }
    void Skip(int64_t count) override {
        fseeko(file_, off_t(count), SEEK_CUR);
        position_ = -1;
    }
    int64_t Tell() override {
        if (position_ < 0) position_ = int64_t(ftello(file_));
        return position_;
    }
    bool Close() override {
        std::FILE* file = file_;
        file_ = nullptr;
        return std::fclose(file) == 0;
    }

private:
    std::FILE* file_;
    std::vector<char> buffer_;  // the stream's buffer, released after the close
    int64_t position_ = 0;      // -1 when not known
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
