// SPDX-License-Identifier: MIT
// The program's entry in the console window, up to the hand-over to the
// driver, and the exit handler that every later end of the run passes.
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QPlainTextEdit>

#include <cstdio>

#include "base/text.h"
#include "devexwin.h"
#include "driver/driver.h"
#include "driver/options.h"

namespace {

// The console's frame window is the window the platform made for this
// program; the text window is its client.
void FindConsoleWindows() {
    RunOnGui([] {
        shell.frameWindow = ConsoleWindow();
        if (shell.frameWindow) shell.textWindow = qobject_cast<QPlainTextEdit*>(shell.frameWindow->centralWidget());
    });
}

void SetWindowTitles() {
    RunOnGui([] {
        if (shell.frameWindow) shell.frameWindow->setWindowTitle(QString::fromLatin1(kFrameTitle));
        // The text window fills the frame's client area: it is maximised there.
        if (shell.textWindow) shell.textWindow->setWindowTitle(QString());
    });
}

// Text the core's usage and options print, caught.
thread_local std::string* captured = nullptr;
void CaptureText(const char* text, std::size_t length) {
    if (captured) captured->append(text, length);
}
void IgnoreBehaviour(ExitBehaviour) {}
void IgnoreWarning(const char*) {}
int NoInput() { return -1; }
ConflictReply NoConflict(const ConflictQuestion&) { return {}; }

// A refused volume ends the run without a word of the core's: the console's
// last line says it.
void SayHowTheRunEnded(int code) {
    const Platform& console = ConsolePlatform();
    // A stop and a cancelled question said so as they came.
    if (code == 255) {
        if (shell.lastProblem.empty())
            ConsolePrint(console, " Stopped: the next volume was not given\n");
        else
            ConsolePrint(console, " Stopped: %s\n", shell.lastProblem.c_str());
    }
}

// Where an extraction of the dialog path put its files: the target
// directory, and below it the destination the Files text named.
QString ExtractedFolder(const Arguments& args) {
    QString target = QFile::decodeName(QByteArray::fromStdString(cmdBox.targetDirectory));
    QString destination = QFile::decodeName(QByteArray::fromStdString(HostSeparators(args.destinationPath)));
    return QDir::cleanPath(destination.isEmpty() ? target : QDir(target).filePath(destination));
}

// The driver with the chosen vector, the status area around it; every end
// passes the exit handler. Returns the exit code.
int Run(int count, const char* const* vector, const OverwriteFlags& overwrite) {
    const Options& options = shell.commandLine.options;
    const Arguments args = ParseArguments(count, vector);
    const char letter = args.commandLetter;
    PostToGui([letter] {
        shell.lastCommand = letter;
        ShowRunStatus();
    });
    int code = RunDriver(count, vector, ConsolePlatform(), overwrite, options.storedTimes, options.threads,
                         options.settings);
    SayHowTheRunEnded(code);
    QString folder;
    if (shell.fromDialog && code == 0 && (args.commandLetter == 'X' || args.commandLetter == 'E'))
        folder = ExtractedFolder(args);
    // Not waited for: a run stopped as its window is dropped (tests) must
    // not wait on the GUI thread.
    PostToGui([code, folder] {
        shell.finishedFolder = folder;
        ShowFinishedStatus(code);
    });
    ExitHandler(code);
    return code;
}

// No arguments, --open FILE, or an archive dropped on the window: the
// command dialog collects the command.
int RunDialogPath() {
    const WinCommandLine& line = shell.commandLine;
    cmdBox.programPath = line.command[0];
    cmdBox.dialogArgs.assign(1, cmdBox.programPath.c_str());
    cmdBox.commandString.clear();
    cmdBox.openArchive = line.opening ? line.openArchive : std::string();
    cmdBox.overwriteFlags = line.options.overwrite;
    RunOnGui(ShowCmdBox);
    if (cmdBox.endCode) {
        // No run took place, but the console output ends as after one.
        ConsolePrint(ConsolePlatform(), "\n");
        ExitHandler(cmdBox.endCode);
        return cmdBox.endCode;
    }
    ConsolePrint(ConsolePlatform(), "%s\n", cmdBox.commandString.c_str());
    int count = SplitCommandString();
    cmdBox.dialogArgs[0] = cmdBox.programPath.c_str();
    shell.fromDialog = count;
    return Run(count, cmdBox.dialogArgs.data(), cmdBox.overwriteFlags);
}

int ChooseArgumentsAndRun() {
    const WinCommandLine& line = shell.commandLine;
    // The window has no standard output for a run's data or report.
    const std::string error = !line.options.error.empty() ? line.options.error
                              : line.options.settings.toStdout || line.options.settings.json
                                  ? "--json and --stdout write to standard output, which the window does not have"
                                  : std::string();
    if (!error.empty()) {
        // As devex: the usage text, and why; standard error hears it too.
        std::fprintf(stderr, "devexwin: %s\n", error.c_str());
        PrintUsage(ConsolePlatform());
        ConsolePrint(ConsolePlatform(), "\n %s\n", error.c_str());
        return 7;
    }
    if (line.command.size() != 1 && !line.opening) {
        std::vector<const char*> vector;
        for (const std::string& argument : line.command) vector.push_back(argument.c_str());
        shell.fromArguments = true;
        return Run(int(vector.size()), vector.data(), line.options.overwrite);
    }
    return RunDialogPath();
}

}  // namespace

WinCommandLine ParseWinCommandLine(const std::vector<std::string>& arguments) {
    WinCommandLine line;
    std::vector<const char*> vector;
    for (const std::string& argument : arguments) vector.push_back(argument.c_str());
    const int count = int(vector.size());
    // `--open FILE` closes the command line; devex's options may stand before it.
    const int before = count - 2;
    bool opening = count >= 2 && before >= 1 && arguments[std::size_t(before)] == "--open";
    if (opening) {
        line.options = ParseOptions(before, vector.data());
        const bool ended = line.options.first > 1 && arguments[std::size_t(line.options.first - 1)] == "--";
        opening = line.options.first == before && !ended && line.options.error.empty() && !line.options.help &&
                  !line.options.version;
    }
    if (opening) {
        line.opening = true;
        line.openArchive = arguments.back();
    } else {
        line.options = count > 0 ? ParseOptions(count, vector.data()) : Options{};
    }
    if (!arguments.empty()) line.command.push_back(arguments[0]);
    if (!opening)
        for (int i = line.options.first; i < count; ++i) line.command.push_back(arguments[std::size_t(i)]);
    return line;
}

std::string InformationText(const Options& options) {
    if (options.version) return std::string(kVersionText) + "\n";
    std::string text;
    captured = &text;
    const Platform capture{
        .writeConsole = CaptureText,
        .readConsoleChar = NoInput,
        .setExitBehaviour = IgnoreBehaviour,
        .showWarning = IgnoreWarning,
        .askConflict = NoConflict,
    };
    PrintUsage(capture);
    PrintOptions(capture);
    ConsolePrint(capture, "\n devexwin also takes, as the last two arguments:\n");
    ConsolePrint(capture, "\n --open FILE       The command dialog, set to extract FILE into its folder\n");
    captured = nullptr;
    return text;
}

int ProgramEntry() {
    SetExitBehaviour(ExitBehaviour::Close);
    SetAboutText(kAboutText);
    FindConsoleWindows();
    SetWindowTitles();
    ToggleStatusBar();
    shell.commandLine = ParseWinCommandLine(shell.options.arguments);
    const Options& options = shell.commandLine.options;
    if (options.help || options.version) {
        // With a terminal, main() has printed the text there already.
        const std::string text = InformationText(options);
        RunOnGui([text] { ShowMessageBox(QString::fromUtf8(text.c_str()).trimmed(), kFrameTitle, BoxInformation); });
        return 0;
    }
    if (AnotherInstanceRuns() &&
        !RunOnGuiResult([] { return ShowMessageBox(QString::fromLatin1(kInstanceWarning), kWarnCaption, BoxWarnOkCancel); }))
        return 111;
    ConsolePrint(ConsolePlatform(), "%s", kCreditBanner);
    return ChooseArgumentsAndRun();
}

// Another run in the kept window, for an archive dropped on it: the command
// dialog set to it, as --open does. Cancelling that dialog leaves the window
// as it was, with the earlier run's code.
int DroppedArchiveEntry() {
    const int earlier = shell.exitCode;
    SetExitBehaviour(ExitBehaviour::Close);
    ConsolePrint(ConsolePlatform(), "\n");
    cmdBox = CommandDialogState{};
    int code = RunDialogPath();
    if (cmdBox.endCode) {
        SetExitBehaviour(ExitBehaviour::Keep);
        return earlier;
    }
    return code;
}

QString ExitQuestion(int code) {
    if (code == 0) return QString::fromLatin1(kExitQuestion);
    if (code == kStoppedExitCode || code == 66 || code == 255) return QString::fromLatin1(kExitQuestionStopped);
    return QString::fromLatin1(kExitQuestionErrors);
}

// After the run's own exit handling (the work area is gone, the console
// output ends with a line break): a run from the dialog may keep the window.
// Opened from a file manager, the window stays with the run's result and
// nothing is asked; closed during the run, it closes without a question.
void ExitHandler(int code) {
    if (!shell.fromDialog) return;
    if (shell.commandLine.opening) {
        SetExitBehaviour(ExitBehaviour::Keep);
        return;
    }
    if (CloseRequested()) return;
    bool retain = RunOnGuiResult([code] { return ShowMessageBox(ExitQuestion(code), kAskCaption, BoxAskYesNo); });
    SetExitBehaviour(retain ? ExitBehaviour::Keep : ExitBehaviour::Close);
}
