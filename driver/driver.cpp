// SPDX-License-Identifier: MIT
// Entry sequence, argument parsing, dispatch, the handling of a fatal error.
#include "driver/driver.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "archive/archive.h"
#include "base/fatal.h"
#include "base/text.h"
#include "driver/entry.h"
#include "driver/extract.h"
#include "driver/list.h"
#include "output/target.h"
#include "unpack/decode.h"

namespace {

const char* ErrorMessage(ErrorKind kind) {
    switch (kind) {
        case WriteError: return "Write error. Disk full ?";
        case ReadError: return "Read error";
        case OpenError: return "File open error";
        case CloseError: return "File close error";
        case NoMemory: return "Not enough memory";
        case BrokenArchive: return "Broken archive";
        default: break;
    }
    return nullptr;
}

void AddDefaultExtension(std::string& name) {
    std::size_t start = name.find_last_of("\\/:");
    start = start == std::string::npos ? 0 : start + 1;
    if (name.find('.', start) != std::string::npos) return;
    name += (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') ? ".VEX" : ".vex";
}

// The verb of a failed file operation, for the reason line.
const char* FailedAction(ErrorKind kind) {
    switch (kind) {
        case OpenError: return "open";
        case ReadError: return "read";
        case WriteError: return "write";
        case CloseError: return "close";
        default: return nullptr;
    }
}

// A failed file operation also names its file and the system's reason. A
// read names the volume being read, a write the target being written.
void ReportReason(const Run& run, const FatalError& error) {
    const char* action = FailedAction(error.kind);
    if (!action || !error.systemError || !run.platform->reportReason) return;
    std::string path = error.path;
    if (path.empty()) path = error.kind == WriteError ? run.extract.targetName : run.archive.volumeName;
    run.platform->reportReason(action, DisplayPath(path).c_str(), error.systemError);
}

// A volume still missing when the run gives up on it: refused at its
// prompt, or with no one at standard input to bring it.
void ReportMissingVolume(const Run& run) {
    const Platform& platform = *run.platform;
    if (!platform.reportProblem) return;
    const bool person = !platform.personAnswers || platform.personAnswers();
    platform.reportProblem("open", DisplayPath(run.archive.volumeName).c_str(),
                           person ? "the volume is missing and its prompt was refused"
                                  : "the volume is missing and no one answers its prompt");
}

// The error message in lower case, for standard error.
std::string LowerFirst(const char* message) {
    std::string text = message;
    if (!text.empty()) text[0] = AsciiLower(text[0]);
    return text;
}

// An error reports itself (unless Quiet) and closes what the run has open;
// an ordinary early end goes straight to the exit handling.
void ReportFatalError(Run& run, const FatalError& error) {
    if (error.kind == VolumeRefused) ReportMissingVolume(run);
    if (IsOrdinaryEnd(error.kind)) return;
    if (const char* message = HasMessage(error.kind) ? ErrorMessage(error.kind) : nullptr) {
        ConsolePrint(*run.platform, "\n Program aborted\n %s", message);
        // No system error to name: the message itself, with the volume when
        // the archive is what failed.
        if (error.systemError && FailedAction(error.kind) && run.platform->reportReason)
            ReportReason(run, error);
        else if (error.kind == BrokenArchive && !run.archive.volumeName.empty())
            ReportMessage(run, LowerFirst(message) + " '" + DisplayPath(run.archive.volumeName) + "'");
        else
            ReportMessage(run, LowerFirst(message));
        run.platform->showWarning(message);
    }
    Cleanup(run, closeFiles | releaseWorkArea);
}

// The text of a fatal error for the summary record.
std::string SummaryError(const FatalError& error) {
    if (const char* message = HasMessage(error.kind) ? ErrorMessage(error.kind) : nullptr) return message;
    switch (error.kind) {
        case ArchiveRefused: return "Archive refused";
        case VolumeRefused: return "Volume refused";
        case UnknownCommand: return "Unknown command";
        case Cancelled: return "Cancelled";
        default: return {};
    }
}

}  // namespace

void Chatter(const Run& run, const char* format, ...) {
    if (run.settings.quiet) return;
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length >= 0 && std::size_t(length) < sizeof small) {
        run.platform->writeConsole(small, std::size_t(length));
    } else if (length >= 0) {
        std::vector<char> big(std::size_t(length) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        run.platform->writeConsole(big.data(), std::size_t(length));
    }
    va_end(again);
}

void ChatterText(const Run& run, std::string_view text) {
    if (!run.settings.quiet) run.platform->writeConsole(text.data(), text.size());
}

void ReportMessage(const Run& run, const std::string& text) {
    if (run.platform->reportMessage) run.platform->reportMessage(text.c_str());
}

void Cleanup(Run& run, int selector) {
    if (selector & closeFiles) {
        if (run.archive.archiveStream) run.archive.archiveStream->Close();
        run.archive.archiveStream.reset();
        // Nothing partial stays under a target name.
        AbortTarget(run.output.target);
        ReleaseChain(run.extract.walked);
        ReleaseDirectory(run.extract.destination);
    }
    if (selector & releaseWorkArea) {
        if (run.workArea) ReleaseWorkArea(run.workArea);
        run.workArea = nullptr;
        ConsolePrint(*run.platform, "\n");
    }
}

Arguments ParseArguments(int count, const char* const* vector) {
    Arguments args;
    if (count == 2) {
        args.commandLetter = 'X';
        args.archiveName = vector[1];
    } else {
        for (int i = 1; i < count; ++i) {
            std::string argument = vector[i];
            if (args.commandLetter == 0) {
                if (!argument.empty()) args.commandLetter = AsciiUpper(argument[0]);
                args.commandWord = argument;
            } else if (args.archiveName.empty()) {
                args.archiveName = argument;
            } else if (!argument.empty() &&
                       (argument.back() == '\\' || argument.back() == '/' || argument.back() == ':')) {
                // A bare drive such as a: becomes a directory prefix a:\ .
                if (argument.back() == ':') argument += '\\';
                args.destinationPath = InternalSeparators(argument);
            } else {
                args.masks.push_back(InternalSeparators(argument));
            }
        }
    }
    if (args.masks.empty() && !args.archiveName.empty()) args.masks.push_back("*.*");
    if (!args.archiveName.empty()) AddDefaultExtension(args.archiveName);
    return args;
}

void PrintUsage(const Platform& platform) {
    platform.setExitBehaviour(ExitBehaviour::Keep);
    ConsolePrint(platform, "\n Usage:     DEVEX <command> <archive> <files...>\n");
    ConsolePrint(platform, "\n <Commands>\n");
    ConsolePrint(platform, "\n x       Extract files with full path");
    ConsolePrint(platform, "\n e       Extract files to current directory");
    ConsolePrint(platform, "\n t       Test archive files");
    ConsolePrint(platform, "\n v       Verbosely list contents of archive");
    ConsolePrint(platform, "\n l       List contents of archive");
    ConsolePrint(platform, "\n");
}

void RunCommand(Run& run) {
    run.command = FindCommand(run.args.commandLetter);
    if (!run.command) {
        PrintUsage(*run.platform);
        if (run.args.commandLetter != 0) ReportMessage(run, "unknown command '" + run.args.commandWord + "'");
        AbortRun(run.args.commandLetter == 0 ? UsageShown : UnknownCommand);
    }
    if (run.command->lists) {
        run.platform->setExitBehaviour(ExitBehaviour::Keep);
        ListCommand(run);
    } else {
        ExtractCommand(run);
    }
}

int RunDriver(int count, const char* const* vector, const Platform& platform, const OverwriteFlags& overwrite,
              bool storedTimes, int threads, const RunSettings& settings) {
    Run run;
    run.settings = settings;
    // Masks are compared with '\\' separators, as the stored names are.
    for (std::string& mask : run.settings.excludes) mask = InternalSeparators(mask);
    std::unique_ptr<Reporter> json;
    if (settings.json && platform.writeOutput) {
        json = MakeJsonReporter(platform);
        run.reporter = json.get();
    }
    RunSummary summary;
    run.platform = &platform;
    run.archive.platform = &platform;
    run.overwrite = overwrite;
    run.storedTimes = storedTimes;
    run.threads = threads;
    run.archive.recover = settings.recover;
    int code = 0;
    // A write past the file-size limit is a write error of the run (and the
    // console's), never the end of the process.
    InstallTargetSignalHandlers();
    try {
        run.workArea = AllocateWorkArea();
        if (!run.workArea) AbortRun(NoMemory);
        run.args = ParseArguments(count, vector);
        if ((settings.json || settings.toStdout) && !platform.writeOutput) {
            ReportMessage(run, "this front end has no standard output for --json or --stdout");
            AbortRun(UnknownCommand);
        }
        RunCommand(run);
        code = run.exitCode;
    } catch (const FatalError& error) {
        ReportFatalError(run, error);
        code = error.code;
        summary.error = SummaryError(error);
    }
    if (run.reporter && run.command) {
        summary.command = run.command->letter;
        summary.exitCode = code;
        if (!run.command->lists) {
            summary.files = run.extract.filesDone;
            summary.errors = run.extract.errorCount;
        } else {
            summary.files = run.listed.files;
            summary.size = run.listed.size;
            summary.packed = run.listed.packed;
        }
        run.reporter->Summary(summary);
    }
    // The exit handling of every end: the work area goes and the console
    // output ends with a line break.
    Cleanup(run, closeFiles | releaseWorkArea);
    return code;
}
