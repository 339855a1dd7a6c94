// SPDX-License-Identifier: MIT
// The JSON Lines report: one object a line, each with its "type". The
// records are described in docs/json.md; kJsonVersion changes when a field
// changes its meaning or goes.
#include <cstdio>
#include <string>
#include <vector>

#include "base/dostime.h"
#include "base/platform.h"
#include "driver/list.h"
#include "driver/report.h"

namespace {

constexpr int kJsonVersion = 1;

// A JSON string of `text` read as UTF-8: bytes that are no UTF-8 become
// U+FFFD, controls are escaped; '\\' separators are shown as '/'.
void AppendText(std::string& out, std::string_view text, bool separators) {
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c == '\\' && separators) out += '/';
            else if (c == '"') out += "\\\"";
            else if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '\t') out += "\\t";
            else if (c < 0x20 || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else out += char(c);
            ++p;
            continue;
        }
        // The length of a well-formed sequence starting here, or 0.
        int length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length > end - p) length = 0;
        for (int i = 1; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80) length = 0;
        if (length == 3 && ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F))) length = 0;
        if (length == 4 && ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F))) length = 0;
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++p;
        } else {
            out.append(reinterpret_cast<const char*>(p), std::size_t(length));
            p += length;
        }
    }
    out += '"';
}

void AppendBase64(std::string& out, std::string_view bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out += '"';
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = unsigned(uint8_t(bytes[i])) << 16 | unsigned(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const unsigned v = unsigned(uint8_t(bytes[i])) << 16 | (two ? unsigned(uint8_t(bytes[i + 1])) << 8 : 0u);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += two ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    out += '"';
}

class Line {
public:
    explicit Line(const char* type) {
        text_ = "{\"type\":\"";
        text_ += type;
        text_ += '"';
    }
    Line& Key(const char* key) {
        text_ += ",\"";
        text_ += key;
        text_ += "\":";
        return *this;
    }
    Line& Text(const char* key, std::string_view value, bool separators = false) {
        Key(key);
        AppendText(text_, value, separators);
        return *this;
    }
    Line& Bytes(const char* key, std::string_view value) {
        Key(key);
        AppendBase64(text_, value);
        return *this;
    }
    Line& Number(const char* key, long long value) {
        Key(key);
        text_ += std::to_string(value);
        return *this;
    }
    Line& Flag(const char* key, bool value) {
        Key(key);
        text_ += value ? "true" : "false";
        return *this;
    }
    Line& Raw(const char* key, const std::string& json) {
        Key(key);
        text_ += json;
        return *this;
    }
    std::string Done() { return text_ + "}\n"; }

private:
    std::string text_;
};

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ok: return "ok";
        case Verdict::CrcFailed: return "crc_failed";
        case Verdict::Skipped: return "skipped";
        case Verdict::Refused: return "refused";
        case Verdict::NotCreated: return "not_created";
        case Verdict::Lost: return "lost";
        case Verdict::None: break;
    }
    return "none";
}

// The fields every record of a header has.
void AddHeader(Line& line, const HeaderView& view) {
    const FileEntryHeader& h = view.header;
    line.Text("name", view.name, true).Bytes("stored_name", view.storedName);
    line.Number("size", h.originalSize).Number("packed", h.compressedSize);
    const DosTime t = SplitDosStamp(h.dosDateTime);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    line.Text("time", stamp);
    char crc[12];
    std::snprintf(crc, sizeof crc, "%08X", unsigned(h.fileChecksum));
    line.Text("crc32", crc);
    line.Flag("directory", IsDirectoryEntry(h));
}

class JsonReporter final : public Reporter {
public:
    explicit JsonReporter(const Platform& platform) : platform_(platform) {}

    void Volume(const std::string& name) override {
        Write(Line("volume").Text("name", name, true).Done());
        AppendText(volumes_, name, true);
        volumes_ += ',';
    }

    void File(const HeaderView& file, const std::string& target, const FileRecord& record, uint64_t bytes) override {
        Line line("file");
        AddHeader(line, file);
        if (!target.empty()) line.Text("target", target, true);
        line.Text("verdict", VerdictName(record.verdict));
        if (!record.reason.empty()) line.Text("reason", record.reason);
        line.Number("bytes", (long long)bytes);
        Write(line.Done());
    }

    void Entry(const HeaderView& entry) override {
        const FileEntryHeader& h = entry.header;
        Line line("entry");
        AddHeader(line, entry);
        const bool split = h.blockFlags & (continuedFromPrevious | continuedInNext);
        line.Number("ratio", split ? -1 : PercentRatio(h.compressedSize, h.originalSize));
        line.Number("attributes", h.fileAttributes).Number("host", h.hostSystem);
        line.Number("method", h.packingMethod - '0').Number("version", h.versionNeeded);
        line.Flag("split_before", h.blockFlags & continuedFromPrevious);
        line.Flag("split_after", h.blockFlags & continuedInNext);
        line.Flag("encrypted", h.blockFlags & encrypted);
        Write(line.Done());
    }

    void Summary(const RunSummary& summary) override {
        Line line("summary");
        line.Text("command", std::string(1, char(summary.command - 'A' + 'a')));
        line.Number("files", summary.files);
        if (summary.command == 'L' || summary.command == 'V')
            line.Number("size", summary.size).Number("packed", summary.packed);
        else
            line.Number("errors", summary.errors);
        line.Number("exit", summary.exitCode);
        if (!summary.error.empty()) line.Text("error", summary.error);
        std::string volumes = volumes_;
        if (!volumes.empty()) volumes.pop_back();
        line.Raw("volumes", "[" + volumes + "]");
        Write(line.Done());
    }

private:
    void Write(const std::string& line) {
        if (!started_) {
            started_ = true;
            Write(Line("report").Text("program", "devex").Number("version", kJsonVersion).Done());
        }
        platform_.writeOutput(line.data(), line.size());
    }

    const Platform& platform_;
    bool started_ = false;
    std::string volumes_;  // the names of the volumes read, as JSON strings, each with a ','
};

}  // namespace

std::unique_ptr<Reporter> MakeJsonReporter(const Platform& platform) { return std::make_unique<JsonReporter>(platform); }
