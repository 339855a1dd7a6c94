// SPDX-License-Identifier: MIT
// devexwin: the extractor in a Qt 6 console window. The core runs on a worker
// thread as the program's own thread of control; the GUI thread plays the
// console platform: it owns the windows and runs every dialog and message box
// modally while the worker waits for the answer.
#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "driver/driver.h"
#include "driver/options.h"

class QDialog;
class QLockFile;
class QMainWindow;
class QPixmap;
class QPlainTextEdit;
class QRect;
class QThread;
class QWidget;

// Control ids of the two dialogs and the stock buttons.
enum ControlId : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDC_BROWSE = 1000,
    IDC_ARCHIVE = 1001,
    IDC_FILES = 1002,
    IDC_OPTIONS = 1003,
    IDC_FLAGS = 1004,
    IDC_WITHPATH = 1005,
    IDC_CURRENTDIR = 1006,
    IDC_TEST = 1007,
    IDC_CONTENTS = 1008,
    IDC_VERBOSE = 1009,
    IDC_OVERWRITE = 1010,
    IDC_PRESERVE = 1011,
    IDC_UPDATE = 1012,
    IDC_RENAME = 1013,
    IDC_QRENAME = 1015,
    IDC_QNAME = 1016,
    IDC_QOVERWRITE = 1017,
    IDC_QSKIP = 1018,
    IDC_QUPDATE = 1019,
    IDC_TARGETDIR = 1020,
};

// What a dialog procedure is told.
enum class DialogMessage { InitDialog, Command, Close };
using DialogProc = int (*)(QDialog* dialog, DialogMessage message, int id);

// Texts the user sees.
inline constexpr const char* kFrameTitle = "DEVEXWIN 0.2 Beta";
inline constexpr const char* kWarnCaption = "DEVEXWIN 0.2 Beta Warns ...";
inline constexpr const char* kAskCaption = "DEVEXWIN 0.2 Beta asks ...";
inline constexpr const char* kInstanceWarning = "DEVEXWIN 0.2 Beta already in use\nDo you wish to continue?";
inline constexpr const char* kExitQuestion = "Finished! Do you wish to retain the display?";
inline constexpr const char* kExitQuestionStopped = "Stopped! Do you wish to retain the display?";
inline constexpr const char* kExitQuestionErrors = "Finished with errors! Do you wish to retain the display?";
inline constexpr const char* kTargetFailure = "Could not set Target Directory!";
inline constexpr const char* kVersionText = "devexwin 0.2";
// The exit code of a stopped run: as for an interrupt.
inline constexpr int kStoppedExitCode = ExitCodeOf(Stopped);
inline constexpr const char* kAboutText =
    "DEVEXWIN 0.2 Beta\nExtracts, tests and lists VEX 1.5 archives\nQt 6 console window edition";
inline constexpr const char* kCreditBanner = "\n DEVEXWIN 0.2 Beta - VEX 1.5 archive extractor for Qt 6\n";

// One report of how far the run has come: the volume being read, the byte
// of it reached, the current file as the console shows it.
struct ProgressReport {
    std::string volume;
    int64_t position = 0;
    std::string file;
};

// How the program was started and what its host wants at the end.
struct ShellOptions {
    std::vector<std::string> arguments;  // the process's own, entry 0 its path
    QString instanceDirectory;           // where every running copy holds its lock
    // Where the remembered folders and archives are kept (QSettings, INI);
    // empty: the user's own settings of devexwin.
    QString settingsFile;
    // Standard output is a terminal: --help and --version print there.
    bool terminal = false;
    // Called once on the GUI thread when the process would end, with its code.
    std::function<void(int code)> onProcessEnd;
    // Tests: told on the run's thread at every progress report, after the
    // status has taken it and before the run is asked whether to stop (it
    // may wait there for the test to act).
    std::function<void(const ProgressReport& where)> progressProbe;
};

// The command line as devexwin reads it: devex's options, then the command,
// or `--open FILE` as the last two arguments.
struct WinCommandLine {
    Options options;
    bool opening = false;        // --open FILE
    std::string openArchive;     // FILE
    std::vector<std::string> command;  // the program's path, then the arguments after the options
};
WinCommandLine ParseWinCommandLine(const std::vector<std::string>& arguments);
// The text --help prints (the usage text and the options) or --version.
std::string InformationText(const Options& options);

// How far the run has come, as the progress reports tell it.
struct RunStatus {
    std::string volume;  // the volume being read
    std::string file;    // the current file, as the console shows it
    int64_t position = 0;
};

// The console window and the run: one instance, shared by both threads.
struct ShellState {
    QMainWindow* frameWindow = nullptr;
    QPlainTextEdit* textWindow = nullptr;
    QThread* worker = nullptr;
    QLockFile* instanceLock = nullptr;
    ShellOptions options;
    int fromDialog = 0;
    bool fromArguments = false;  // the driver runs the process's own arguments
    WinCommandLine commandLine;  // the process's arguments as read
    bool running = false;        // GUI thread: the driver runs (the status area shows it)
    std::string reasonLine;      // worker: the last failed file operation, as devex's standard error says it
    std::string lastProblem;     // worker: the last refusal the core reported (a missing volume), in its words
    char lastCommand = 0;        // GUI thread: the command letter of the run
    QString finishedFolder;      // GUI thread: where a run from --open put its files
    bool runEnded = false;     // the worker has finished; exitCode is final
    bool processEnded = false; // onProcessEnd has been called
    int exitCode = 0;
    ExitBehaviour exitBehaviour = ExitBehaviour::Ask;
    QString aboutText;
};
extern ShellState shell;

// Command dialog state: the choice flags of the command group, the overwrite
// group (handed to the run), the texts and the vector.
struct CommandChoices {
    int commandWithPath = 0;
    int commandCurrentDir = 1;
    int commandTest = 0;
    int commandContents = 0;
    int commandVerbose = 0;
};
struct CommandDialogState {
    CommandChoices choices;
    OverwriteFlags overwriteFlags;
    std::string commandString;
    std::string pathBuffer;
    std::vector<const char*> dialogArgs;  // entry 0 is the program's path
    std::string programPath;
    std::string openArchive;  // devexwin --open FILE: the archive the dialog starts with
    // The Archive text the program put in the field (quoted where needed)
    // and the path it stands for: while the field holds that text, the
    // path is the argument, exactly.
    std::string archiveShown;
    std::string archiveReal;
    // Where that text lies in commandString after OK (npos: typed text).
    std::size_t exactStart = std::string::npos;
    std::string targetDirectory;  // the directory OK made current (absolute)
    int endCode = 0;  // 99 or 113 when the dialog ended the run
};
extern CommandDialogState cmdBox;

// The answer of the file-conflict dialog.
struct QueryDialogState {
    ConflictQuestion question;  // the real target and its shown form
    ConflictReply reply;
};
extern QueryDialogState queryBox;

// --- console window (console.cpp) ---
QMainWindow* CreateConsoleWindow();
QMainWindow* ConsoleWindow();  // the platform's window, before and after start-up finds it
void StartProgram(const ShellOptions& options);  // GUI thread: window shown, worker started
void ResetShellState();                           // between runs in one process (tests)
QString DefaultInstanceDirectory();
// Runs `action` on the GUI thread later, unless the run it belongs to has
// been left behind by then (tests); does not wait.
void PostToGui(const std::function<void()>& action);
// Runs `action` on the GUI thread and waits for it.
void RunOnGui(const std::function<void()>& action);
inline int RunOnGuiResult(const std::function<int()>& action) {
    int result = 0;
    RunOnGui([&] { result = action(); });
    return result;
}
// The console text shown so far, as UTF-8 bytes.
std::string ConsoleText();
// The core's platform: this console window and its dialogs.
const Platform& ConsolePlatform();
void SetExitBehaviour(ExitBehaviour behaviour);
void SetAboutText(const char* text);
void ToggleStatusBar();
void ShowAbout();
// GUI thread: Stop (and the close request during a run).
void RequestStop();
bool StopRequested();  // any thread
bool CloseRequested();  // the window was asked to close during the run
// The status area during the run (progress, current file, Stop) and after it.
void ShowRunStatus();
void ShowFinishedStatus(int code);
RunStatus CurrentRunStatus();
// GUI thread: another run in this window, for a dropped archive; false while
// a run is going on.
bool StartDroppedArchive(const QString& path);
// The reason line of a failed file operation, in devex's words.
std::string ReasonLine(const char* action, const std::string& shownPath, int systemError);
// The remembered target folders and archives, last first.
QStringList RememberedList(const char* key);
void Remember(const char* key, const QString& value);
inline constexpr const char* kRecentArchives = "recentArchives";
inline constexpr const char* kRecentTargets = "recentTargetDirectories";

// --- start-up and shutdown (startup.cpp) ---
int ProgramEntry();  // worker thread; returns the exit code
int DroppedArchiveEntry();  // worker thread: another run, for an archive dropped on the window
void ExitHandler(int code);
QString ExitQuestion(int code);
bool AnotherInstanceRuns();
// Message boxes owned by the frame window; the second button is the default.
enum BoxKind { BoxWarnOk, BoxWarnOkCancel, BoxAskYesNo, BoxInformation };
// 1 for OK or Yes, 0 for Cancel or No.
int ShowMessageBox(const QString& text, const char* caption, BoxKind kind);

// --- dialogs common (dialogs.cpp) ---
QWidget* DlgItem(QDialog* dialog, int id);
void CheckDlgButton(QDialog* dialog, int id, bool checked);
bool IsDlgButtonChecked(QDialog* dialog, int id);
std::string GetDlgItemText(QDialog* dialog, int id, std::size_t limit);
void SetDlgItemText(QDialog* dialog, int id, const std::string& text);
void EndDialog(QDialog* dialog, int result);
int DialogUnitsX(int x);
int DialogUnitsY(int y);
// A rectangle of `dialog`'s template in pixels: dialog units, grown by the
// dialog's own scale so that every control's text fits.
QRect TemplateRect(const QDialog* dialog, int x, int y, int w, int h);
std::string CutUtf8(const std::string& text, std::size_t limit);

// --- command dialog (cmdbox.cpp) ---
QDialog* CreateCmdBox(QWidget* owner);
int CMDDLGPROC(QDialog* dialog, DialogMessage message, int id);
void ToggleCommandChoice(QDialog* dialog, int control, int& flag);
void ToggleOverwriteChoice(QDialog* dialog, int control, int& flag);
int SplitCommandString();
void ShowCmdBox();  // GUI thread
// The text the program puts in the Archive field for `path`: quoted when the
// splitting rule would cut it or take its quotes.
std::string QuotedForField(const std::string& path);
// Puts `path` in the Archive field as the program's text.
void SetArchiveField(QDialog* dialog, const std::string& path);

// --- file-conflict dialog (querybox.cpp) ---
QDialog* CreateQueryBox(QWidget* owner);
int QUERYDLGPROC(QDialog* dialog, DialogMessage message, int id);
ConflictReply AskConflict(const ConflictQuestion& question);  // platform.askConflict

// --- icon (icon.cpp) ---
QPixmap DevexIcon();
