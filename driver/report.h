// SPDX-License-Identifier: MIT
// What a run reports besides its console text: what happened to each file of
// an extract or test, each entry of a listing, each volume read, and how the
// run ended. The console text is written where it always was; a reporter
// (the JSON Lines report) is told the same things as records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/archive.h"

struct Platform;

// One header as a report shows it.
struct HeaderView {
    const FileEntryHeader& header;
    const std::string& name;        // normalised, '\\' separators
    const std::string& storedName;  // the bytes as stored
};

// The verdict of one file of an extract or test.
enum class Verdict {
    None,        // nothing to report (not selected, a continuation)
    Ok,          // extracted or tested, its checksum matched
    CrcFailed,   // its data does not match its checksum (kept all the same)
    Skipped,     // passed over: not selected in a solid chain, or kept by a flag or an answer
    Refused,     // not processed: an unknown method, encrypted
    NotCreated,  // its target could not be made
    Lost,        // recovery mode: not whole after damage that took its parts or its solid chain; nothing kept
};

// One file of an extract or test, from its header to its verdict.
struct FileRecord {
    Verdict verdict = Verdict::None;
    std::string reason;  // why it was skipped, refused or not created
};

// How a run ended.
struct RunSummary {
    char command = 0;        // the command letter, 0 when none ran
    long files = 0;          // files extracted or tested, or entries listed
    long errors = 0;         // errors of the run (extract and test)
    long long size = 0;      // listing: the listed files' sizes
    long long packed = 0;    // listing: their packed sizes
    int exitCode = 0;
    std::string error;       // the message of a fatal error, empty after a normal end
};

class Reporter {
public:
    virtual ~Reporter() = default;
    // A volume was opened for reading.
    virtual void Volume(const std::string& name) = 0;
    // The current file of an extract or test has its verdict; `target` is the
    // name its data went to (x, e), `bytes` how many plain bytes it gave.
    virtual void File(const HeaderView& file, const std::string& target, const FileRecord& record, uint64_t bytes) = 0;
    // The current header is listed (l, v).
    virtual void Entry(const HeaderView& entry) = 0;
    // The run has ended; the last record.
    virtual void Summary(const RunSummary& summary) = 0;
};

// The JSON Lines report, written through `platform.writeOutput` one line at
// a time (nothing is held beyond the names of the volumes read).
std::unique_ptr<Reporter> MakeJsonReporter(const Platform& platform);
