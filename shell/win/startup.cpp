// The program's entry in the console window, up to the hand-over to the
// driver, and the exit handler that every later end of the run passes.
#include <QMainWindow>
#include <QPlainTextEdit>

#include "devexwin.h"
#include "driver/driver.h"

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

// Every end of the run passes the exit handler; returns the exit code.
int ChooseArgumentsAndRun() {
    const std::vector<std::string>& own = shell.options.arguments;
    // A file manager opens an archive with `devexwin --open FILE`: the dialog
    // then starts with that archive and its folder as the target.
    bool opening = own.size() == 3 && own[1] == "--open";
    if (own.size() != 1 && !opening) {
        std::vector<const char*> vector;
        for (const std::string& argument : own) vector.push_back(argument.c_str());
        shell.fromArguments = true;
        int code = RunDriver(int(vector.size()), vector.data(), ConsolePlatform(), cmdBox.overwriteFlags);
        ExitHandler();
        return code;
    }
    cmdBox.programPath = own[0];
    cmdBox.dialogArgs.assign(1, cmdBox.programPath.c_str());
    cmdBox.commandString.clear();
    cmdBox.openArchive = opening ? own[2] : std::string();
    RunOnGui(ShowCmdBox);
    if (cmdBox.endCode) {
        // No run took place, but the console output ends as after one.
        ConsolePrint(ConsolePlatform(), "\n");
        ExitHandler();
        return cmdBox.endCode;
    }
    ConsolePrint(ConsolePlatform(), "%s\n", cmdBox.commandString.c_str());
    int count = SplitCommandString();
    cmdBox.dialogArgs[0] = cmdBox.programPath.c_str();
    shell.fromDialog = count;
    int code = RunDriver(count, cmdBox.dialogArgs.data(), ConsolePlatform(), cmdBox.overwriteFlags);
    ExitHandler();
    return code;
}

}  // namespace

int ProgramEntry() {
    SetExitBehaviour(ExitBehaviour::Close);
    SetAboutText(kAboutText);
    FindConsoleWindows();
    SetWindowTitles();
    ToggleStatusBar();
    if (AnotherInstanceRuns() &&
        !RunOnGuiResult([] { return ShowMessageBox(QString::fromLatin1(kInstanceWarning), kWarnCaption, BoxWarnOkCancel); }))
        return 111;
    ConsolePrint(ConsolePlatform(), "%s", kCreditBanner);
    return ChooseArgumentsAndRun();
}

// After the run's own exit handling (the work area is gone, the console
// output ends with a line break): a run from the dialog may keep the window.
void ExitHandler() {
    if (shell.fromDialog) {
        bool retain = RunOnGuiResult([] { return ShowMessageBox(QString::fromLatin1(kExitQuestion), kAskCaption, BoxAskYesNo); });
        SetExitBehaviour(retain ? ExitBehaviour::Keep : ExitBehaviour::Close);
    }
}
