// SPDX-License-Identifier: MIT
// The narrow interface through which the core reaches the program around it:
// the console, standard input, the window's exit behaviour, the warning box
// of a fatal error and the file-conflict question. `devex` fills it for a
// terminal, `devexwin` for its Qt console window, the fuzz targets and unit
// tests with their own stand-ins. A run holds the one it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class ExitBehaviour { Ask, Close, Keep };

enum class ConflictAnswer { Rename, Overwrite, Skip, Update, Cancel };

// An existing target, as it is and as the console shows it (the two differ
// for names with control bytes or bytes that are not UTF-8).
struct ConflictQuestion {
    std::string target;  // the real path, '\\' separators
    std::string shown;   // DisplayPath(target)
};

struct ConflictReply {
    ConflictAnswer answer = ConflictAnswer::Cancel;
    // Rename only: the text entered, host separators allowed. The shown text
    // left as it was, or the real target itself, names the existing file.
    std::string newName;
};

struct Platform {
    // Shows console text exactly as given (the core never prints elsewhere).
    void (*writeConsole)(const char* text, std::size_t length);
    // Next character typed on standard input, or -1 at its end. Pending
    // console text is shown before the wait.
    int (*readConsoleChar)();
    void (*setExitBehaviour)(ExitBehaviour behaviour);
    // The warning box of a fatal error: caption "DEVEXWIN 0.2 Beta Warns ...",
    // one OK button, exclamation icon. Returns once it is dismissed.
    void (*showWarning)(const char* text);
    // An existing target. Returns the user's answer.
    ConflictReply (*askConflict)(const ConflictQuestion& question);
    // A file could not be opened, read, created, written or closed: `action`
    // is one of those verbs, `shownPath` the file as the console shows it,
    // `systemError` the errno value. Optional; the console text is written
    // as always.
    void (*reportReason)(const char* action, const char* shownPath, int systemError) = nullptr;
    // The same for a refusal that is no system error: `reason` says why.
    // Optional.
    void (*reportProblem)(const char* action, const char* shownPath, const char* reason) = nullptr;
    // False when no person answers at standard input (it is not a terminal):
    // a prompt then does not ask again. Unset: a person answers.
    bool (*personAnswers)() = nullptr;
    // A failure that is no file operation (an unknown command, a missing
    // volume, a refused file): `text` says it whole. Optional.
    void (*reportMessage)(const char* text) = nullptr;
    // Bytes that are the run's result rather than console text: the data of
    // an extraction to standard output, the lines of a JSON report. False
    // when not all could be written (errno set). Unset: there is no such
    // output and runs that need it are refused.
    bool (*writeOutput)(const void* bytes, std::size_t count) = nullptr;
    // How far the run has come: it reads the volume `volumeName` at byte
    // `done`, in the file shown as `shownName`. Called often while file data
    // is read; the front end decides what to show and when. Optional.
    void (*showProgress)(const char* volumeName, uint64_t done, const char* shownName) = nullptr;
    // True when the run is to stop now (a window's Stop): asked where the
    // progress is shown, after an answer to the volume prompt, at every
    // header of a listing and a few times a second while the run waits for a
    // file decoded ahead. The run then ends as an interrupt would (ErrorKind
    // Stopped, exit code 130): the target being written is removed, nothing
    // half-written stays, no further console text. Optional; must be cheap.
    bool (*stopRequested)() = nullptr;
};

// Ends the run (ErrorKind Stopped) when `platform.stopRequested` says so.
void StopIfAsked(const Platform& platform);

// printf-style console output through `platform.writeConsole`.
void ConsolePrint(const Platform& platform, const char* format, ...) __attribute__((format(printf, 2, 3)));
