// The one way a run ends early: the core throws FatalError and the driver's
// entry catches it once, reports, cleans up and returns the exit code.
#pragma once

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
};

// Ends the run with an error of `kind`; the message (unless Quiet) is shown
// by the driver.
[[noreturn]] inline void AbortRun(ErrorKind kind, int code) { throw FatalError{kind, code}; }
// Ends the run at once with `code`, without an error report.
[[noreturn]] inline void EndRun(int code) { throw FatalError{Finished, code}; }
