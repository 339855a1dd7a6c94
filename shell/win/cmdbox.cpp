// CmdBox "Select Options": archive, masks, target directory, one command and
// one way of treating existing files; and the command-string splitter.
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "devexwin.h"
#include "dialogs.h"
#include "base/text.h"
#include "driver/driver.h"

CommandDialogState cmdBox;

namespace {

using K = ControlKind;

const DialogTemplate& CmdBoxTemplate() {
    static const DialogTemplate form{
        "CmdBox",
        "Select Options",
        20, 50, 223, 110,
        true,
        CMDDLGPROC,
        {
            {K::DefPushButton, IDOK, "OK", 180, 92, 39, 14, true, false, 0},
            {K::PushButton, IDCANCEL, "Cancel", 120, 92, 40, 14, true, false, 0},
            {K::PushButton, IDC_BROWSE, "Browse", 79, 1, 28, 10, true, false, 0},
            {K::Edit, IDC_ARCHIVE, "", 4, 12, 104, 11, true, true, 0},
            {K::Static, 0, "Archive", 4, 4, 75, 8, false, false, 0},
            {K::Static, 0, "Files (default ALL)", 4, 52, 72, 9, false, false, 0},
            {K::MultiLineEdit, IDC_FILES, "", 4, 64, 102, 45, true, true, 0},
            {K::GroupBox, IDC_OPTIONS, "Options", 112, 0, 52, 72, false, false, 0},
            {K::AutoRadio, IDC_WITHPATH, "with path", 116, 12, 44, 9, false, false, 1},
            {K::AutoRadio, IDC_CURRENTDIR, "current dir", 116, 24, 44, 10, false, false, 1},
            {K::AutoRadio, IDC_TEST, "test", 116, 36, 47, 11, false, false, 1},
            {K::AutoRadio, IDC_CONTENTS, "contents", 116, 48, 46, 10, false, false, 1},
            {K::AutoRadio, IDC_VERBOSE, "verbose", 116, 60, 40, 8, false, false, 1},
            {K::GroupBox, IDC_FLAGS, "Flags", 168, 0, 52, 72, false, false, 0},
            {K::AutoRadio, IDC_OVERWRITE, "overwrite", 172, 12, 47, 10, false, false, 2},
            {K::AutoRadio, IDC_PRESERVE, "preserve", 172, 28, 46, 10, false, false, 2},
            {K::AutoRadio, IDC_UPDATE, "update", 172, 44, 45, 10, false, false, 2},
            {K::AutoRadio, IDC_RENAME, "rename", 172, 60, 44, 10, false, false, 2},
            {K::Static, 0, "Target Directory", 4, 28, 71, 8, false, false, 0},
            {K::Edit, IDC_TARGETDIR, "", 4, 36, 104, 12, true, true, 0},
        }};
    return form;
}

int* CommandFlag(int id) {
    CommandChoices& c = cmdBox.choices;
    switch (id) {
        case IDC_WITHPATH: return &c.commandWithPath;
        case IDC_CURRENTDIR: return &c.commandCurrentDir;
        case IDC_TEST: return &c.commandTest;
        case IDC_CONTENTS: return &c.commandContents;
        case IDC_VERBOSE: return &c.commandVerbose;
    }
    return nullptr;
}

int* OverwriteFlag(int id) {
    switch (id) {
        case IDC_OVERWRITE: return &cmdBox.overwriteFlags.overwriteExisting;
        case IDC_PRESERVE: return &cmdBox.overwriteFlags.preserveExisting;
        case IDC_UPDATE: return &cmdBox.overwriteFlags.updateExisting;
        case IDC_RENAME: return &cmdBox.overwriteFlags.renameExisting;
    }
    return nullptr;
}

bool IsControlByte(char c) { return static_cast<unsigned char>(c) < 0x20; }

void Browse(QDialog* dialog) {
    cmdBox.pathBuffer = GetDlgItemText(dialog, IDC_ARCHIVE, 59);
    QFileDialog open(shell.frameWindow, QStringLiteral("DEVEXWIN 0.2 Beta - Select an Archive"));
    open.setOption(QFileDialog::DontUseNativeDialog);
    open.setAcceptMode(QFileDialog::AcceptOpen);
    open.setFileMode(QFileDialog::AnyFile);
    open.setNameFilters({QStringLiteral("VEX archives (*.vex)"), QStringLiteral("All files (*.*)")});
    open.selectNameFilter(QStringLiteral("VEX archives (*.vex)"));
    if (!cmdBox.pathBuffer.empty()) open.selectFile(QString::fromUtf8(cmdBox.pathBuffer.c_str()));
    if (open.exec() == QDialog::Accepted && !open.selectedFiles().isEmpty())
        cmdBox.pathBuffer = open.selectedFiles().first().toUtf8().toStdString();
    SetDlgItemText(dialog, IDC_ARCHIVE, cmdBox.pathBuffer);
}

// Makes the Target Directory current. Drive letters exist only on DOS-like
// systems; elsewhere the directory change is the whole step, with the text
// as typed, since upper-casing a POSIX path would name another directory.
bool SetTargetDirectory(const std::string& typed) {
    cmdBox.pathBuffer = typed;
    UpperCase(cmdBox.pathBuffer);
#ifdef _WIN32
    if (cmdBox.pathBuffer.size() >= 2 && cmdBox.pathBuffer[1] == ':') _chdrive(cmdBox.pathBuffer[0] - 0x40);
    std::string directory = cmdBox.pathBuffer;
#else
    std::string directory = typed;
#endif
    directory = HostSeparators(directory);
    return chdir(directory.c_str()) == 0;
}

void CommandOk(QDialog* dialog) {
    const CommandChoices& c = cmdBox.choices;
    std::string& s = cmdBox.commandString;
    s.clear();
    if (c.commandCurrentDir) s += 'E';
    if (c.commandWithPath) s += 'X';
    if (c.commandTest) s += 'T';
    if (c.commandVerbose) s += 'V';
    if (c.commandContents) s += 'L';
    if (!s.empty()) s += ' ';
    s += GetDlgItemText(dialog, IDC_ARCHIVE, 59);
    s += ' ';
    std::string files = GetDlgItemText(dialog, IDC_FILES, 119);
    for (char& ch : files)
        if (IsControlByte(ch)) ch = ' ';
    s += files;

    if (!SetTargetDirectory(GetDlgItemText(dialog, IDC_TARGETDIR, 59))) {
        if (!ShowMessageBox(QStringLiteral("Could not set Target Directory!"), kWarnCaption, BoxWarnOkCancel)) {
            cmdBox.endCode = 113;
            EndDialog(dialog, 0);
            return;
        }
    }
    EndDialog(dialog, 0);
}

// The archive is named by its full path and its folder is the target: OK
// changes to the target before the archive is opened, so a relative name
// would be looked for in the wrong place.
void PresetOpenedArchive(QDialog* dialog) {
    QFileInfo archive(QFile::decodeName(cmdBox.openArchive.c_str()));
    SetDlgItemText(dialog, IDC_ARCHIVE, archive.absoluteFilePath().toStdString());
    SetDlgItemText(dialog, IDC_TARGETDIR, archive.absolutePath().toStdString());
}

void CommandCancel(QDialog* dialog) {
    EndDialog(dialog, 0);
    SetExitBehaviour(ExitBehaviour::Close);
    cmdBox.endCode = 99;
}

}  // namespace

void ToggleCommandChoice(QDialog* dialog, int control, int& flag) {
    if (flag) {
        flag = 0;
        CheckDlgButton(dialog, control, false);
        return;
    }
    CommandChoices& c = cmdBox.choices;
    c.commandWithPath = c.commandCurrentDir = c.commandTest = c.commandContents = c.commandVerbose = 0;
    flag = 1;
    CheckDlgButton(dialog, control, true);
}

void ToggleOverwriteChoice(QDialog* dialog, int control, int& flag) {
    if (flag) {
        flag = 0;
        CheckDlgButton(dialog, control, false);
        return;
    }
    OverwriteFlags& o = cmdBox.overwriteFlags;
    o.overwriteExisting = o.preserveExisting = o.updateExisting = o.renameExisting = 0;
    flag = 1;
    CheckDlgButton(dialog, control, true);
}

int CMDDLGPROC(QDialog* dialog, DialogMessage message, int id) {
    switch (message) {
        case DialogMessage::InitDialog: {
            CheckDlgButton(dialog, IDC_RENAME, true);
            CheckDlgButton(dialog, IDC_CURRENTDIR, true);
            char directory[60];
            cmdBox.pathBuffer = getcwd(directory, sizeof directory) ? directory : "";
            SetDlgItemText(dialog, IDC_TARGETDIR, cmdBox.pathBuffer);
            if (!cmdBox.openArchive.empty()) PresetOpenedArchive(dialog);
            return 1;
        }
        case DialogMessage::Close: CommandCancel(dialog); return 1;
        case DialogMessage::Command: break;
    }
    if (int* flag = CommandFlag(id)) {
        ToggleCommandChoice(dialog, id, *flag);
        return 1;
    }
    if (int* flag = OverwriteFlag(id)) {
        ToggleOverwriteChoice(dialog, id, *flag);
        return 1;
    }
    switch (id) {
        case IDC_BROWSE: Browse(dialog); return 1;
        case IDOK: CommandOk(dialog); return 1;
        case IDCANCEL: CommandCancel(dialog); return 1;
    }
    return 0;
}

QDialog* CreateCmdBox(QWidget* owner) { return CreateDialogFromTemplate(owner, CmdBoxTemplate()); }

void ShowCmdBox() {
    QDialog* dialog = CreateCmdBox(shell.frameWindow);
    dialog->exec();
    delete dialog;
}

// Cuts `commandString` into arguments in place. A double quote opens a quoted
// argument only at an argument's start; an unclosed one makes the rest of
// the text the last argument. Every argument is kept.
int SplitCommandString() {
    std::string& s = cmdBox.commandString;
    cmdBox.dialogArgs.resize(1);
    char* p = s.data();
    std::size_t last = 0;
    for (std::size_t index = 1;; ++index) {
        bool stop = false;
        if (*p == '"') {
            cmdBox.dialogArgs.push_back(p + 1);
            char* close = std::strchr(p + 1, '"');
            if (!close) stop = true;
            else {
                *close = '\0';
                p = close + 1;
            }
        } else {
            cmdBox.dialogArgs.push_back(p);
            while (*p && *p != ' ' && !IsControlByte(*p)) ++p;
            if (!*p) stop = true;
            else *p++ = '\0';
        }
        last = index;
        if (stop) break;
        while (*p == ' ') ++p;
        if (!*p) break;
    }
    return int(last) + (cmdBox.dialogArgs[1][0] != '\0' ? 1 : 0);
}
