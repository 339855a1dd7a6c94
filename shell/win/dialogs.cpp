// SPDX-License-Identifier: MIT
// What the two dialogs share: control access by id, the field reads with their
// byte limits, dialog units, and the dialog window that routes Esc, the close
// request and every button click to its dialog procedure.
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

#include "devexwin.h"
#include "dialogs.h"
#include "base/text.h"

ShellDialog::ShellDialog(QWidget* owner, DialogProc procedure) : QDialog(owner), proc(procedure) {}

// Esc is the Cancel button's command; a close request is a message of its own.
void ShellDialog::reject() { proc(this, DialogMessage::Command, IDCANCEL); }

void ShellDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    proc(this, DialogMessage::Close, 0);
}

// The first tab-stop control has the focus when the dialog opens.
void ShellDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (firstTabStop) firstTabStop->setFocus(Qt::OtherFocusReason);
}

// Typed letters a-z arrive as A-Z; text set by the program stays as it is.
bool UpperCaseTyping::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    QString text = key->text();
    bool lower = false;
    for (QChar& c : text)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) {
            c = QChar(c.unicode() - 'a' + 'A');
            lower = true;
        }
    if (!lower) return false;
    QKeyEvent upper(key->type(), key->key(), key->modifiers(), text, key->isAutoRepeat(), key->count());
    QCoreApplication::sendEvent(watched, &upper);
    return true;
}

// A multi-line field in a dialog: Enter presses the default button, Ctrl+Enter
// starts a new line.
bool DialogEnterKey::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    auto* edit = qobject_cast<QPlainTextEdit*>(watched);
    if (!edit) return false;
    if (key->modifiers() & Qt::ControlModifier) {
        edit->textCursor().insertText(QStringLiteral("\n"));
        return true;
    }
    for (QPushButton* button : edit->window()->findChildren<QPushButton*>())
        if (button->isDefault()) {
            button->click();
            return true;
        }
    return false;
}

QWidget* DlgItem(QDialog* dialog, int id) { return dialog->findChild<QWidget*>(QString::number(id)); }

void CheckDlgButton(QDialog* dialog, int id, bool checked) {
    auto* button = qobject_cast<QAbstractButton*>(DlgItem(dialog, id));
    if (!button) return;
    button->setChecked(checked);
    if (qobject_cast<QRadioButton*>(button)) UpdateRadioTabStops(dialog);
}

QString WithoutMnemonic(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown;
}

namespace {

// The radio buttons of `group`, in template order.
QList<QRadioButton*> RadioGroup(QWidget* dialog, int group) {
    QList<QRadioButton*> buttons;
    for (QRadioButton* radio : dialog->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
        if (radio->property("radioGroup").toInt() == group) buttons << radio;
    return buttons;
}

}  // namespace

void UpdateRadioTabStops(QDialog* dialog) {
    QList<int> groups;
    for (QRadioButton* radio : dialog->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
        if (!groups.contains(radio->property("radioGroup").toInt())) groups << radio->property("radioGroup").toInt();
    for (int group : groups) {
        QList<QRadioButton*> buttons = RadioGroup(dialog, group);
        QRadioButton* stop = buttons.first();
        for (QRadioButton* radio : buttons)
            if (radio->isChecked()) stop = radio;
        for (QRadioButton* radio : buttons) radio->setFocusPolicy(radio == stop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

bool RadioKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    int step = 0;
    if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Right) step = 1;
    if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Left) step = -1;
    if (step == 0 || (key->modifiers() & ~Qt::KeypadModifier)) return false;
    auto* radio = static_cast<QRadioButton*>(watched);
    QList<QRadioButton*> buttons = RadioGroup(radio->parentWidget(), radio->property("radioGroup").toInt());
    qsizetype at = buttons.indexOf(radio);
    if (at < 0) return false;
    QRadioButton* next = buttons[(at + step + buttons.size()) % buttons.size()];
    next->setFocus(Qt::TabFocusReason);
    if (!next->isChecked()) next->click();
    return true;
}

bool IsDlgButtonChecked(QDialog* dialog, int id) {
    auto* button = qobject_cast<QAbstractButton*>(DlgItem(dialog, id));
    return button && button->isChecked();
}

// At most `limit` bytes of UTF-8, never ending inside a character.
std::string CutUtf8(const std::string& text, std::size_t limit) { return text.substr(0, Utf8CutLength(text, limit)); }

// The field's text as the program reads it: a multi-line field's line breaks
// are CR LF, and at most `limit` bytes arrive.
std::string GetDlgItemText(QDialog* dialog, int id, std::size_t limit) {
    QWidget* item = DlgItem(dialog, id);
    QString text;
    if (auto* line = qobject_cast<QLineEdit*>(item))
        text = line->text();
    else if (auto* multi = qobject_cast<QPlainTextEdit*>(item))
        text = multi->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return CutUtf8(text.toUtf8().toStdString(), limit);
}

void SetDlgItemText(QDialog* dialog, int id, const std::string& text) {
    QWidget* item = DlgItem(dialog, id);
    QString value = QString::fromUtf8(text.data(), qsizetype(text.size()));
    if (auto* line = qobject_cast<QLineEdit*>(item)) {
        line->setText(value);
        line->setCursorPosition(0);
    } else if (auto* multi = qobject_cast<QPlainTextEdit*>(item)) {
        multi->setPlainText(value);
    }
}

void EndDialog(QDialog* dialog, int result) { dialog->done(result); }

// The dialog font: the default sans-serif face at 8 points, or at the size
// of the system's font when that is larger, so that a user's larger fonts
// reach the dialogs too (the dialog units grow with it).
QFont DialogFont() {
    QFont font(QStringLiteral("Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    const qreal system = QApplication::font().pointSizeF();
    if (system > 8) font.setPointSizeF(system);
    return font;
}

// A horizontal dialog unit is a quarter of the font's average character
// width, a vertical one an eighth of its height.
int DialogUnitsX(int x) { return x * QFontMetrics(DialogFont()).averageCharWidth() / 4; }
int DialogUnitsY(int y) { return y * QFontMetrics(DialogFont()).height() / 8; }

// A template rectangle of `dialog` in pixels: dialog units, then the
// dialog's fit scale.
QRect TemplateRect(const QDialog* dialog, int x, int y, int w, int h) {
    const double sx = dialog->property("fitScaleX").toDouble(), sy = dialog->property("fitScaleY").toDouble();
    auto px = [](int units, double scale, int (*toPixels)(int)) { return int(toPixels(units) * scale + 0.5); };
    int left = px(x, sx, DialogUnitsX), top = px(y, sy, DialogUnitsY);
    return QRect(left, top, px(x + w, sx, DialogUnitsX) - left, px(y + h, sy, DialogUnitsY) - top);
}

namespace {

// The size a control needs so that its text fits inside its frame with room
// to spare, in the font in use; an empty size for controls without text.
QSize SizeForText(QWidget* widget, const ControlTemplate& c) {
    const QFontMetrics metrics(widget->font());
    const QString text = WithoutMnemonic(QString::fromLatin1(c.text ? c.text : ""));
    if (text.isEmpty()) return {};
    const int advance = metrics.horizontalAdvance(text);
    const int room = metrics.averageCharWidth();  // half a character each side
    const QSize now = widget->size();
    switch (c.kind) {
        case ControlKind::DefPushButton:
        case ControlKind::PushButton: {
            auto* button = static_cast<QPushButton*>(widget);
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = text;
            if (button->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
            QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            return {advance + room + (now.width() - contents.width()), metrics.height() + (now.height() - contents.height())};
        }
        case ControlKind::AutoRadio: {
            QStyleOptionButton option;
            option.initFrom(widget);
            option.text = text;
            QRect contents = widget->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, widget);
            return {advance + room / 2 + (now.width() - contents.width()), metrics.height()};
        }
        case ControlKind::Static: return {advance, metrics.height()};
        case ControlKind::CentredStatic: return {0, static_cast<QLabel*>(widget)->heightForWidth(now.width())};
        case ControlKind::GroupBox: return {advance + 4 * room, 0};
        default: return {};
    }
}

// The dialog keeps its layout and grows as a whole, across and down, until
// every control's text fits: at 100 % to 200 % and with larger fonts the
// template's sizes alone would cut texts ("current dir") or let them touch
// their frames ("Overwrite"). A wrapped text that grows taller needs the
// width first, so the widths are settled before the heights.
void FitTexts(ShellDialog* dialog, const DialogTemplate& form, const std::vector<QWidget*>& widgets) {
    auto place = [&] {
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            const ControlTemplate& c = form.controls[i];
            widgets[i]->setGeometry(TemplateRect(dialog, c.x, c.y, c.w, c.h));
        }
    };
    for (bool across : {true, false}) {
        const char* axis = across ? "fitScaleX" : "fitScaleY";
        place();
        double grow = 1.0;
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            QSize need = SizeForText(widgets[i], form.controls[i]);
            QSize have = widgets[i]->size();
            grow = std::max(grow, across ? double(need.width()) / have.width() : double(need.height()) / have.height());
        }
        dialog->setProperty(axis, dialog->property(axis).toDouble() * grow);
    }
    place();
}

}  // namespace

// Builds a dialog from its template: controls in template order, which is
// also the tab order of those that are tab stops.
ShellDialog* CreateDialogFromTemplate(QWidget* owner, const DialogTemplate& form) {
    auto* dialog = new ShellDialog(owner, form.proc);
    dialog->setObjectName(QString::fromLatin1(form.resourceName));
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (form.minimiseBox) flags |= Qt::WindowMinimizeButtonHint;
    dialog->setWindowFlags(flags);
    dialog->setWindowTitle(QString::fromLatin1(form.caption));
    dialog->setFont(DialogFont());
    dialog->setProperty("fitScaleX", 1.0);
    dialog->setProperty("fitScaleY", 1.0);

    QWidget* previousTabStop = nullptr;
    std::vector<QWidget*> widgets;
    for (const ControlTemplate& c : form.controls) {
        QWidget* widget = CreateControl(dialog, c);
        widgets.push_back(widget);
        if (c.id) widget->setObjectName(QString::number(c.id));
        if (c.tabStop) {
            widget->setFocusPolicy(Qt::StrongFocus);
            if (form.tabOrder.empty()) {
                if (previousTabStop)
                    QWidget::setTabOrder(previousTabStop, widget);
                else
                    dialog->firstTabStop = widget;
            }
            previousTabStop = widget;
        }
    }
    // Tab as the controls are laid out: every control of the order in the
    // focus chain, the radio buttons that are no stop skipped by Tab.
    previousTabStop = nullptr;
    for (int id : form.tabOrder) {
        QWidget* widget = DlgItem(dialog, id);
        if (!widget) continue;
        if (previousTabStop)
            QWidget::setTabOrder(previousTabStop, widget);
        else
            dialog->firstTabStop = widget;
        previousTabStop = widget;
    }
    if (form.firstFocus) dialog->firstTabStop = DlgItem(dialog, form.firstFocus);
    for (std::size_t i = 0; i < widgets.size(); ++i)
        if (auto* label = qobject_cast<QLabel*>(widgets[i]); label && form.controls[i].buddy)
            label->setBuddy(DlgItem(dialog, form.controls[i].buddy));
    FitTexts(dialog, form, widgets);
    dialog->setFixedSize(TemplateRect(dialog, 0, 0, form.w, form.h).size());
    // Placed relative to the owner's client area.
    if (auto* frame = qobject_cast<QMainWindow*>(owner); frame && frame->centralWidget())
        dialog->move(frame->centralWidget()->mapToGlobal(QPoint(DialogUnitsX(form.x), DialogUnitsY(form.y))));
    form.proc(dialog, DialogMessage::InitDialog, 0);
    UpdateRadioTabStops(dialog);
    return dialog;
}

// An automatic radio button checks itself and unchecks the rest of its group
// before the dialog procedure hears of the click.
static void AutomaticRadioClick(ShellDialog* dialog, int id, int group) {
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        if (button->property("radioGroup").toInt() == group) button->setChecked(button->objectName().toInt() == id);
    UpdateRadioTabStops(dialog);
}

QWidget* CreateControl(ShellDialog* dialog, const ControlTemplate& c) {
    QString text = QString::fromLatin1(c.text ? c.text : "");
    QWidget* widget = nullptr;
    switch (c.kind) {
        case ControlKind::DefPushButton:
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, dialog);
            button->setDefault(c.kind == ControlKind::DefPushButton);
            int id = c.id;
            QObject::connect(button, &QPushButton::clicked, dialog,
                             [dialog, id] { dialog->proc(dialog, DialogMessage::Command, id); });
            widget = button;
            break;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(dialog);
            if (c.upperCase && !kCaseSensitiveNames) edit->installEventFilter(new UpperCaseTyping(edit));
            widget = edit;
            break;
        }
        case ControlKind::MultiLineEdit: {
            auto* edit = new QPlainTextEdit(dialog);
            edit->setTabChangesFocus(true);
            edit->setLineWrapMode(QPlainTextEdit::NoWrap);
            edit->installEventFilter(new DialogEnterKey(edit));
            if (c.upperCase && !kCaseSensitiveNames) edit->installEventFilter(new UpperCaseTyping(edit));
            widget = edit;
            break;
        }
        case ControlKind::Static:
        case ControlKind::CentredStatic: {
            auto* label = new QLabel(text, dialog);
            if (c.kind == ControlKind::CentredStatic) {
                label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
                label->setWordWrap(true);
            }
            widget = label;
            break;
        }
        case ControlKind::GroupBox: widget = new QGroupBox(text, dialog); break;
        case ControlKind::AutoRadio: {
            auto* radio = new QRadioButton(text, dialog);
            // The group's exclusiveness is ours: a second click must be able to
            // leave no button checked.
            radio->setAutoExclusive(false);
            radio->setProperty("radioGroup", c.radioGroup);
            radio->setFocusPolicy(Qt::ClickFocus);
            radio->installEventFilter(new RadioKeys(radio));
            // A small indicator, as the 8-point dialog had, leaves the label
            // its room inside the template's width.
            radio->setStyleSheet(QStringLiteral("QRadioButton { spacing: 2px; } "
                                                "QRadioButton::indicator { width: 10px; height: 10px; }"));
            int id = c.id, group = c.radioGroup;
            QObject::connect(radio, &QRadioButton::clicked, dialog, [dialog, id, group] {
                AutomaticRadioClick(dialog, id, group);
                dialog->proc(dialog, DialogMessage::Command, id);
            });
            widget = radio;
            break;
        }
    }
    return widget;
}
