// SPDX-License-Identifier: MIT
// CmdBox "Select Options": archive, masks, target directory, one command and
// one way of treating existing files; and the command-string splitter.
#include <QAbstractItemView>
#include <QCompleter>
#include <QDialog>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QStandardItemModel>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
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
            {K::PushButton, IDC_BROWSE, "&Browse", 79, 1, 28, 10, true, false, 0},
            {K::Edit, IDC_ARCHIVE, "", 4, 12, 104, 11, true, true, 0},
            {K::Static, 0, "&Archive", 4, 4, 75, 8, false, false, 0, IDC_ARCHIVE},
            {K::Static, 0, "&Files (default ALL)", 4, 52, 72, 9, false, false, 0, IDC_FILES},
            {K::MultiLineEdit, IDC_FILES, "", 4, 64, 102, 45, true, true, 0},
            {K::GroupBox, IDC_OPTIONS, "Options", 112, 0, 52, 72, false, false, 0},
            {K::AutoRadio, IDC_WITHPATH, "with &path", 116, 12, 44, 9, false, false, 1},
            {K::AutoRadio, IDC_CURRENTDIR, "&current dir", 116, 24, 44, 10, false, false, 1},
            {K::AutoRadio, IDC_TEST, "&test", 116, 36, 47, 11, false, false, 1},
            {K::AutoRadio, IDC_CONTENTS, "co&ntents", 116, 48, 46, 10, false, false, 1},
            {K::AutoRadio, IDC_VERBOSE, "&verbose", 116, 60, 40, 8, false, false, 1},
            {K::GroupBox, IDC_FLAGS, "Flags", 168, 0, 52, 72, false, false, 0},
            {K::AutoRadio, IDC_OVERWRITE, "&overwrite", 172, 12, 47, 10, false, false, 2},
            {K::AutoRadio, IDC_PRESERVE, "p&reserve", 172, 28, 46, 10, false, false, 2},
            {K::AutoRadio, IDC_UPDATE, "&update", 172, 44, 45, 10, false, false, 2},
            {K::AutoRadio, IDC_RENAME, "r&ename", 172, 60, 44, 10, false, false, 2},
            {K::Static, 0, "Target &Directory", 4, 28, 71, 8, false, false, 0, IDC_TARGETDIR},
            {K::Edit, IDC_TARGETDIR, "", 4, 36, 104, 12, true, true, 0},
        },
        // As laid out: the left column from the top, the two groups, the
        // buttons from left to right.
        {IDC_ARCHIVE, IDC_BROWSE, IDC_TARGETDIR, IDC_FILES, IDC_WITHPATH, IDC_CURRENTDIR, IDC_TEST, IDC_CONTENTS,
         IDC_VERBOSE, IDC_OVERWRITE, IDC_PRESERVE, IDC_UPDATE, IDC_RENAME, IDCANCEL, IDOK},
        IDC_ARCHIVE};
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

std::string LocalBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString FromLocalBytes(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

QLineEdit* Field(QDialog* dialog, int id) { return static_cast<QLineEdit*>(DlgItem(dialog, id)); }

// The Archive field's path: the program's own while its text is left as the
// program put it, else the text as typed.
std::string ArchiveFieldPath(QDialog* dialog) {
    std::string text = GetDlgItemText(dialog, IDC_ARCHIVE, std::string::npos);
    return !cmdBox.archiveShown.empty() && text == cmdBox.archiveShown ? cmdBox.archiveReal : text;
}

void Browse(QDialog* dialog) {
    cmdBox.pathBuffer = ArchiveFieldPath(dialog);
    QFileDialog open(shell.frameWindow, QStringLiteral("DEVEXWIN 0.2 Beta - Select an Archive"));
    open.setOption(QFileDialog::DontUseNativeDialog);
    open.setAcceptMode(QFileDialog::AcceptOpen);
    open.setFileMode(QFileDialog::AnyFile);
    open.setNameFilters({QStringLiteral("VEX archives (*.vex)"), QStringLiteral("All files (*.*)")});
    open.selectNameFilter(QStringLiteral("VEX archives (*.vex)"));
    if (!cmdBox.pathBuffer.empty()) open.selectFile(FromLocalBytes(cmdBox.pathBuffer));
    if (open.exec() == QDialog::Accepted && !open.selectedFiles().isEmpty())
        SetArchiveField(dialog, LocalBytes(open.selectedFiles().first()));
    // Back to the field: Enter then means OK, not Browse again.
    DlgItem(dialog, IDC_ARCHIVE)->setFocus(Qt::OtherFocusReason);
}

// Every missing level of `directory`; 0, or the system's reason.
int MakeDirectories(const std::string& directory) {
    std::error_code failure;
    std::filesystem::create_directories(std::filesystem::path(directory), failure);
    return failure ? failure.value() : 0;
}

// The target could not be set: the box names it and the reason. OK goes back
// to the dialog (the field keeps its text), Cancel ends the run with 113.
bool TargetFailure(QDialog* dialog, const std::string& reason) {
    QString text = QString::fromLatin1(kTargetFailure) + QStringLiteral("\n\n") + QString::fromUtf8(reason.c_str());
    if (!ShowMessageBox(text, kWarnCaption, BoxWarnOkCancel)) {
        cmdBox.endCode = 113;
        EndDialog(dialog, 0);
        return false;
    }
    DlgItem(dialog, IDC_TARGETDIR)->setFocus(Qt::OtherFocusReason);
    return false;
}

// Makes the Target Directory current: made first, after a question, when it
// does not exist. Drive letters exist only on DOS-like systems; elsewhere the
// directory change is the whole step, with the text as typed, since
// upper-casing a POSIX path would name another directory. False: the dialog
// stays (or the run ends, with endCode set).
bool SetTargetDirectory(QDialog* dialog) {
    const std::string typed = GetDlgItemText(dialog, IDC_TARGETDIR, std::string::npos);
    cmdBox.pathBuffer = typed;
    UpperCase(cmdBox.pathBuffer);
#ifdef _WIN32
    if (cmdBox.pathBuffer.size() >= 2 && cmdBox.pathBuffer[1] == ':') _chdrive(cmdBox.pathBuffer[0] - 0x40);
    std::string directory = cmdBox.pathBuffer;
#else
    std::string directory = typed;
#endif
    directory = HostSeparators(directory);
    const std::string shown = DisplayPath(typed);
    struct stat status {};
    if (!directory.empty() && ::stat(directory.c_str(), &status) != 0 && errno == ENOENT) {
        QString question = QStringLiteral("The Target Directory\n%1\ndoes not exist. Do you wish to create it?")
                               .arg(QString::fromUtf8(shown.c_str()));
        if (!ShowMessageBox(question, kAskCaption, BoxAskYesNo)) {
            DlgItem(dialog, IDC_TARGETDIR)->setFocus(Qt::OtherFocusReason);
            return false;
        }
        if (int failure = MakeDirectories(directory)) return TargetFailure(dialog, ReasonLine("create", shown, failure));
    }
    if (::chdir(directory.c_str()) != 0) return TargetFailure(dialog, ReasonLine("open", shown, errno));
    std::error_code failure;
    cmdBox.targetDirectory = std::filesystem::current_path(failure).string();
    return true;
}

// What the run is remembered by: its archive (when it names one file) and
// its target directory.
void RememberRun(QDialog* dialog) {
    Remember(kRecentTargets, FromLocalBytes(cmdBox.targetDirectory));
    std::string archive = ArchiveFieldPath(dialog);
    if (cmdBox.exactStart == std::string::npos) {
        // Typed: one quoted path, or one without spaces; masks are not kept.
        if (archive.size() > 2 && archive.front() == '"' && archive.back() == '"' &&
            archive.find('"', 1) == archive.size() - 1)
            archive = archive.substr(1, archive.size() - 2);
        else if (archive.find_first_of(" \"") != std::string::npos)
            return;
    }
    std::error_code failure;
    std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(archive), failure).lexically_normal();
    if (!failure && std::filesystem::is_regular_file(path, failure)) Remember(kRecentArchives, FromLocalBytes(path.string()));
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
    // The fields are read whole. The Archive text the program put there
    // stands for its path exactly, whatever the splitting rule would make of it.
    std::string archive = GetDlgItemText(dialog, IDC_ARCHIVE, std::string::npos);
    cmdBox.exactStart = !cmdBox.archiveShown.empty() && archive == cmdBox.archiveShown ? s.size() : std::string::npos;
    s += archive;
    s += ' ';
    std::string files = GetDlgItemText(dialog, IDC_FILES, std::string::npos);
    for (char& ch : files)
        if (IsControlByte(ch)) ch = ' ';
    s += files;

    if (!SetTargetDirectory(dialog)) return;
    RememberRun(dialog);
    EndDialog(dialog, 0);
}

// The archive is named by its full path and its folder is the target: OK
// changes to the target before the archive is opened, so a relative name
// would be looked for in the wrong place. Bytes stay bytes: a name that is
// not UTF-8 still names its file.
void PresetOpenedArchive(QDialog* dialog) {
    std::error_code failure;
    std::filesystem::path archive =
        std::filesystem::absolute(std::filesystem::path(cmdBox.openArchive), failure).lexically_normal();
    SetArchiveField(dialog, archive.string());
    SetDlgItemText(dialog, IDC_TARGETDIR, archive.parent_path().string());
}

// The remembered archives and target folders, offered in a list under their
// fields (Down opens it, typing narrows it).
class OfferRemembered : public QObject {
public:
    OfferRemembered(QLineEdit* field, QCompleter* completer) : QObject(field), completer_(completer) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Down || completer_->popup()->isVisible() || completer_->model()->rowCount() == 0)
            return false;
        completer_->setCompletionPrefix(QString());
        completer_->complete();
        return true;
    }

private:
    QCompleter* completer_;
};

void OfferList(QDialog* dialog, int id, const QStringList& paths, bool archives) {
    auto* model = new QStandardItemModel(dialog);
    for (const QString& path : paths) {
        std::string bytes = LocalBytes(path);
        auto* item = new QStandardItem(QString::fromUtf8((archives ? QuotedForField(bytes) : bytes).c_str()));
        item->setData(path, Qt::UserRole);
        model->appendRow(item);
    }
    QLineEdit* field = Field(dialog, id);
    auto* completer = new QCompleter(model, field);
    completer->setObjectName(QStringLiteral("remembered"));
    completer->setCaseSensitivity(Qt::CaseSensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    field->setCompleter(completer);
    field->installEventFilter(new OfferRemembered(field, completer));
    if (archives)
        QObject::connect(completer, qOverload<const QModelIndex&>(&QCompleter::activated), dialog,
                         [dialog](const QModelIndex& index) {
                             SetArchiveField(dialog, LocalBytes(index.data(Qt::UserRole).toString()));
                         });
}

// An archive dropped on the dialog or its Archive field goes into the field.
class ArchiveDrops : public QObject {
public:
    ArchiveDrops(QDialog* dialog) : QObject(dialog), dialog_(dialog) {}
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (LocalFile(drag->mimeData()).isEmpty()) return false;
                drag->acceptProposedAction();
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                const QString file = LocalFile(drop->mimeData());
                if (file.isEmpty()) return false;
                SetArchiveField(dialog_, LocalBytes(file));
                drop->acceptProposedAction();
                return true;
            }
            default: return false;
        }
    }

private:
    static QString LocalFile(const QMimeData* data) {
        if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().first().isLocalFile()) return {};
        return data->urls().first().toLocalFile();
    }
    QDialog* dialog_;
};

void AcceptArchiveDrops(QDialog* dialog) {
    auto* drops = new ArchiveDrops(dialog);
    dialog->setAcceptDrops(true);
    dialog->installEventFilter(drops);
    DlgItem(dialog, IDC_ARCHIVE)->installEventFilter(drops);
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
            // The flags as devex's options before the command set them;
            // without one, rename (the question).
            const OverwriteFlags& o = cmdBox.overwriteFlags;
            CheckDlgButton(dialog, o.overwriteExisting ? IDC_OVERWRITE
                                   : o.preserveExisting ? IDC_PRESERVE
                                   : o.updateExisting   ? IDC_UPDATE
                                                        : IDC_RENAME,
                           o.overwriteExisting || o.preserveExisting || o.updateExisting || o.renameExisting);
            CheckDlgButton(dialog, IDC_CURRENTDIR, true);
            std::error_code failure;
            cmdBox.pathBuffer = std::filesystem::current_path(failure).string();
            SetDlgItemText(dialog, IDC_TARGETDIR, cmdBox.pathBuffer);
            if (!cmdBox.openArchive.empty()) PresetOpenedArchive(dialog);
            OfferList(dialog, IDC_ARCHIVE, RememberedList(kRecentArchives), true);
            OfferList(dialog, IDC_TARGETDIR, RememberedList(kRecentTargets), false);
            AcceptArchiveDrops(dialog);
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

std::string QuotedForField(const std::string& path) {
    bool plain = !path.empty() && path[0] != '"';
    for (char c : path)
        if (c == ' ' || IsControlByte(c)) plain = false;
    return plain ? path : '"' + path + '"';
}

void SetArchiveField(QDialog* dialog, const std::string& path) {
    cmdBox.archiveReal = path;
    cmdBox.archiveShown = QuotedForField(path);
    SetDlgItemText(dialog, IDC_ARCHIVE, cmdBox.archiveShown);
}

// Cuts `commandString` into arguments in place. A double quote opens a quoted
// argument only at an argument's start; an unclosed one makes the rest of
// the text the last argument. Every argument is kept.
int SplitCommandString() {
    std::string& s = cmdBox.commandString;
    cmdBox.dialogArgs.resize(1);
    char* p = s.data();
    std::size_t last = 0;
    const char* exact = cmdBox.exactStart == std::string::npos ? nullptr : s.data() + cmdBox.exactStart;
    for (std::size_t index = 1;; ++index) {
        bool stop = false;
        if (p == exact) {
            // The Archive text the program put in the field: its path, as it is.
            cmdBox.dialogArgs.push_back(cmdBox.archiveReal.c_str());
            p += cmdBox.archiveShown.size();
            if (!*p) stop = true;
            else *p++ = '\0';
        } else if (*p == '"') {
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
