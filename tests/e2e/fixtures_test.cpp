// SPDX-License-Identifier: MIT
// The shared fixture archives, made by an encoder that is not ours: each
// case.json names volumes, commands and what each command must leave behind.
// A case runs in an empty folder holding copies of its volumes, with standard
// input at its end; exit code, the files below the destination (by SHA-256,
// nothing else may appear) and the required output texts are compared.
#include "e2e_support.h"
#include "sha256.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>

namespace fs = std::filesystem;

namespace {

// Just enough JSON for case.json: objects, arrays, strings, numbers, literals.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    double number = 0;
    bool boolean = false;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    const Json& operator[](const std::string& key) const {
        static const Json none;
        auto it = fields.find(key);
        return it == fields.end() ? none : it->second;
    }
};

struct JsonReader {
    const std::string& s;
    size_t at = 0;
    bool failed = false;

    void Blanks() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t')) ++at;
    }
    bool Take(char c) {
        Blanks();
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    std::string ReadString() {
        std::string out;
        if (!Take('"')) { failed = true; return out; }
        while (at < s.size() && s[at] != '"') {
            char c = s[at++];
            if (c != '\\') { out += c; continue; }
            if (at >= s.size()) break;
            char e = s[at++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    unsigned code = unsigned(std::stoul(s.substr(at, 4), nullptr, 16));
                    at += 4;
                    // UTF-8 of a code point below 0x10000 (enough for these files)
                    if (code < 0x80) out += char(code);
                    else if (code < 0x800) { out += char(0xC0 | code >> 6); out += char(0x80 | (code & 0x3F)); }
                    else { out += char(0xE0 | code >> 12); out += char(0x80 | ((code >> 6) & 0x3F)); out += char(0x80 | (code & 0x3F)); }
                    break;
                }
                default: out += e;  // \" \\ \/
            }
        }
        if (at >= s.size()) failed = true;
        ++at;
        return out;
    }
    Json Value() {
        Json v;
        Blanks();
        if (at >= s.size()) { failed = true; return v; }
        char c = s[at];
        if (c == '{') {
            ++at;
            v.kind = Json::Object;
            if (Take('}')) return v;
            do {
                Blanks();
                std::string key = ReadString();
                if (!Take(':')) { failed = true; return v; }
                v.fields[key] = Value();
            } while (!failed && Take(','));
            if (!Take('}')) failed = true;
        } else if (c == '[') {
            ++at;
            v.kind = Json::Array;
            if (Take(']')) return v;
            do v.items.push_back(Value());
            while (!failed && Take(','));
            if (!Take(']')) failed = true;
        } else if (c == '"') {
            v.kind = Json::String;
            v.text = ReadString();
        } else if (s.compare(at, 4, "true") == 0 || s.compare(at, 5, "false") == 0) {
            v.kind = Json::Bool;
            v.boolean = s[at] == 't';
            at += v.boolean ? 4 : 5;
        } else if (s.compare(at, 4, "null") == 0) {
            at += 4;
        } else {
            size_t used = 0;
            v.kind = Json::Number;
            v.number = std::stod(s.substr(at, 32), &used);
            at += used;
        }
        return v;
    }
};

struct FixtureRun {
    std::string caseName;
    size_t index = 0;
    std::shared_ptr<Json> description;  // the whole case
};

std::vector<FixtureRun> AllRuns() {
    std::vector<FixtureRun> runs;
    std::vector<fs::path> dirs;
    for (const auto& entry : fs::directory_iterator(FIXTURES_DIR))
        if (fs::exists(entry.path() / "case.json")) dirs.push_back(entry.path());
    std::sort(dirs.begin(), dirs.end());
    for (const auto& dir : dirs) {
        std::string text = ReadFileText((dir / "case.json").string());
        JsonReader reader{text};
        auto json = std::make_shared<Json>(reader.Value());
        if (reader.failed) {
            runs.push_back({dir.filename().string() + "_unreadable", 0, nullptr});
            continue;
        }
        for (size_t i = 0; i < (*json)["runs"].items.size(); ++i) runs.push_back({dir.filename().string(), i, json});
    }
    return runs;
}

void PrintTo(const FixtureRun& run, std::ostream* os) { *os << run.caseName << " run " << run.index; }

class Fixtures : public testing::TestWithParam<FixtureRun> {};

TEST_P(Fixtures, RunAsTheCaseSays) {
    const FixtureRun& run = GetParam();
    ASSERT_TRUE(run.description) << "case.json cannot be read";
    const Json& c = *run.description;
    const Json& r = c["runs"].items[run.index];
    Sandbox box;
    for (const Json& volume : c["volumes"].items)
        fs::copy_file(fs::path(FIXTURES_DIR) / run.caseName / volume.text, box.Path(volume.text));

    std::vector<std::string> args;
    for (const Json& a : r["args"].items) args.push_back(a.text);
    RunResult result = box.Run(args);  // standard input at its end

    EXPECT_EQ(result.exitCode, int(r["exit_code"].number)) << result.out;
    for (const Json& wanted : r["stdout_contains"].items)
        EXPECT_NE(result.out.find(wanted.text), std::string::npos) << "missing \"" << wanted.text << "\" in\n"
                                                                  << result.out;

    // Everything the run created lies below the destination, and is exactly
    // the listed files, the listed directories and the files' parents.
    std::string destination = r["destination"].kind == Json::String ? r["destination"].text : "";
    std::map<std::string, std::string> wantedFiles;
    std::set<std::string> wantedDirs;
    for (const auto& [path, info] : r["files"].fields) {
        wantedFiles[path] = info["sha256"].text;
        for (fs::path p = fs::path(path).parent_path(); !p.empty(); p = p.parent_path()) wantedDirs.insert(p.generic_string());
    }
    for (const Json& d : r["dirs"].items) wantedDirs.insert(d.text);

    std::map<std::string, std::string> gotFiles;
    std::set<std::string> gotDirs;
    for (const auto& [path, content] : box.created) {
        if (destination.empty() || (path != destination && path.rfind(destination + "/", 0) != 0)) {
            ADD_FAILURE() << "created outside the destination: " << path;
            continue;
        }
        if (path == destination) continue;
        std::string below = path.substr(destination.size() + 1);
        if (content == DirMark) gotDirs.insert(below);
        else gotFiles[below] = Sha256Hex(content);
    }
    EXPECT_EQ(gotFiles, wantedFiles);
    EXPECT_EQ(gotDirs, wantedDirs);
    for (const auto& [path, info] : r["files"].fields) {
        if (gotFiles.count(path)) {
            EXPECT_EQ(ReadFileText(box.Path(destination + "/" + path)).size(), size_t(info["size"].number)) << path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shared, Fixtures, testing::ValuesIn(AllRuns()),
                         [](const testing::TestParamInfo<FixtureRun>& p) {
                             return p.param.caseName + "_run" + std::to_string(p.param.index);
                         });

TEST(Sha256, KnownValues) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
