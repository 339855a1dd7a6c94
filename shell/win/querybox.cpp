// QueryBox "File Conflict": rename, overwrite, skip, update or cancel for one
// existing target. The core acts on the answer; the dialog only collects it.
#include <QDialog>

#include "devexwin.h"
#include "dialogs.h"

QueryDialogState queryBox;

namespace {

using K = ControlKind;

const DialogTemplate& QueryBoxTemplate() {
    static const DialogTemplate form{
        "QueryBox",
        "File Conflict",
        0, 0, 219, 62,
        false,
        QUERYDLGPROC,
        {
            {K::DefPushButton, IDC_QOVERWRITE, "Overwrite", 44, 44, 36, 12, true, false, 0},
            {K::PushButton, IDCANCEL, "Cancel", 176, 44, 42, 12, true, false, 0},
            {K::PushButton, IDC_QRENAME, "Rename", 0, 44, 36, 12, true, false, 0},
            {K::Edit, IDC_QNAME, "", 4, 24, 212, 12, true, true, 0},
            {K::CentredStatic, 0,
             "File already exists. Do you wish to rename it, overwrite it, skip it, update it or cancel the run?", 8,
             4, 204, 17, false, false, 0},
            {K::PushButton, IDC_QSKIP, "Skip", 88, 44, 36, 12, true, false, 0},
            {K::PushButton, IDC_QUPDATE, "Update", 132, 44, 35, 12, true, false, 0},
        }};
    return form;
}

void Answer(QDialog* dialog, ConflictAnswer answer) {
    queryBox.reply.answer = answer;
    EndDialog(dialog, 0);
}

}  // namespace

int QUERYDLGPROC(QDialog* dialog, DialogMessage message, int id) {
    switch (message) {
        case DialogMessage::InitDialog: SetDlgItemText(dialog, IDC_QNAME, queryBox.question.shown); return 1;
        case DialogMessage::Close: Answer(dialog, ConflictAnswer::Cancel); return 1;
        case DialogMessage::Command: break;
    }
    switch (id) {
        case IDC_QRENAME:
            // The text left as shown means the existing file under its real
            // name, however long; anything else is a new name of at most 59.
            if (GetDlgItemText(dialog, IDC_QNAME, std::string::npos) == queryBox.question.shown)
                queryBox.reply.newName = queryBox.question.target;
            else
                queryBox.reply.newName = GetDlgItemText(dialog, IDC_QNAME, 59);
            Answer(dialog, ConflictAnswer::Rename);
            return 1;
        case IDC_QOVERWRITE: Answer(dialog, ConflictAnswer::Overwrite); return 1;
        case IDC_QSKIP: Answer(dialog, ConflictAnswer::Skip); return 1;
        case IDC_QUPDATE: Answer(dialog, ConflictAnswer::Update); return 1;
        case IDCANCEL: Answer(dialog, ConflictAnswer::Cancel); return 1;
    }
    return 0;
}

QDialog* CreateQueryBox(QWidget* owner) { return CreateDialogFromTemplate(owner, QueryBoxTemplate()); }

// platform.askConflict: a fresh dialog for every existing target, shown on
// the GUI thread while the extraction waits.
ConflictReply AskConflict(const ConflictQuestion& question) {
    RunOnGui([&] {
        queryBox.question = question;
        queryBox.reply = ConflictReply{};
        QDialog* dialog = CreateQueryBox(shell.frameWindow);
        dialog->exec();
        delete dialog;
    });
    return queryBox.reply;
}
