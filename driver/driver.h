// SPDX-License-Identifier: MIT
// The driver: arguments, dispatch, exit codes and the one place a run ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "base/platform.h"
#include "driver/commands.h"
#include "driver/report.h"
#include "output/output.h"
#include "output/target.h"

// The command line as parsed.
struct Arguments {
    char commandLetter = 0;           // 0, or the command's first character upper-cased
    std::string commandWord;          // the command argument as typed
    std::string archiveName;          // first volume
    std::string destinationPath;      // empty, or a directory text ending in '\\'
    std::vector<std::string> masks;   // every mask typed, in order; maskCount is masks.size()
};

// How existing targets are treated; set only by the command dialog.
struct OverwriteFlags {
    int overwriteExisting = 0;
    int updateExisting = 0;
    int preserveExisting = 0;
    int renameExisting = 1;
};

// How a run reports and where its data goes: the options of scripts and
// pipelines. The default is the console text alone, files on disk.
struct RunSettings {
    bool json = false;      // a JSON Lines report through the platform's writeOutput
    bool toStdout = false;  // x, e: the data of the files through writeOutput, no file made
    bool quiet = false;     // the console text holds only problems and the summary line
    std::vector<std::string> excludes;  // files these masks take are not selected
    bool recover = false;   // the reader reads on past damage (ArchiveReader::recover)
};

// What becomes of the current file of an extract or test.
enum class FileDecision {
    Extract,  // its data is extracted (x, e) or tested (t)
    Skip,     // passed over: not selected, or kept by a flag or an answer
    Discard,  // decoded into nothing, so that the solid chain goes on ("Skipping")
    Refuse,   // passed over as an error of the run, already reported and counted
};

// The counters of the x, e and t commands and the decision for the current file.
struct ExtractState {
    // per run
    long filesDone = 0;
    long errorCount = 0;
    // The recovery mode's count: files given back whole, kept damaged, lost.
    long filesWhole = 0;
    long filesDamaged = 0;
    long filesLost = 0;
    bool solidChainDamaged = false;  // a solid chain met damage: later files are kept only when whole
    int decoderUsed = 0;  // an earlier DecodeFile call of this command has run
    // per file
    FileDecision decision = FileDecision::Skip;
    bool unselected = false;    // a file of the solid chain the masks do not take
    bool targetUnsafe = false;  // the stored name would lead outside the destination
    std::string targetName;
    std::string targetRelative;  // targetName below the destination
    bool targetTyped = false;    // targetName is a Rename answer, a path as typed
    // The destination, held from the first target of the run to its end:
    // every target is created below it.
    HeldDirectory destination;
    DirectoryChain walked;  // the directories of the last target's walk, kept open
    LinkSupport links;  // how this run's unnamed files get their names
    bool destinationFailed = false;  // the destination could not be made; said once
    FileRecord record;               // what became of the current file
};

// The decoder's memory, held from the entry sequence to the exit handling.
struct WorkArea;
// Decoding ahead on worker threads (driver/ahead.h), during an extract or test.
class DecodeAhead;

// Everything one run of the program works on; two runs share nothing.
struct Run {
    const Platform* platform = nullptr;
    Arguments args;
    const Command* command = nullptr;  // what the command letter asks for
    OverwriteFlags overwrite;
    bool storedTimes = false;  // extracted files get the date and time of their header
    int exitCode = 0;
    WorkArea* workArea = nullptr;
    ArchiveReader archive;
    OutputSink output;
    ExtractState extract;
    int threads = 0;  // decoding workers: 0 = one per available core, 1 = none besides the run's own
    DecodeAhead* ahead = nullptr;
    WritePipe* writePipe = nullptr;  // the writer thread of large files, during an extract or test
    UnnamedStock* stock = nullptr;   // empty unnamed files made beside the run's thread, during an extract
    // Called after each entry of an extract or test (the library's ExtractTo).
    std::function<void(const Run&)> entryDone;
    RunSettings settings;
    struct Listed {
        long files = 0;
        long long size = 0, packed = 0;
    } listed;  // the totals of a listing
    Reporter* reporter = nullptr;  // told what happened, besides the console text
    std::function<void()> progress;  // during an extract or test: tells the front end how far it has come
};

// Console text that is no problem and no summary: left out of a quiet run.
void Chatter(const Run& run, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for a text put together already: written as it is.
void ChatterText(const Run& run, std::string_view text);
// A line on standard error naming a failure, when the front end has one.
void ReportMessage(const Run& run, const std::string& text);

enum CleanupSelector : int { releaseWorkArea = 1, closeFiles = 2 };

// The file is processed (extracted, tested, or decoded for the solid chain).
inline bool Processed(FileDecision decision) {
    return decision == FileDecision::Extract || decision == FileDecision::Discard;
}

void Cleanup(Run& run, int selector);
Arguments ParseArguments(int count, const char* const* vector);
void RunCommand(Run& run);
void PrintUsage(const Platform& platform);

// The entry sequence: work area, code tables, arguments, one command, exit
// handling. Every end of the run comes back here; returns its exit code.
int RunDriver(int count, const char* const* vector, const Platform& platform,
              const OverwriteFlags& overwrite = OverwriteFlags{}, bool storedTimes = false, int threads = 0,
              const RunSettings& settings = RunSettings{});
