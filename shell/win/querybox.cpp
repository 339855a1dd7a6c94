// SPDX-License-Identifier: MIT
// QueryBox "File Conflict": rename, overwrite, skip, update or cancel for one
// existing target. The core acts on the answer; the dialog only collects it.
#include <QDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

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
            {K::DefPushButton, IDC_QOVERWRITE, "&Overwrite", 44, 44, 36, 12, true, false, 0},
            {K::PushButton, IDCANCEL, "&Cancel", 176, 44, 42, 12, true, false, 0},
            {K::PushButton, IDC_QRENAME, "&Rename", 0, 44, 36, 12, true, false, 0},
            {K::Edit, IDC_QNAME, "", 4, 24, 212, 12, true, true, 0},
            {K::CentredStatic, 0,
             "File already exists. Do you wish to rename it, overwrite it, skip it, update it or cancel the run?", 8,
             4, 204, 17, false, false, 0},
            {K::PushButton, IDC_QSKIP, "&Skip", 88, 44, 36, 12, true, false, 0},
            {K::PushButton, IDC_QUPDATE, "&Update", 132, 44, 35, 12, true, false, 0},
        },
        // As laid out: the name, then the buttons from left to right.
        {IDC_QNAME, IDC_QRENAME, IDC_QOVERWRITE, IDC_QSKIP, IDC_QUPDATE, IDCANCEL},
        IDC_QNAME};
    return form;
}

void Answer(QDialog* dialog, ConflictAnswer answer) {
    queryBox.reply.answer = answer;
    EndDialog(dialog, 0);
}

// The name field: Enter there is Rename, and Rename is the default button
// while the field has the focus (Overwrite otherwise).
class NameFieldKeys : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* field = static_cast<QWidget*>(watched);
        auto* dialog = static_cast<QDialog*>(field->window());
        auto button = [dialog](int id) { return static_cast<QPushButton*>(DlgItem(dialog, id)); };
        switch (event->type()) {
            case QEvent::FocusIn: button(IDC_QRENAME)->setDefault(true); break;
            case QEvent::FocusOut:
                if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
                    button(IDC_QOVERWRITE)->setDefault(true);
                break;
            case QEvent::KeyPress: {
                auto* key = static_cast<QKeyEvent*>(event);
                if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                    !(key->modifiers() & ~Qt::KeypadModifier)) {
                    QUERYDLGPROC(dialog, DialogMessage::Command, IDC_QRENAME);
                    return true;
                }
                break;
            }
            default: break;
        }
        return false;
    }
};

// The field shows the whole path with its last name selected, so that a
// new name is typed over it.
void SelectLastName(QLineEdit* field) {
    const QString text = field->text();
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    field->setSelection(int(slash + 1), int(text.size() - slash - 1));
}

}  // namespace

int QUERYDLGPROC(QDialog* dialog, DialogMessage message, int id) {
    switch (message) {
        case DialogMessage::InitDialog: {
            SetDlgItemText(dialog, IDC_QNAME, queryBox.question.shown);
            auto* field = static_cast<QLineEdit*>(DlgItem(dialog, IDC_QNAME));
            SelectLastName(field);
            field->installEventFilter(new NameFieldKeys(field));
            return 1;
        }
        case DialogMessage::Close: Answer(dialog, ConflictAnswer::Cancel); return 1;
        case DialogMessage::Command: break;
    }
    switch (id) {
        case IDC_QRENAME:
            // The text left as shown means the existing file under its real
            // name; anything else is a new name, of any length.
            queryBox.reply.newName = GetDlgItemText(dialog, IDC_QNAME, std::string::npos);
            if (queryBox.reply.newName == queryBox.question.shown) queryBox.reply.newName = queryBox.question.target;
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
    // The run ends at once: the console says why.
    if (queryBox.reply.answer == ConflictAnswer::Cancel)
        ConsolePrint(ConsolePlatform(), "\n Cancelled by the user at %s", question.shown.c_str());
    return queryBox.reply;
}
