// The narrow interface through which the core reaches the program around it:
// the console, standard input, the window's exit behaviour, the about text,
// the status bar, the warning box of a fatal error, the file-conflict question
// and the end of the process. `devex` fills it for a terminal, `devexwin` for
// its Qt console window, the fuzz targets and unit tests with their own stand-ins.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class ExitBehaviour { Ask, Close, Keep };

enum class ConflictAnswer { Rename, Overwrite, Skip, Update, Cancel };

struct ConflictReply {
    ConflictAnswer answer = ConflictAnswer::Cancel;
    std::string newName;  // Rename only: the text entered, host separators allowed
};

struct Platform {
    // Shows console text exactly as given (the core never prints elsewhere).
    void (*writeConsole)(const char* text, std::size_t length);
    // Next character typed on standard input, or -1 at its end. Pending
    // console text is shown before the wait.
    int (*readConsoleChar)();
    void (*setExitBehaviour)(ExitBehaviour behaviour);
    void (*setAboutText)(const char* text);
    void (*toggleStatusBar)();
    // The warning box of a fatal error: caption "DEVEXWIN 0.2 Beta Warns ...",
    // one OK button, exclamation icon. Returns once it is dismissed.
    void (*showWarning)(const char* text);
    // An existing target: `shownTarget` is the target name as the console
    // shows it. Returns the user's answer.
    ConflictReply (*askConflict)(const std::string& shownTarget);
    // Runs the program's exit handling and ends the run with `code`. It must
    // not return (a front end that cannot end the process throws instead).
    void (*endProcess)(int code);
};

// The one instance; a front end fills it before the core runs.
extern Platform platform;

// printf-style console output through `platform.writeConsole`.
void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the run through `platform.endProcess`; never returns.
[[noreturn]] void EndProcess(int code);

// A path as the console shows it: the internal separator '\\' becomes '/'.
std::string DisplayPath(std::string_view path);
