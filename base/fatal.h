// SPDX-License-Identifier: MIT
// The one way a run ends early: the core throws FatalError and the driver's
// entry catches it once, reports, cleans up and returns the exit code, which
// follows from the kind of end (ExitCodeOf, the one table of them).
#pragma once

#include <string>

enum ErrorKind : int {
    // Errors with a message ("Program aborted" and the text).
    WriteError,     // writing an extracted file failed
    ReadError,      // reading the archive failed
    OpenError,      // the archive could not be opened
    CloseError,     // a file could not be closed
    NoMemory,       // the work area could not be had
    BrokenArchive,  // the block chain cannot be followed
    // Errors that printed their own text: the files are closed as after an
    // error, with no further message.
    ArchiveRefused,  // a solid archive not started at its first volume, or holding an encrypted file
    VolumeRefused,   // the next volume was refused at its prompt, or is still missing
    Stopped,         // the front end asked to stop (Platform::stopRequested), as an interrupt would
    // Ordinary ends before the command is through.
    UsageShown,      // the usage text was asked for
    UnknownCommand,  // the usage text was shown for a command that is none
    Cancelled,       // the file-conflict question was cancelled
};

constexpr int ExitCodeOf(ErrorKind kind) {
    switch (kind) {
        case WriteError: return 5;
        case ReadError:
        case OpenError:
        case CloseError:
        case BrokenArchive:
        case ArchiveRefused: return 2;
        case NoMemory: return 8;
        case VolumeRefused: return 255;
        case Stopped: return 130;  // as a shell reports a process ended by SIGINT (128 + 2)
        case UsageShown: return 0;
        case UnknownCommand: return 7;
        case Cancelled: return 66;
    }
    return 2;
}
static_assert(ExitCodeOf(WriteError) == 5 && ExitCodeOf(VolumeRefused) == 255 && ExitCodeOf(Cancelled) == 66);
static_assert(ExitCodeOf(Stopped) == 130);

// The kind prints "Program aborted" and a message.
constexpr bool HasMessage(ErrorKind kind) { return kind <= BrokenArchive; }
// The kind is an ordinary end, not an error: nothing is reported.
constexpr bool IsOrdinaryEnd(ErrorKind kind) { return kind >= UsageShown; }

struct FatalError {
    ErrorKind kind;
    int code;  // the exit code of the run
    // The system's reason (an errno value) when a file operation failed, and
    // the file; an empty name stands for the archive volume being read, or for
    // the target being written.
    int systemError = 0;
    std::string path = {};
};

// Ends the run with an error of `kind`; the message (if the kind has one) is
// shown by the driver.
[[noreturn]] inline void AbortRun(ErrorKind kind) { throw FatalError{kind, ExitCodeOf(kind)}; }
// The same for a failed file operation: `systemError` is its errno value.
[[noreturn]] inline void AbortRunWithReason(ErrorKind kind, int systemError, std::string path = {}) {
    throw FatalError{kind, ExitCodeOf(kind), systemError, std::move(path)};
}
