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

void ChooseArgumentsAndRun() {
    const std::vector<std::string>& own = shell.options.arguments;
    if (own.size() != 1) {
        std::vector<const char*> vector;
        for (const std::string& argument : own) vector.push_back(argument.c_str());
        shell.fromArguments = true;
        RunDriver(int(vector.size()), vector.data());
    }
    cmdBox.programPath = own[0];
    cmdBox.dialogArgs.assign(1, cmdBox.programPath.c_str());
    cmdBox.commandString.clear();
    RunOnGui(ShowCmdBox);
    if (cmdBox.endCode) EndProcess(cmdBox.endCode);
    ConsolePrint("%s\n", cmdBox.commandString.c_str());
    int count = SplitCommandString();
    cmdBox.dialogArgs[0] = cmdBox.programPath.c_str();
    shell.fromDialog = count;
    RunDriver(count, cmdBox.dialogArgs.data());
}

}  // namespace

void ProgramEntry() {
    SetExitBehaviour(ExitBehaviour::Close);
    SetAboutText(kAboutText);
    FindConsoleWindows();
    SetWindowTitles();
    ToggleStatusBar();
    if (AnotherInstanceRuns() &&
        !RunOnGuiResult([] { return ShowMessageBox(QString::fromLatin1(kInstanceWarning), kWarnCaption, BoxWarnOkCancel); }))
        EndProcess(111);
    shell.exitHandlerRegistered = true;
    ConsolePrint("%s", kCreditBanner);
    ChooseArgumentsAndRun();
}

void ExitHandler() {
    Cleanup(releaseWorkArea);
    if (shell.fromDialog) {
        bool retain = RunOnGuiResult([] { return ShowMessageBox(QString::fromLatin1(kExitQuestion), kAskCaption, BoxAskYesNo); });
        SetExitBehaviour(retain ? ExitBehaviour::Keep : ExitBehaviour::Close);
    }
}
