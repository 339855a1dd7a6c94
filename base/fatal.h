// The one way a run ends early: the core throws FatalError and the driver's
// entry catches it once, reports, cleans up and returns the exit code.
#pragma once

#include <string>

enum ErrorKind : int {
    WriteError = 1,
    ReadError = 2,
    OpenError = 3,
    CloseError = 4,
    NoMemory = 6,
    BrokenArchive = 7,
    Quiet = -1,     // no message, but the files are closed as after an error
    Finished = -2,  // an ordinary end before the command is through (usage, cancel)
};

struct FatalError {
    ErrorKind kind;
    int code;  // the exit code of the run
    // The system's reason (an errno value) when a file operation failed, and
    // the file; an empty name stands for the archive volume being read, or for
    // the target being written.
    int systemError = 0;
    std::string path = {};
};

// Ends the run with an error of `kind`; the message (unless Quiet) is shown
// by the driver.
[[noreturn]] inline void AbortRun(ErrorKind kind, int code) { throw FatalError{kind, code}; }
// The same for a failed file operation: `systemError` is its errno value.
[[noreturn]] inline void AbortRunWithReason(ErrorKind kind, int code, int systemError, std::string path = {}) {
    throw FatalError{kind, code, systemError, std::move(path)};
}
// Ends the run at once with `code`, without an error report.
[[noreturn]] inline void EndRun(int code) { throw FatalError{Finished, code}; }
