// The driver: arguments, dispatch, exit codes and the one fatal-error routine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DriverState {
    char commandLetter = 0;           // 0, or the command's first character upper-cased
    std::string archiveName;          // first volume; rewritten for each further volume
    std::string destinationPath;      // empty, or a directory text ending in '\\'
    std::vector<std::string> masks;   // every mask typed, in order; maskCount is masks.size()
    int exitCode = 0;
};
extern DriverState driver;

// The decoder's memory, held from the entry sequence to the exit handling.
struct WorkArea;
extern WorkArea* workArea;

enum ErrorKind : int {
    WriteError = 1,
    ReadError = 2,
    OpenError = 3,
    CloseError = 4,
    NoMemory = 6,
    BrokenArchive = 7,
    Quiet = -1,
};

enum CleanupSelector : int { releaseWorkArea = 1, closeFiles = 2 };

// How existing targets are treated; set only by the command dialog.
struct OverwriteFlags {
    int overwriteExisting = 0;
    int updateExisting = 0;
    int preserveExisting = 0;
    int renameExisting = 1;
};
extern OverwriteFlags overwriteFlags;

// Reports (unless Quiet), cleans up and ends the process with `code`.
[[noreturn]] void AbortRun(ErrorKind kind, int code);
void Cleanup(int selector);
void ParseArguments(int count, const char* const* vector);
void RunCommand();
void PrintUsage();

// The entry sequence: work area, code tables, arguments, one command, exit.
[[noreturn]] void RunDriver(int count, const char* const* vector);

// Puts every record of the core back to its start-of-run state, so that a
// test or fuzz target can run the driver again in the same process. The
// overwrite flags are left alone: the command dialog sets them before a run.
void ResetCoreState();
