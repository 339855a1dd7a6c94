// SPDX-License-Identifier: MIT
// Dialog templates and the few Qt classes the dialogs need.
#pragma once

#include <QDialog>
#include <QFont>
#include <QMainWindow>
#include <QObject>

#include <vector>

#include "devexwin.h"

enum class ControlKind { DefPushButton, PushButton, Edit, MultiLineEdit, Static, CentredStatic, GroupBox, AutoRadio };

struct ControlTemplate {
    ControlKind kind;
    int id;  // 0: none
    const char* text;
    int x, y, w, h;  // dialog units
    bool tabStop;
    bool upperCase;  // edit fields: typed letters become capitals where names ignore case
    int radioGroup;  // automatic radio buttons: which group they share
    int buddy = 0;   // static texts: the control their mnemonic gives the focus
};

struct DialogTemplate {
    const char* resourceName;
    const char* caption;
    int x, y, w, h;  // dialog units, relative to the owner's client area
    bool minimiseBox;
    DialogProc proc;
    std::vector<ControlTemplate> controls;
    // The order Tab follows, as the controls are laid out (radio buttons: a
    // group is one stop, at its checked button); empty: template order.
    std::vector<int> tabOrder = {};
    int firstFocus = 0;  // the control that has the focus when the dialog opens; 0: the first tab stop
};

// A dialog window: Esc and the close request go to the dialog procedure.
class ShellDialog : public QDialog {
public:
    ShellDialog(QWidget* owner, DialogProc procedure);
    void reject() override;
    DialogProc proc;
    QWidget* firstTabStop = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

// The fields hold file names and paths. Where the file system tells case
// apart, an upper-cased name names another file, so typed text stays as typed.
#ifdef _WIN32
inline constexpr bool kCaseSensitiveNames = false;
#else
inline constexpr bool kCaseSensitiveNames = true;
#endif

class UpperCaseTyping : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Arrow keys move within a radio group and select the button they reach, as
// Qt's exclusive groups do; Space toggles the button with the focus.
class RadioKeys : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The one tab stop of each radio group: its checked button, or its first.
void UpdateRadioTabStops(QDialog* dialog);
// A text as shown: the mnemonic markers taken out.
QString WithoutMnemonic(const QString& text);

class DialogEnterKey : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

QFont DialogFont();
QWidget* CreateControl(ShellDialog* dialog, const ControlTemplate& control);
ShellDialog* CreateDialogFromTemplate(QWidget* owner, const DialogTemplate& form);
