// The driver: arguments, dispatch, exit codes and the one place a run ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/platform.h"
#include "driver/commands.h"
#include "output/output.h"
#include "output/target.h"

// The command line as parsed.
struct Arguments {
    char commandLetter = 0;           // 0, or the command's first character upper-cased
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
    LinkSupport links;  // how this run's unnamed files get their names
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
    bool recover = false;      // the reader reads on past damage (ArchiveReader::recover)
    int exitCode = 0;
    WorkArea* workArea = nullptr;
    ArchiveReader archive;
    OutputSink output;
    ExtractState extract;
    int threads = 0;  // decoding workers: 0 = one per available core, 1 = none besides the run's own
    DecodeAhead* ahead = nullptr;
    WritePipe* writePipe = nullptr;  // the writer thread of large files, during an extract or test
    // Called after each entry of an extract or test (the library's ExtractTo).
    std::function<void(const Run&)> entryDone;
};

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
              bool recover = false);
