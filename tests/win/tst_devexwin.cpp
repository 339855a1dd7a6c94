// SPDX-License-Identifier: MIT
// devexwin in its window, offscreen: start-up and exit, both dialogs, the
// console input, and the window's output against devex's for the same runs.
#include <QApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QCompleter>
#include <QAbstractItemView>
#include <QMimeData>
#include <QProgressBar>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <iterator>
#include <functional>
#include <csignal>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "devexwin.h"
#include "dialogs.h"
#include "driver/driver.h"
#include "test_archives.h"

namespace {

const QString kData = QStringLiteral(DEVEXWIN_TEST_DATA);

// One modal window the run is expected to show, and what to do with it.
struct ModalStep {
    QString kind;  // "CmdBox", "QueryBox", or the text of a message box
    std::function<void(QWidget*)> act;
};

// The run's end as the host sees it, and every modal window it showed.
struct RunRecord {
    bool ended = false;
    int code = -1;
    std::deque<ModalStep> script;
    QStringList seen;
    bool ending = false;  // the test is over: every modal window is closed
};
RunRecord run;

QString ModalKind(QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) return box->text();
    if (qobject_cast<QFileDialog*>(modal)) return QStringLiteral("FileDialog");
    return modal->objectName();
}

// Answers the modal windows in script order as they appear; anything not in
// the script is recorded and left alone, so the run never ends and the test
// fails on its wait.
void PollModals() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    if (run.ending) {
        // As the user would close it; a message box without an escape button
        // ignores the close request, so it is rejected.
        modal->close();
        if (modal->isVisible())
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        return;
    }
    if (modal->property("answered").toBool()) return;
    QString kind = ModalKind(modal);
    modal->setProperty("answered", true);
    run.seen << kind;
    // A warning's text is its message, then (after an empty line) its reason.
    if (run.script.empty() || !(run.script.front().kind == kind || kind.startsWith(run.script.front().kind + QStringLiteral("\n\n"))))
        return;
    ModalStep step = run.script.front();
    run.script.pop_front();
    // Acting may open the next modal window inside this one; the poller must
    // be free to answer that too.
    QTimer::singleShot(0, modal, [step, modal] { step.act(modal); });
}

QAbstractButton* BoxButton(QWidget* modal, QMessageBox::StandardButton which) {
    return static_cast<QMessageBox*>(modal)->button(which);
}

std::function<void(QWidget*)> Press(QMessageBox::StandardButton which) {
    return [which](QWidget* modal) { BoxButton(modal, which)->click(); };
}

std::function<void(QWidget*)> Click(int id) {
    return [id](QWidget* modal) {
        QTest::mouseClick(DlgItem(static_cast<QDialog*>(modal), id), Qt::LeftButton);
    };
}

void SetField(QWidget* modal, int id, const QString& text) {
    QWidget* item = DlgItem(static_cast<QDialog*>(modal), id);
    if (auto* line = qobject_cast<QLineEdit*>(item)) line->setText(text);
    if (auto* multi = qobject_cast<QPlainTextEdit*>(item)) multi->setPlainText(text);
}

QString Text(QWidget* modal, int id) {
    return static_cast<QLineEdit*>(DlgItem(static_cast<QDialog*>(modal), id))->text();
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void CopyData(const QString& from, const QString& to) {
    QDir source(kData + QLatin1Char('/') + from);
    if (source.exists()) {
        for (const QString& name : source.entryList(QDir::Files)) QFile::copy(source.filePath(name), to + QLatin1Char('/') + name);
        return;
    }
    QFile::copy(kData + QLatin1Char('/') + from, to);
}

std::string Banner() { return kCreditBanner; }

// What a name field holds after `typed` was typed into it: letters become
// capitals only where file names ignore case.
QString AsTyped(const QString& typed) { return kCaseSensitiveNames ? typed : typed.toUpper(); }

// Acts on the command dialog once it is the modal window again (after the
// box shown over it has closed).
void AfterBox(const std::function<void(QDialog*)>& act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != QLatin1String("CmdBox") || !modal->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(static_cast<QDialog*>(modal));
    });
    timer->start();
}

}  // namespace

class DevexWinTest : public QObject {
    Q_OBJECT

    QTemporaryDir* work = nullptr;
    QString startDir;
    QTimer poller;
    QTemporaryDir settingsHome;

    QString instanceDirectory() const { return work->filePath(QStringLiteral("instances")); }

    // Another copy of the program, as far as the instance check sees it: a
    // child process that takes its lock with the program's own code. It runs
    // until it is killed (and then leaves its lock file behind, as a crash
    // does), or, with `stay` false, dies at once.
    pid_t startCopy(bool stay) {
        int ready[2];
        if (pipe(ready) != 0) return -1;
        pid_t child = fork();
        if (child == 0) {
            shell.instanceLock = nullptr;
            shell.options.instanceDirectory = instanceDirectory();
            AnotherInstanceRuns();
            if (!stay) _exit(0);
            char byte = 1;
            if (write(ready[1], &byte, 1) != 1) _exit(1);
            for (;;) pause();
        }
        close(ready[1]);
        char byte = 0;
        if (stay && read(ready[0], &byte, 1) != 1) child = -1;
        close(ready[0]);
        if (!stay) waitpid(child, nullptr, 0);
        return child;
    }

    static void endCopy(pid_t copy) {
        kill(copy, SIGKILL);
        waitpid(copy, nullptr, 0);
    }

    void start(const QStringList& arguments, std::deque<ModalStep> script) {
        ResetShellState();
        run = RunRecord{};
        run.script = std::move(script);
        ShellOptions options;
        options.arguments.emplace_back("devexwin");
        for (const QString& a : arguments) options.arguments.push_back(a.toStdString());
        options.instanceDirectory = instanceDirectory();
        options.settingsFile = work->filePath(QStringLiteral("settings.ini"));
        options.onProcessEnd = [](int code) {
            run.ended = true;
            run.code = code;
        };
        options.progressProbe = probe;
        StartProgram(options);
    }

    // Tests that hold the run at a point of its progress.
    std::function<void(const ProgressReport&)> probe;
    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool gateHeld = false;    // the run waits at the gate
    bool gateOpen = false;    // and may go on
    void openGate() {
        {
            std::lock_guard<std::mutex> hold(gateLock);
            gateOpen = true;
        }
        gateOpened.notify_all();
    }
    // The run's thread: waits until the test opens the gate.
    void waitAtGate() {
        std::unique_lock<std::mutex> hold(gateLock);
        gateHeld = true;
        gateOpened.wait(hold, [this] { return gateOpen; });
    }
    bool heldAtGate() {
        std::lock_guard<std::mutex> hold(gateLock);
        return gateHeld;
    }

    // Waits until the program has ended, or has finished its run and keeps
    // its window open.
    bool waitForEnd() {
        return QTest::qWaitFor([] { return run.ended || (shell.runEnded && ConsoleWindow()->isVisible()); }, 20000);
    }

public slots:
    // QDesktopServices hands the test the URLs the program opens.
    void openedUrl(const QUrl& url) { openedUrls << url; }

public:
    QList<QUrl> openedUrls;

private slots:
    void initTestCase() {
        poller.setInterval(10);
        connect(&poller, &QTimer::timeout, this, &PollModals);
        // Dialogs made outside a run remember into the test's own settings.
        QVERIFY(settingsHome.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsHome.path());
    }

    void init() {
        run = RunRecord{};
        probe = nullptr;
        gateHeld = gateOpen = false;
        work = new QTemporaryDir(QStringLiteral("/tmp/devexwin-XXXXXX"));
        QVERIFY(work->isValid());
        startDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work->path()));
        poller.start();
    }

    // Ends the test's run, whatever state it was left in, and joins its
    // worker: its dialogs are closed, the console's input ends, and its
    // finish is handled here, so nothing of this run reaches the next test.
    void endRun() {
        run.script.clear();
        run.ending = true;
        openGate();
        bool joined = QTest::qWaitFor([] {
            if (ConsoleWindow() && !shell.runEnded) ConsoleWindow()->close();
            return shell.worker == nullptr;
        }, 20000);
        if (!joined) qFatal("the run's worker did not end");  // no later test could run
        if (ConsoleWindow() && ConsoleWindow()->isVisible()) ConsoleWindow()->close();
        poller.stop();
    }

    void cleanup() {
        endRun();
        QDir::setCurrent(startDir);
        delete work;
        work = nullptr;
    }

    // Dialog path: the window is prepared before the dialog shows; the banner,
    // then the command string on a line of its own, then the driver's output;
    // the exit question last.
    void startupOrderAndTitles() {
        CopyData(QStringLiteral("short.vex"), work->filePath(QStringLiteral("arc.vex")));
        std::string consoleAtDialog;
        QString frameTitle, textTitle;
        bool statusBarShown = true;
        start({}, {
                      {QStringLiteral("CmdBox"),
                       [&](QWidget* modal) {
                           consoleAtDialog = ConsoleText();
                           frameTitle = shell.frameWindow->windowTitle();
                           textTitle = shell.textWindow->windowTitle();
                           statusBarShown = !shell.frameWindow->statusBar()->isHidden();
                           QCOMPARE(modal->parentWidget(), shell.frameWindow);
                           SetField(modal, IDC_ARCHIVE, QStringLiteral("arc.vex"));
                           Click(IDOK)(modal);
                       }},
                      {QString::fromLatin1(kExitQuestion), Press(QMessageBox::No)},
                  });
        QVERIFY(waitForEnd());
        QCOMPARE(run.code, 0);
        QCOMPARE(frameTitle, QStringLiteral("DEVEXWIN 0.2 Beta"));
        QCOMPARE(textTitle, QString());
        QVERIFY(!statusBarShown);
        QCOMPARE(consoleAtDialog, Banner());
        QCOMPARE(shell.frameWindow->centralWidget(), static_cast<QWidget*>(shell.textWindow));
        std::string text = ConsoleText();
        std::string expectedStart = Banner() + "E arc.vex \n\n Extracting from arc.vex\n";
        QCOMPARE(text.substr(0, expectedStart.size()), expectedStart);
        QVERIFY(text.find("All OK\n") != std::string::npos);
        QCOMPARE(run.seen, QStringList({QStringLiteral("CmdBox"), QString::fromLatin1(kExitQuestion)}));
        QVERIFY(!ConsoleWindow()->isVisible());
        QCOMPARE(ReadFile(work->filePath(QStringLiteral("e3.bin"))), ReadFile(kData + QStringLiteral("/short_expected/e3.bin")));
    }

    // CmdBox as it opens: captions, checked radios, fields, focus and sizes in
    // dialog units; typed text is kept as typed on this host's file system.
    void cmdBoxDefaults() {
        ResetShellState();
        QDialog* dialog = CreateCmdBox(nullptr);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        dialog->activateWindow();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Select Options"));
        QCOMPARE(dialog->size(), TemplateRect(dialog, 0, 0, 223, 110).size());
        QCOMPARE(DlgItem(dialog, IDC_FILES)->geometry(), TemplateRect(dialog, 4, 64, 102, 45));
        QVERIFY(dialog->width() >= DialogUnitsX(223));
        QList<int> checked;
        for (int id = IDC_WITHPATH; id <= IDC_RENAME; ++id)
            if (IsDlgButtonChecked(dialog, id)) checked << id;
        QCOMPARE(checked, QList<int>({IDC_CURRENTDIR, IDC_RENAME}));
        QCOMPARE(Text(dialog, IDC_ARCHIVE), QString());
        QCOMPARE(static_cast<QPlainTextEdit*>(DlgItem(dialog, IDC_FILES))->toPlainText(), QString());
        QCOMPARE(Text(dialog, IDC_TARGETDIR), QDir::currentPath());
        auto* ok = static_cast<QPushButton*>(DlgItem(dialog, IDOK));
        QVERIFY(ok->isDefault());
        // Typing goes to the Archive field at once.
        QTRY_COMPARE(QApplication::focusWidget(), DlgItem(dialog, IDC_ARCHIVE));
        // Tab order as laid out: the left column, each radio group at its
        // checked button, then the buttons.
        QList<int> order;
        for (int i = 0; i < 8; ++i) {
            order << QApplication::focusWidget()->objectName().toInt();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(order, QList<int>({IDC_ARCHIVE, IDC_BROWSE, IDC_TARGETDIR, IDC_FILES, IDC_CURRENTDIR, IDC_RENAME, IDCANCEL,
                                    IDOK}));
        QCOMPARE(QApplication::focusWidget()->objectName().toInt(), int(IDC_ARCHIVE));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget()->objectName().toInt(), int(IDOK));
        // The labels' mnemonics reach their fields.
        QTest::keyClick(dialog, Qt::Key_D, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), DlgItem(dialog, IDC_TARGETDIR));
        QTest::keyClick(dialog, Qt::Key_A, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), DlgItem(dialog, IDC_ARCHIVE));

        QTest::keyClicks(DlgItem(dialog, IDC_ARCHIVE), QStringLiteral("c:\\dir\\arc.vex"));
        QCOMPARE(Text(dialog, IDC_ARCHIVE), AsTyped(QStringLiteral("c:\\dir\\arc.vex")));
        QTest::keyClicks(DlgItem(dialog, IDC_FILES), QStringLiteral("*.txt"));
        QTest::keyClick(DlgItem(dialog, IDC_FILES), Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClicks(DlgItem(dialog, IDC_FILES), QStringLiteral("*.doc"));
        QCOMPARE(static_cast<QPlainTextEdit*>(DlgItem(dialog, IDC_FILES))->toPlainText(), AsTyped(QStringLiteral("*.txt\n*.doc")));
        // Enter in the multi-line field presses OK.
        QTest::keyClick(DlgItem(dialog, IDC_FILES), Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(cmdBox.endCode, 0);
        QCOMPARE(QString::fromStdString(cmdBox.commandString), AsTyped(QStringLiteral("E c:\\dir\\arc.vex *.txt  *.doc")));
        delete dialog;
    }

    void queryBoxDefaults() {
        ResetShellState();
        queryBox.question = {"out\\Mixed Case.txt", "out/Mixed Case.txt"};
        QDialog* dialog = CreateQueryBox(nullptr);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        dialog->activateWindow();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("File Conflict"));
        QCOMPARE(dialog->size(), TemplateRect(dialog, 0, 0, 219, 62).size());
        QCOMPARE(DlgItem(dialog, IDC_QNAME)->geometry(), TemplateRect(dialog, 4, 24, 212, 12));
        QCOMPARE(Text(dialog, IDC_QNAME), QStringLiteral("out/Mixed Case.txt"));
        auto* overwrite = static_cast<QPushButton*>(DlgItem(dialog, IDC_QOVERWRITE));
        auto* rename = static_cast<QPushButton*>(DlgItem(dialog, IDC_QRENAME));
        auto* name = static_cast<QLineEdit*>(DlgItem(dialog, IDC_QNAME));
        // The focus is in the name field, its last name selected to be typed
        // over; Rename is the default there.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(name));
        QCOMPARE(name->selectedText(), QStringLiteral("Mixed Case.txt"));
        QVERIFY(rename->isDefault());
        // Tab order as laid out: the name, then the buttons left to right.
        QList<int> order;
        for (int i = 0; i < 7; ++i) {
            order << QApplication::focusWidget()->objectName().toInt();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(order, QList<int>({IDC_QNAME, IDC_QRENAME, IDC_QOVERWRITE, IDC_QSKIP, IDC_QUPDATE, IDCANCEL, IDC_QNAME}));
        // Away from the field, Rename is no longer the default.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(rename));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(overwrite->isDefault());
        QVERIFY(!rename->isDefault());
        // Every button has its letter.
        for (auto [id, letter] : {std::pair{IDC_QRENAME, 'R'}, {IDC_QOVERWRITE, 'O'}, {IDC_QSKIP, 'S'}, {IDC_QUPDATE, 'U'},
                                  {IDCANCEL, 'C'}})
            QCOMPARE(static_cast<QPushButton*>(DlgItem(dialog, id))->text().indexOf(QString(QLatin1Char('&')) + QLatin1Char(letter)), 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(name));
        QVERIFY(rename->isDefault());
        name->end(false);
        QTest::keyClicks(name, QStringLiteral("x"));
        QCOMPARE(name->text(), QStringLiteral("out/Mixed Case.txt") + AsTyped(QStringLiteral("x")));
        // Enter in the field renames to what it holds.
        QTest::keyClick(name, Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(queryBox.reply.answer, ConflictAnswer::Rename);
        QCOMPARE(QString::fromStdString(queryBox.reply.newName), QStringLiteral("out/Mixed Case.txt") + AsTyped(QStringLiteral("x")));
        delete dialog;
    }

    // The conflict dialog's buttons by their letters, and Enter on a button.
    void queryBoxKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("answer");
        QTest::newRow("Alt+R") << int(Qt::Key_R) << int(ConflictAnswer::Rename);
        QTest::newRow("Alt+O") << int(Qt::Key_O) << int(ConflictAnswer::Overwrite);
        QTest::newRow("Alt+S") << int(Qt::Key_S) << int(ConflictAnswer::Skip);
        QTest::newRow("Alt+U") << int(Qt::Key_U) << int(ConflictAnswer::Update);
        QTest::newRow("Alt+C") << int(Qt::Key_C) << int(ConflictAnswer::Cancel);
        QTest::newRow("Enter on Overwrite") << int(Qt::Key_Return) << int(ConflictAnswer::Overwrite);
    }

    void queryBoxKeys() {
        QFETCH(int, key);
        QFETCH(int, answer);
        ResetShellState();
        queryBox.question = {"out\\a.txt", "out/a.txt"};
        queryBox.reply = ConflictReply{ConflictAnswer::Skip, "unanswered"};
        QDialog* dialog = CreateQueryBox(nullptr);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        dialog->activateWindow();
        QTRY_COMPARE(QApplication::focusWidget(), DlgItem(dialog, IDC_QNAME));
        if (key == Qt::Key_Return) {
            QTest::keyClick(dialog, Qt::Key_Tab);
            QTest::keyClick(dialog, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), DlgItem(dialog, IDC_QOVERWRITE));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        } else {
            QTest::keyClick(dialog, Qt::Key(key), Qt::AltModifier);
        }
        QTRY_VERIFY(!dialog->isVisible());
        QCOMPARE(int(queryBox.reply.answer), answer);
        delete dialog;
    }

    // Every control's text fits inside its frame, with room to spare, in the
    // font in use; the controls keep the template's arrangement. ctest runs
    // this at 100 %, at 200 % (QT_SCALE_FACTOR) and with fonts at twice the
    // resolution (QT_FONT_DPI), as larger system fonts give them.
    void textsFit_data() {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<int>("systemPoints");  // 0: the system font as it is
        QTest::newRow("CmdBox") << "CmdBox" << 0;
        QTest::newRow("QueryBox") << "QueryBox" << 0;
        QTest::newRow("CmdBox, 14-point system font") << "CmdBox" << 14;
        QTest::newRow("QueryBox, 14-point system font") << "QueryBox" << 14;
        QTest::newRow("CmdBox, 20-point system font") << "CmdBox" << 20;
        QTest::newRow("QueryBox, 20-point system font") << "QueryBox" << 20;
    }

    void textsFit() {
        QFETCH(QString, resource);
        QFETCH(int, systemPoints);
        const QFont systemFont = QApplication::font();
        auto restore = qScopeGuard([systemFont] { QApplication::setFont(systemFont); });
        if (systemPoints) {
            QFont larger = systemFont;
            larger.setPointSize(systemPoints);
            QApplication::setFont(larger);
        }
        ResetShellState();
        queryBox.question = {"out\\e1.bin", "out/e1.bin"};
        QDialog* dialog = resource == QLatin1String("CmdBox") ? CreateCmdBox(nullptr) : CreateQueryBox(nullptr);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        const QRect inside = dialog->rect();
        QStringList faults;
        for (QWidget* control : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            QFontMetrics metrics(control->font());
            QString text;
            QRect room;
            if (auto* button = qobject_cast<QPushButton*>(control)) {
                QStyleOptionButton option;
                option.initFrom(button);
                option.text = text = WithoutMnemonic(button->text());
                room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
                room.adjust(2, 0, -2, 0);  // the text must not touch the frame
            } else if (auto* radio = qobject_cast<QRadioButton*>(control)) {
                QStyleOptionButton option;
                option.initFrom(radio);
                option.text = text = WithoutMnemonic(radio->text());
                room = radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
            } else if (auto* label = qobject_cast<QLabel*>(control)) {
                text = WithoutMnemonic(label->text());
                room = label->contentsRect();
                if (label->wordWrap()) {
                    if (label->heightForWidth(label->width()) > label->height()) faults << text + QStringLiteral(" (wrapped)");
                    text.clear();
                }
            } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
                text = group->title();
                room = group->rect().adjusted(metrics.averageCharWidth(), 0, -metrics.averageCharWidth(), 0);
            }
            if (!inside.contains(control->geometry())) faults << control->objectName() + QStringLiteral(" outside");
            if (text.isEmpty()) continue;
            if (metrics.horizontalAdvance(text) > room.width()) faults << text + QStringLiteral(" (width)");
            if (metrics.height() > control->height()) faults << text + QStringLiteral(" (height)");
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral(", "))));
        if (systemPoints) QCOMPARE(dialog->font().pointSize(), systemPoints);
        delete dialog;
    }

    // Browse: the file dialog's title and filters; Cancel keeps the field's
    // text as read (59 bytes), a chosen file replaces it with its full path.
    void browse() {
        ResetShellState();
        CopyData(QStringLiteral("short.vex"), work->filePath(QStringLiteral("arc.vex")));
        QDialog* dialog = CreateCmdBox(nullptr);
        dialog->show();
        QString longText(70, QLatin1Char('B'));
        SetField(dialog, IDC_ARCHIVE, longText);
        QString title;
        QStringList filters;
        run = RunRecord{};
        run.script.push_back({QStringLiteral("FileDialog"), [&](QWidget* modal) {
                                  auto* open = static_cast<QFileDialog*>(modal);
                                  title = open->windowTitle();
                                  filters = open->nameFilters();
                                  open->reject();
                              }});
        QTest::mouseClick(DlgItem(dialog, IDC_BROWSE), Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("DEVEXWIN 0.2 Beta - Select an Archive"));
        QCOMPARE(filters, QStringList({QStringLiteral("VEX archives (*.vex)"), QStringLiteral("All files (*.*)")}));
        QCOMPARE(Text(dialog, IDC_ARCHIVE), longText);  // kept whole

        // A chosen path with spaces is put in the field quoted,
        // and reaches the run as it is.
        QString folder = work->filePath(QStringLiteral("My Downloads"));
        QVERIFY(QDir().mkpath(folder));
        QString chosen = folder + QStringLiteral("/photos 2024.vex");
        QVERIFY(QFile::copy(work->filePath(QStringLiteral("arc.vex")), chosen));
        run.script.push_back({QStringLiteral("FileDialog"), [chosen](QWidget* modal) {
                                  auto* open = static_cast<QFileDialog*>(modal);
                                  // What the user types into the dialog's name field.
                                  open->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(chosen);
                                  QMetaObject::invokeMethod(open, "accept");
                              }});
        QTest::mouseClick(DlgItem(dialog, IDC_BROWSE), Qt::LeftButton);
        QCOMPARE(Text(dialog, IDC_ARCHIVE), QLatin1Char('"') + chosen + QLatin1Char('"'));
        QCOMPARE(run.seen.size(), 2);
        // The focus is back in the field: Enter is OK, not Browse again.
        QCOMPARE(dialog->focusWidget(), DlgItem(dialog, IDC_ARCHIVE));
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(run.seen.size(), 2);
        cmdBox.dialogArgs.assign(1, "devexwin");
        QCOMPARE(SplitCommandString(), 3);
        QCOMPARE(QString::fromUtf8(cmdBox.dialogArgs[2]), chosen);
        delete dialog;
    }

    // The radio buttons by keyboard: Tab reaches each group at its checked
    // button, the arrows move within the group and select, Space toggles.
    void radioKeys() {
        ResetShellState();
        QDialog* dialog = CreateCmdBox(nullptr);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        dialog->activateWindow();
        QTRY_COMPARE(QApplication::focusWidget(), DlgItem(dialog, IDC_ARCHIVE));
        for (int i = 0; i < 4; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), DlgItem(dialog, IDC_CURRENTDIR));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), DlgItem(dialog, IDC_TEST));
        QVERIFY(IsDlgButtonChecked(dialog, IDC_TEST));
        QVERIFY(!IsDlgButtonChecked(dialog, IDC_CURRENTDIR));
        QCOMPARE(cmdBox.choices.commandTest, 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), DlgItem(dialog, IDC_WITHPATH));
        QCOMPARE(cmdBox.choices.commandWithPath, 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);  // wraps round
        QCOMPARE(QApplication::focusWidget(), DlgItem(dialog, IDC_VERBOSE));
        QCOMPARE(cmdBox.choices.commandVerbose, 1);
        // The next Tab leaves the group for the flags, at their checked button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), DlgItem(dialog, IDC_RENAME));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget(), DlgItem(dialog, IDC_OVERWRITE));
        QCOMPARE(cmdBox.overwriteFlags.overwriteExisting, 1);
        QCOMPARE(cmdBox.overwriteFlags.renameExisting, 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // toggles off, as a click does
        QCOMPARE(cmdBox.overwriteFlags.overwriteExisting, 0);
        QVERIFY(!IsDlgButtonChecked(dialog, IDC_OVERWRITE));
        // Back with Shift+Tab into the commands at the checked one.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), DlgItem(dialog, IDC_VERBOSE));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // OK
        QVERIFY(!dialog->isVisible());
        QCOMPARE(cmdBox.commandString.substr(0, 2), std::string("V "));
        delete dialog;
    }

    // A click on the checked radio unchecks it and leaves its group empty; a
    // click on another selects that one alone. The flags follow the buttons.
    void radioToggling() {
        ResetShellState();
        QDialog* dialog = CreateCmdBox(nullptr);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto checkedOf = [dialog](int first, int lastId) {
            QList<int> ids;
            for (int id = first; id <= lastId; ++id)
                if (IsDlgButtonChecked(dialog, id)) ids << id;
            return ids;
        };
        const CommandChoices& c = cmdBox.choices;
        QTest::mouseClick(DlgItem(dialog, IDC_CURRENTDIR), Qt::LeftButton);
        QCOMPARE(checkedOf(IDC_WITHPATH, IDC_VERBOSE), QList<int>());
        QCOMPARE(c.commandCurrentDir + c.commandWithPath + c.commandTest + c.commandContents + c.commandVerbose, 0);
        QTest::mouseClick(DlgItem(dialog, IDC_TEST), Qt::LeftButton);
        QCOMPARE(checkedOf(IDC_WITHPATH, IDC_VERBOSE), QList<int>({IDC_TEST}));
        QCOMPARE(c.commandTest, 1);
        QTest::mouseClick(DlgItem(dialog, IDC_VERBOSE), Qt::LeftButton);
        QCOMPARE(checkedOf(IDC_WITHPATH, IDC_VERBOSE), QList<int>({IDC_VERBOSE}));
        QCOMPARE(c.commandTest, 0);
        QCOMPARE(c.commandVerbose, 1);
        QCOMPARE(checkedOf(IDC_OVERWRITE, IDC_RENAME), QList<int>({IDC_RENAME}));

        QTest::mouseClick(DlgItem(dialog, IDC_RENAME), Qt::LeftButton);
        QCOMPARE(checkedOf(IDC_OVERWRITE, IDC_RENAME), QList<int>());
        QCOMPARE(cmdBox.overwriteFlags.renameExisting, 0);
        QTest::mouseClick(DlgItem(dialog, IDC_PRESERVE), Qt::LeftButton);
        QTest::mouseClick(DlgItem(dialog, IDC_UPDATE), Qt::LeftButton);
        QCOMPARE(checkedOf(IDC_OVERWRITE, IDC_RENAME), QList<int>({IDC_UPDATE}));
        QCOMPARE(cmdBox.overwriteFlags.updateExisting, 1);
        QCOMPARE(cmdBox.overwriteFlags.preserveExisting, 0);
        QTest::mouseClick(DlgItem(dialog, IDC_UPDATE), Qt::LeftButton);
        QCOMPARE(cmdBox.overwriteFlags.updateExisting, 0);
        QCOMPARE(checkedOf(IDC_OVERWRITE, IDC_RENAME), QList<int>());
        // The command group is untouched by the flags group.
        QCOMPARE(checkedOf(IDC_WITHPATH, IDC_VERBOSE), QList<int>({IDC_VERBOSE}));
        QTest::mouseClick(DlgItem(dialog, IDOK), Qt::LeftButton);
        QCOMPARE(cmdBox.commandString, std::string("V  "));
        delete dialog;
    }

    // What the dialog's fields give: the command string OK assembles and the
    // arguments SplitCommandString makes of it.
    void commandString_data() {
        QTest::addColumn<int>("command");  // radio id, 0 to click the checked one off
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("files");
        QTest::addColumn<QByteArray>("expectedString");
        QTest::addColumn<QList<QByteArray>>("expectedArgs");  // after the program's name
        using L = QList<QByteArray>;
        QString longMasks(130, QLatin1Char('M'));
        QString longArchive = QString(70, QLatin1Char('A'));
        QTest::newRow("defaults") << int(IDC_CURRENTDIR) << "C:\\A.VEX" << "" << QByteArray("E C:\\A.VEX ") << L{"E", "C:\\A.VEX"};
        QTest::newRow("two lines") << int(IDC_CURRENTDIR) << "A.VEX" << "*.TXT\n*.DOC" << QByteArray("E A.VEX *.TXT  *.DOC") << L{"E", "A.VEX", "*.TXT", "*.DOC"};
        QTest::newRow("extra spaces") << int(IDC_CURRENTDIR) << "A.VEX" << "  *.TXT   *.DOC  " << QByteArray("E A.VEX   *.TXT   *.DOC  ") << L{"E", "A.VEX", "*.TXT", "*.DOC"};
        QTest::newRow("quoted space") << int(IDC_CURRENTDIR) << "A.VEX" << "\"MY FILE.TXT\"" << QByteArray("E A.VEX \"MY FILE.TXT\"") << L{"E", "A.VEX", "MY FILE.TXT"};
        QTest::newRow("empty quotes") << int(IDC_CURRENTDIR) << "A.VEX" << "\"\" *.TXT" << QByteArray("E A.VEX \"\" *.TXT") << L{"E", "A.VEX", "", "*.TXT"};
        QTest::newRow("quote then text") << int(IDC_CURRENTDIR) << "A.VEX" << "\"ABC\"DEF" << QByteArray("E A.VEX \"ABC\"DEF") << L{"E", "A.VEX", "ABC", "DEF"};
        QTest::newRow("inner quote") << int(IDC_CURRENTDIR) << "A.VEX" << "AB\"CD" << QByteArray("E A.VEX AB\"CD") << L{"E", "A.VEX", "AB\"CD"};
        QTest::newRow("unclosed quote") << int(IDC_CURRENTDIR) << "A.VEX" << "\"MY FILE" << QByteArray("E A.VEX \"MY FILE") << L{"E", "A.VEX", "MY FILE"};
        QTest::newRow("space in archive") << int(IDC_CURRENTDIR) << "MY ARC.VEX" << "" << QByteArray("E MY ARC.VEX ") << L{"E", "MY", "ARC.VEX"};
        QTest::newRow("no command") << 0 << "A.VEX" << "" << QByteArray("A.VEX ") << L{"A.VEX"};
        QTest::newRow("no command, masks") << 0 << "A.VEX" << "*.TXT" << QByteArray("A.VEX *.TXT") << L{"A.VEX", "*.TXT"};
        QTest::newRow("nothing") << 0 << "" << "" << QByteArray(" ") << L{};
        QTest::newRow("command only") << int(IDC_CURRENTDIR) << "" << "" << QByteArray("E  ") << L{"E"};
        QTest::newRow("leading space, no command") << 0 << " A.VEX" << "" << QByteArray(" A.VEX ") << L{""};
        QTest::newRow("with path") << int(IDC_WITHPATH) << "A" << "OUT/" << QByteArray("X A OUT/") << L{"X", "A", "OUT/"};
        QTest::newRow("test") << int(IDC_TEST) << "A" << "" << QByteArray("T A ") << L{"T", "A"};
        QTest::newRow("contents") << int(IDC_CONTENTS) << "A" << "" << QByteArray("L A ") << L{"L", "A"};
        QTest::newRow("verbose") << int(IDC_VERBOSE) << "A" << "" << QByteArray("V A ") << L{"V", "A"};
        QTest::newRow("more than nine") << int(IDC_CURRENTDIR) << "A" << "1 2 3 4 5 6 7 8 9 10" << QByteArray("E A 1 2 3 4 5 6 7 8 9 10")
                                        << L{"E", "A", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
        QTest::newRow("files of any length") << int(IDC_CURRENTDIR) << "A" << longMasks << QByteArray("E A ") + QByteArray(130, 'M')
                                             << L{"E", "A", QByteArray(130, 'M')};
        QTest::newRow("archive of any length") << int(IDC_CURRENTDIR) << longArchive << "" << QByteArray("E ") + QByteArray(70, 'A') + " "
                                               << L{"E", QByteArray(70, 'A')};
        QString longPath = QStringLiteral("/") + QString(298, QLatin1Char('p'));
        QTest::newRow("300-byte archive") << int(IDC_CURRENTDIR) << longPath << "" << QByteArray("E ") + longPath.toLatin1() + " "
                                          << L{"E", longPath.toLatin1()};
        QTest::newRow("utf-8 kept") << int(IDC_CURRENTDIR) << QString::fromUtf8("\xc3\xa9t\xc3\xa9.vex") << QString::fromUtf8("\xc3\xa9*")
                                    << QByteArray("E \xc3\xa9t\xc3\xa9.vex \xc3\xa9*") << L{"E", "\xc3\xa9t\xc3\xa9.vex", "\xc3\xa9*"};
    }

    void commandString() {
        QFETCH(int, command);
        QFETCH(QString, archive);
        QFETCH(QString, files);
        QFETCH(QByteArray, expectedString);
        QFETCH(QList<QByteArray>, expectedArgs);
        ResetShellState();
        QDialog* dialog = CreateCmdBox(nullptr);
        dialog->show();
        if (command != IDC_CURRENTDIR) QTest::mouseClick(DlgItem(dialog, command ? command : IDC_CURRENTDIR), Qt::LeftButton);
        SetField(dialog, IDC_ARCHIVE, archive);
        SetField(dialog, IDC_FILES, files);
        QTest::mouseClick(DlgItem(dialog, IDOK), Qt::LeftButton);
        QCOMPARE(QByteArray::fromStdString(cmdBox.commandString), expectedString);
        cmdBox.dialogArgs.assign(1, "devexwin");
        int count = SplitCommandString();
        QList<QByteArray> args;
        for (int i = 1; i < count; ++i) args << QByteArray(cmdBox.dialogArgs[std::size_t(i)]);
        QCOMPARE(args, expectedArgs);
        QCOMPARE(count, int(expectedArgs.size()) + 1);
        delete dialog;
    }

    // Cancel, Esc and the close request end the run with 99: one line break
    // from the exit handler, no question, the window closed.
    void cancelEndsWith99_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("Cancel") << 0;
        QTest::newRow("Esc") << 1;
        QTest::newRow("close") << 2;
    }

    void cancelEndsWith99() {
        QFETCH(int, how);
        start({}, {{QStringLiteral("CmdBox"), [how](QWidget* modal) {
                        if (how == 0) Click(IDCANCEL)(modal);
                        if (how == 1) QTest::keyClick(modal, Qt::Key_Escape);
                        if (how == 2) modal->close();
                    }}});
        QVERIFY(waitForEnd());
        QCOMPARE(run.code, 99);
        QCOMPARE(ConsoleText(), Banner() + "\n");
        QCOMPARE(run.seen, QStringList({QStringLiteral("CmdBox")}));
        QVERIFY(!ConsoleWindow()->isVisible());
    }

    // A target directory that does not exist is made after a question; one
    // that cannot be set names itself and the reason, OK goes back to the
    // dialog, Cancel ends with 113. The start folder never takes its place.
    void targetDirectory_data() {
        QTest::addColumn<QString>("target");   // below the work directory
        QTest::addColumn<QString>("answers");  // to the question and the failure box, in turn
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");   // in the failure box
        QTest::newRow("missing, Yes") << "new/level two" << "Yes" << 0 << "";
        QTest::newRow("missing, UTF-8, over 300 bytes, Yes")
            << QString::fromUtf8("neu/\xc3\xa4rger \xe2\x98\x83/") + QString(250, QLatin1Char('x')) + QStringLiteral("/\"q\"") << "Yes" << 0 << "";
        QTest::newRow("missing, No, then Cancel") << "new" << "No" << 99 << "";
        QTest::newRow("cannot be made, Yes, Cancel") << "dangling/sub" << "Yes Cancel" << 113 << "cannot create '%1': File exists";
        QTest::newRow("a file, Cancel") << "file" << "Cancel" << 113 << "cannot open '%1': Not a directory";
        QTest::newRow("a file, OK, then Cancel") << "file" << "OK" << 99 << "cannot open '%1': Not a directory";
    }

    void targetDirectory() {
        QFETCH(QString, target);
        QFETCH(QString, answers);
        QFETCH(int, code);
        QFETCH(QString, reason);
        CopyData(QStringLiteral("short.vex"), work->filePath(QStringLiteral("arc.vex")));
        WriteFile(work->filePath(QStringLiteral("file")), "a file");
        const QString directory = work->filePath(target);
        const QString question = QStringLiteral("The Target Directory\n%1\ndoes not exist. Do you wish to create it?").arg(directory);
        const QString failure =
            QString::fromLatin1(kTargetFailure) + QStringLiteral("\n\n") + (reason.isEmpty() ? QString() : reason.arg(directory));
        // Back in the dialog: the focus on the field, which keeps its text;
        // then the dialog is cancelled.
        int focusBack = 0;
        QString textBack;
        auto backInTheDialog = [&] {
            AfterBox([&](QDialog* dialog) {
                focusBack = dialog->focusWidget() ? dialog->focusWidget()->objectName().toInt() : -1;
                textBack = Text(dialog, IDC_TARGETDIR);
                Click(IDCANCEL)(dialog);
            });
        };
        QStringList steps = answers.split(QLatin1Char(' '));
        QVERIFY(QFile::link(work->filePath(QStringLiteral("nowhere")), work->filePath(QStringLiteral("dangling"))));
        const bool asked = target != QLatin1String("file");
        std::deque<ModalStep> script{{QStringLiteral("CmdBox"), [&](QWidget* modal) {
                                          SetField(modal, IDC_ARCHIVE, work->filePath(QStringLiteral("arc.vex")));
                                          SetField(modal, IDC_TARGETDIR, directory);
                                          Click(IDOK)(modal);
                                      }}};
        QString boxTitle, boxText;
        if (asked) {
            bool yes = steps.takeFirst() == QLatin1String("Yes");
            script.push_back({question, [&, yes](QWidget* modal) {
                                  auto* box = static_cast<QMessageBox*>(modal);
                                  QCOMPARE(box->windowTitle(), QStringLiteral("DEVEXWIN 0.2 Beta asks ..."));
                                  QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
                                  if (!yes) backInTheDialog();
                                  Press(yes ? QMessageBox::Yes : QMessageBox::No)(modal);
                              }});
        }
        if (!steps.isEmpty()) {
            bool goOn = steps.takeFirst() == QLatin1String("OK");
            script.push_back({failure, [&, goOn](QWidget* modal) {
                                  auto* box = static_cast<QMessageBox*>(modal);
                                  boxTitle = box->windowTitle();
                                  boxText = box->text();
                                  QCOMPARE(box->icon(), QMessageBox::Warning);
                                  QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
                                  if (goOn) backInTheDialog();
                                  Press(goOn ? QMessageBox::Ok : QMessageBox::Cancel)(modal);
                              }});
        }
        if (code == 0) script.push_back({QString::fromLatin1(kExitQuestion), Press(QMessageBox::No)});
        start({}, script);
        QVERIFY(waitForEnd());
        QCOMPARE(run.code, code);
        if (code == 99) {
            QCOMPARE(focusBack, int(IDC_TARGETDIR));
            QCOMPARE(textBack, directory);
        }
        if (!reason.isEmpty()) QCOMPARE(boxText, failure);
        if (code == 0) {
            QCOMPARE(ReadFile(directory + QStringLiteral("/e2.bin")), ReadFile(kData + QStringLiteral("/short_expected/e2.bin")));
            QVERIFY(!QFile::exists(work->filePath(QStringLiteral("e2.bin"))));  // not the start folder
        } else {
            QVERIFY(!QFile::exists(work->filePath(QStringLiteral("e2.bin"))));
            if (target == QLatin1String("new")) QVERIFY(!QFileInfo::exists(directory));  // No made nothing
        }
    }

    // Names typed into the dialog reach the file system as typed: a lower-case
    // archive name and target directory on a case-sensitive disk, and masks
    // that still match without regard to case.
    void typedNamesKeepTheirCase() {
        QString target = work->filePath(QStringLiteral("target dir"));
        QVERIFY(QDir().mkpath(target));
        CopyData(QStringLiteral("short.vex"), target + QStringLiteral("/arc.vex"));
        start({}, {{QStringLiteral("CmdBox"),
                    [&](QWidget* modal) {
                        QTest::keyClicks(DlgItem(static_cast<QDialog*>(modal), IDC_ARCHIVE), QStringLiteral("arc.vex"));
                        QTest::keyClicks(DlgItem(static_cast<QDialog*>(modal), IDC_FILES), QStringLiteral("E1.BIN e3.bin"));
                        auto* directory = static_cast<QLineEdit*>(DlgItem(static_cast<QDialog*>(modal), IDC_TARGETDIR));
                        directory->clear();
                        QTest::keyClicks(directory, target);
                        Click(IDOK)(modal);
                    }},
                   {QString::fromLatin1(kExitQuestion), Press(QMessageBox::No)}});
        QVERIFY(waitForEnd());
        QCOMPARE(run.seen, QStringList({QStringLiteral("CmdBox"), QString::fromLatin1(kExitQuestion)}));
        QCOMPARE(run.code, 0);
        QVERIFY2(ConsoleText().find("E arc.vex E1.BIN e3.bin\n") != std::string::npos, ConsoleText().c_str());
        QCOMPARE(ReadFile(target + QStringLiteral("/e1.bin")), ReadFile(kData + QStringLiteral("/short_expected/e1.bin")));
        QCOMPARE(ReadFile(target + QStringLiteral("/e3.bin")), ReadFile(kData + QStringLiteral("/short_expected/e3.bin")));
        QVERIFY(!QFile::exists(target + QStringLiteral("/e2.bin")));
    }

    // devexwin --open FILE, as a file manager starts it: the command dialog
    // comes with the archive's full path (quoted where the splitting rule
    // would cut it) and its folder as the target, and the run extracts
    // there, not where the file manager runs, whatever the path holds. The
    // window then stays with a line saying where the files went and a
    // button that opens that folder.
    void openFromFileManager_data() {
        QTest::addColumn<QString>("folderName");  // below the work directory
        QTest::addColumn<QString>("archiveName");
        QTest::addColumn<bool>("relative");
        QTest::newRow("full path") << "downloads" << "arc.vex" << false;
        QTest::newRow("relative path") << "downloads" << "arc.vex" << true;
        QTest::newRow("spaces") << "My Downloads" << "photos 2024.vex" << false;
        QTest::newRow("quotes") << "say \"hi\"" << "a \"b\" c.vex" << false;
        QTest::newRow("leading quote") << "q" << "\"quoted.vex" << false;
        QTest::newRow("utf-8") << QString::fromUtf8("\xc3\x9c bersicht") << QString::fromUtf8("\xc3\xa4rger \xe2\x98\x83.vex") << false;
        // A path of 300 bytes and more: levels of 60 bytes.
        QString deep;
        for (int i = 0; i < 5; ++i) deep += (i ? QStringLiteral("/") : QString()) + QString(59, QLatin1Char('a' + i));
        QTest::newRow("300 bytes") << deep << "arc.vex" << false;
    }

    void openFromFileManager() {
        QFETCH(QString, folderName);
        QFETCH(QString, archiveName);
        QFETCH(bool, relative);
        QString folder = work->filePath(folderName);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(work->filePath(QStringLiteral("elsewhere"))));
        QString archive = folder + QLatin1Char('/') + archiveName;
        CopyData(QStringLiteral("short.vex"), archive);
        QVERIFY(QFile::exists(archive));
        if (folderName.size() > 250) QVERIFY(archive.toUtf8().size() >= 300);
        QVERIFY(QDir::setCurrent(work->filePath(QStringLiteral("elsewhere"))));
        QString given = relative ? QStringLiteral("../downloads/arc.vex") : archive;
        QString archiveField, targetField;
        start({QStringLiteral("--open"), given},
              {{QStringLiteral("CmdBox"),
                [&](QWidget* modal) {
                    archiveField = Text(modal, IDC_ARCHIVE);
                    targetField = Text(modal, IDC_TARGETDIR);
                    Click(IDOK)(modal);
                }}});
        QVERIFY(waitForEnd());
        const bool quoted = archive.contains(QLatin1Char(' '));
        QCOMPARE(archiveField, quoted ? QLatin1Char('"') + archive + QLatin1Char('"') : archive);
        QCOMPARE(targetField, folder);
        std::string commandLine("\nE ");
        commandLine.append(archiveField.toStdString()).append(" \n");
        QVERIFY2(ConsoleText().find(commandLine) != std::string::npos, ConsoleText().c_str());
        // Nothing asked: the window stays with where the files went.
        QCOMPARE(run.seen, QStringList({QStringLiteral("CmdBox")}));
        QVERIFY(!run.ended);
        QVERIFY(ConsoleWindow()->isVisible());
        auto* line = ConsoleWindow()->findChild<QLabel*>(QStringLiteral("finishedLine"));
        auto* openFolder = ConsoleWindow()->findChild<QPushButton*>(QStringLiteral("openFolder"));
        QVERIFY(line && openFolder);
        QVERIFY(line->isVisible() && openFolder->isVisible());
        QCOMPARE(line->text(), QStringLiteral("Files extracted to ") + folder);
        QVERIFY(!ConsoleWindow()->findChild<QPushButton*>(QStringLiteral("stop"))->isVisible());
        // The button opens the folder through the desktop's file manager.
        openedUrls.clear();
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openedUrl");
        auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        QTest::mouseClick(openFolder, Qt::LeftButton);
        QCOMPARE(openedUrls, QList<QUrl>({QUrl::fromLocalFile(folder)}));
        for (const char* name : {"e1.bin", "e2.bin", "e3.bin"})
            QCOMPARE(ReadFile(folder + QLatin1Char('/') + QLatin1String(name)),
                     ReadFile(kData + QStringLiteral("/short_expected/") + QLatin1String(name)));
        QCOMPARE(QDir(work->filePath(QStringLiteral("elsewhere"))).entryList(QDir::Files), QStringList());
        ConsoleWindow()->close();
        QVERIFY(run.ended);
        QCOMPARE(run.code, 0);
    }

    // Each answer of the file-conflict dialog on a real existing target.
    void conflictAnswers_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("typed");  // Rename: the new name put in the field
        QTest::addColumn<int>("existingYear");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("e1After");
        QTest::addColumn<QString>("renamedTo");
        QTest::addColumn<QByteArray>("consoleLine");
        QByteArray archived = ReadFile(kData + QStringLiteral("/short_expected/e1.bin"));
        QString longName = QStringLiteral("out/") + QString(70, QLatin1Char('n'));
        QTest::newRow("Overwrite") << "Overwrite" << "" << 2020 << 0 << archived << "" << QByteArray("\n Extracting out/e1.bin");
        QTest::newRow("Skip") << "Skip" << "" << 2020 << 0 << QByteArray("old") << "" << QByteArray("\n Extracting out/e2.bin");
        QTest::newRow("Rename") << "Rename" << "out/new.bin" << 2020 << 0 << QByteArray("old") << "out/new.bin"
                                << QByteArray("\n Renaming out/e1.bin to out/new.bin");
        QTest::newRow("Rename, long name") << "Rename" << longName << 2020 << 0 << QByteArray("old") << longName
                                           << QByteArray("\n Renaming out/e1.bin to ") + longName.toLatin1();
        QTest::newRow("Rename by Enter") << "Enter" << "out/by enter.bin" << 2020 << 0 << QByteArray("old") << "out/by enter.bin"
                                         << QByteArray("\n Renaming out/e1.bin to out/by enter.bin");
        QTest::newRow("Update, older") << "Update" << "" << 1990 << 0 << archived << "" << QByteArray("\n Existing file was older");
        QTest::newRow("Update, newer") << "Update" << "" << 2020 << 0 << QByteArray("old") << ""
                                       << QByteArray("\n Existing file was same or newer");
        QTest::newRow("Cancel") << "Cancel" << "" << 2020 << 66 << QByteArray("old") << ""
                                << QByteArray("\n Cancelled by the user at out/e1.bin\n");
        QTest::newRow("close") << "close" << "" << 2020 << 66 << QByteArray("old") << ""
                               << QByteArray("\n Cancelled by the user at out/e1.bin\n");
    }

    void conflictAnswers() {
        QFETCH(QString, answer);
        QFETCH(QString, typed);
        QFETCH(int, existingYear);
        QFETCH(int, code);
        QFETCH(QByteArray, e1After);
        QFETCH(QString, renamedTo);
        QFETCH(QByteArray, consoleLine);
        CopyData(QStringLiteral("short.vex"), work->filePath(QStringLiteral("arc.vex")));
        QString existing = work->filePath(QStringLiteral("out/e1.bin"));
        WriteFile(existing, "old");
        {
            QFile f(existing);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime(QDate(existingYear, 6, 1), QTime(12, 0)), QFileDevice::FileModificationTime));
        }
        QString shown;
        start({QStringLiteral("x"), QStringLiteral("arc.vex"), QStringLiteral("out/")},
              {{QStringLiteral("QueryBox"), [&](QWidget* modal) {
                    shown = Text(modal, IDC_QNAME);
                    if (answer == QLatin1String("close")) {
                        modal->close();
                        return;
                    }
                    if (answer == QLatin1String("Enter")) {
                        // Typed over the selected name, then Enter.
                        auto* name = static_cast<QLineEdit*>(DlgItem(static_cast<QDialog*>(modal), IDC_QNAME));
                        name->selectAll();
                        QTest::keyClicks(name, typed);
                        QTest::keyClick(name, Qt::Key_Return);
                        return;
                    }
                    if (!typed.isEmpty()) SetField(modal, IDC_QNAME, typed);
                    int id = answer == QLatin1String("Overwrite") ? IDC_QOVERWRITE
                             : answer == QLatin1String("Skip")    ? IDC_QSKIP
                             : answer == QLatin1String("Rename")  ? IDC_QRENAME
                             : answer == QLatin1String("Update")  ? IDC_QUPDATE
                                                                  : IDCANCEL;
                    Click(id)(modal);
                }}});
        QVERIFY(waitForEnd());
        // x with arguments: Close when all went well, else the window stays.
        bool kept = ConsoleWindow()->isVisible();
        if (kept) ConsoleWindow()->close();
        QCOMPARE(kept, code != 0);
        QCOMPARE(run.code, code);
        QCOMPARE(shown, QStringLiteral("out/e1.bin"));
        QCOMPARE(run.seen, QStringList({QStringLiteral("QueryBox")}));
        QCOMPARE(ReadFile(existing), e1After);
        if (!renamedTo.isEmpty())
            QCOMPARE(ReadFile(work->filePath(renamedTo)), ReadFile(kData + QStringLiteral("/short_expected/e1.bin")));
        std::string text = ConsoleText();
        QVERIFY2(text.find(consoleLine.toStdString()) != std::string::npos, text.c_str());
        if (code == 66) {
            QVERIFY(text.find("e2.bin") == std::string::npos);  // the run ended at the question
        } else {
            QVERIFY(text.find("All OK") != std::string::npos);
        }
    }

    // A stored name that the console cannot show as it is: the dialog shows
    // its safe form, and Rename with that text left as it is replaces the
    // existing file under its real name instead of creating a new one.
    void conflictRenameKeepsTheRealName_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("host");
        QTest::addColumn<QByteArray>("real");  // below out/
        QTest::addColumn<QString>("shown");
        QTest::newRow("escape sequence") << QByteArray("T\x1b[2J.TXT") << 0 << QByteArray("t\x1b[2j.txt")
                                         << QStringLiteral("out/t^[[2j.txt");
        QTest::newRow("code page 437") << QByteArray("M\x9aLLER.TXT") << 0 << QByteArray("m\xc3\xbcller.txt")
                                       << QString::fromUtf8("out/m\xc3\xbcller.txt");
        QTest::newRow("not UTF-8") << QByteArray("caf\xe9.bin") << 3 << QByteArray("caf\xe9.bin")
                                   << QStringLiteral("out/caf\\xE9.bin");
        QByteArray longName = QByteArray(60, 'n') + "\x01.bin";
        QTest::newRow("longer than 59") << longName << 3 << longName
                                        << QStringLiteral("out/") + QString(60, QLatin1Char('n')) + QStringLiteral("^A.bin");
    }

    void conflictRenameKeepsTheRealName() {
        QFETCH(QByteArray, stored);
        QFETCH(int, host);
        QFETCH(QByteArray, real);
        QFETCH(QString, shown);
        const std::string root = work->path().toStdString();
        QVERIFY(WriteNamedArchive(root + "/arc.vex", stored.toStdString(), host, "new\n"));
        // By bytes: a name that is not UTF-8 has no QString form, and
        // QTemporaryDir cannot remove it either.
        const std::filesystem::path out = root + "/out";
        auto removeOut = qScopeGuard([out] { std::filesystem::remove_all(out); });
        std::filesystem::create_directory(out);
        const std::filesystem::path target = out / real.toStdString();
        std::ofstream(target, std::ios::binary) << "old";
        QString inField;
        start({QStringLiteral("x"), QStringLiteral("arc.vex"), QStringLiteral("out/")},
              {{QStringLiteral("QueryBox"), [&](QWidget* modal) {
                    inField = Text(modal, IDC_QNAME);
                    Click(IDC_QRENAME)(modal);
                }}});
        QVERIFY(waitForEnd());
        QCOMPARE(run.code, 0);
        QCOMPARE(inField, shown);
        std::ifstream in(target, std::ios::binary);
        QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}), std::string("new\n"));
        QCOMPARE(std::distance(std::filesystem::directory_iterator(out), {}), 1);
        std::string text = ConsoleText();
        std::string line = "\n Renaming " + shown.toStdString() + " to " + shown.toStdString();
        QVERIFY2(text.find(line) != std::string::npos, text.c_str());
        QVERIFY2(text.find('\x1b') == std::string::npos, text.c_str());
    }

    // Started with x or e, a run that ends with an exit code other than 0
    // keeps its window, as Keep does, so that the reason stays on the screen;
    // the process ends with that code once the user closes the window.
    void errorsStayVisible_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("warning");  // the message box a fatal error shows
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("shown");  // on the screen at the end
        QTest::newRow("x, all OK") << QStringList{"x", "arc.vex", "out/"} << "" << 0 << QByteArray("All OK");
        QTest::newRow("e, all OK") << QStringList{"e", "arc.vex", "out/"} << "" << 0 << QByteArray("All OK");
        QTest::newRow("x, CRC failure") << QStringList{"x", "bad.vex", "out/"} << "" << 3 << QByteArray("CRC");
        QTest::newRow("e, CRC failure") << QStringList{"e", "bad.vex", "out/"} << "" << 3 << QByteArray("CRC");
        QTest::newRow("x, no such archive") << QStringList{"x", "missing", "out/"} << "File open error" << 2
                                            << QByteArray("File open error");
        QTest::newRow("e, nothing selected") << QStringList{"e", "arc.vex", "none.*", "out/"} << "" << 1
                                             << QByteArray("No files");
    }

    void errorsStayVisible() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, warning);
        QFETCH(int, code);
        QFETCH(QByteArray, shown);
        CopyData(QStringLiteral("short.vex"), work->filePath(QStringLiteral("arc.vex")));
        QVERIFY(WriteCrcFailureArchive(work->filePath(QStringLiteral("bad.vex")).toStdString()));
        std::deque<ModalStep> script;
        if (!warning.isEmpty()) script.push_back({warning, Press(QMessageBox::Ok)});
        start(arguments, script);
        QVERIFY(waitForEnd());
        QVERIFY2(ConsoleText().find(shown.toStdString()) != std::string::npos, ConsoleText().c_str());
        if (code == 0) {
            QVERIFY(run.ended);
            QVERIFY(!ConsoleWindow()->isVisible());
        } else {
            QVERIFY(!run.ended);
            QVERIFY(ConsoleWindow()->isVisible());
            ConsoleWindow()->close();
            QVERIFY(run.ended);
        }
        QCOMPARE(run.code, code);
    }

    // The exit question: Yes keeps the window with the run's output until the
    // user closes it, No closes it; the exit code is the same.
    void exitQuestion_data() {
        QTest::addColumn<bool>("retain");
        QTest::newRow("Yes") << true;
        QTest::newRow("No") << false;
    }

    void exitQuestion() {
        QFETCH(bool, retain);
        CopyData(QStringLiteral("short.vex"), work->filePath(QStringLiteral("arc.vex")));
        start({}, {{QStringLiteral("CmdBox"),
                    [](QWidget* modal) {
                        SetField(modal, IDC_ARCHIVE, QStringLiteral("arc.vex"));
                        SetField(modal, IDC_FILES, QStringLiteral("E9.BIN"));
                        Click(IDOK)(modal);
                    }},
                   {QString::fromLatin1(kExitQuestionErrors), [retain](QWidget* modal) {
                        auto* box = static_cast<QMessageBox*>(modal);
                        QCOMPARE(box->windowTitle(), QStringLiteral("DEVEXWIN 0.2 Beta asks ..."));
                        QCOMPARE(box->icon(), QMessageBox::Question);
                        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
                        Press(retain ? QMessageBox::Yes : QMessageBox::No)(modal);
                    }}});
        QVERIFY(waitForEnd());
        QVERIFY(ConsoleText().find("\n No files") != std::string::npos);
        if (!retain) {
            QVERIFY(run.ended);
            QCOMPARE(run.code, 1);
            QVERIFY(!ConsoleWindow()->isVisible());
            return;
        }
        QVERIFY(!run.ended);
        QVERIFY(ConsoleWindow()->isVisible());
        // Help > About shows the three-line about text.
        QString aboutSeen;
        run.script.push_back({QString::fromLatin1(kAboutText), [&](QWidget* modal) {
                                  aboutSeen = static_cast<QMessageBox*>(modal)->text();
                                  Press(QMessageBox::Ok)(modal);
                              }});
        QMenu* help = ConsoleWindow()->menuBar()->findChildren<QMenu*>().first();
        help->actions().first()->trigger();
        QCOMPARE(aboutSeen.split(QLatin1Char('\n')).size(), 3);
        QVERIFY(aboutSeen.size() <= 256);
        ConsoleWindow()->close();
        QVERIFY(run.ended);
        QCOMPARE(run.code, 1);
    }

    // Another copy runs: Cancel ends with 111 before the banner and without
    // the exit handler; OK runs on as usual. Every running copy counts, not
    // only the first (the third copy is warned while the second runs), and a
    // lock left by a copy that died is no copy.
    void singleInstance_data() {
        QTest::addColumn<QString>("holder");
        QTest::newRow("running, Cancel") << "Cancel";
        QTest::newRow("running, OK") << "OK";
        QTest::newRow("crashed copy") << "dead";
        QTest::newRow("second of two still runs") << "second";
    }

    void singleInstance() {
        QFETCH(QString, holder);
        CopyData(QStringLiteral("short.vex"), work->filePath(QStringLiteral("arc.vex")));
        std::vector<pid_t> copies;
        if (holder == QLatin1String("dead")) {
            QVERIFY(startCopy(false) > 0);
            QCOMPARE(QDir(instanceDirectory()).entryList(QDir::Files).size(), 1);  // its lock stays behind
        } else if (holder == QLatin1String("second")) {
            pid_t first = startCopy(true);
            pid_t second = startCopy(true);
            QVERIFY(first > 0 && second > 0);
            endCopy(first);  // the first copy is gone; the second still runs
            copies.push_back(second);
        } else {
            pid_t copy = startCopy(true);
            QVERIFY(copy > 0);
            copies.push_back(copy);
        }
        auto endCopies = qScopeGuard([&] {
            for (pid_t copy : copies) endCopy(copy);
        });
        std::string consoleAtWarning = "<not shown>";
        QString titleAtWarning;
        start({QStringLiteral("x"), QStringLiteral("arc.vex"), QStringLiteral("out/")},
              {{QString::fromLatin1(kInstanceWarning), [&](QWidget* modal) {
                    consoleAtWarning = ConsoleText();
                    titleAtWarning = shell.frameWindow->windowTitle();
                    auto* box = static_cast<QMessageBox*>(modal);
                    QCOMPARE(box->windowTitle(), QStringLiteral("DEVEXWIN 0.2 Beta Warns ..."));
                    QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
                    Press(holder == QLatin1String("OK") ? QMessageBox::Ok : QMessageBox::Cancel)(modal);
                }}});
        QVERIFY(waitForEnd());
        // The run's own lock went with it: only running copies' locks remain.
        QCOMPARE(QDir(instanceDirectory()).entryList(QDir::Files).size(), int(copies.size()));
        if (holder == QLatin1String("dead")) {
            QCOMPARE(run.seen, QStringList());
            QCOMPARE(run.code, 0);
            return;
        }
        QCOMPARE(consoleAtWarning, std::string());
        QCOMPARE(titleAtWarning, QStringLiteral("DEVEXWIN 0.2 Beta"));
        if (holder != QLatin1String("OK")) {
            QCOMPARE(run.code, 111);
            QCOMPARE(ConsoleText(), std::string());
        } else {
            QCOMPARE(run.code, 0);
            QCOMPARE(ConsoleText().substr(0, Banner().size()), Banner());
            QVERIFY(QFile::exists(work->filePath(QStringLiteral("out/e3.bin"))));
        }
        QVERIFY(!ConsoleWindow()->isVisible());
    }

    // The disk prompt reads one key typed into the text window: n ends the
    // run with 255, any other key retries.
    void diskPromptInWindow_data() {
        QTest::addColumn<bool>("refuse");
        QTest::newRow("n") << true;
        QTest::newRow("retry") << false;
    }

    void diskPromptInWindow() {
        QFETCH(bool, refuse);
        CopyData(QStringLiteral("split"), work->path());
        QString held = work->filePath(QStringLiteral("arc.v00.away"));
        QVERIFY(QFile::rename(work->filePath(QStringLiteral("arc.v00")), held));
        start({QStringLiteral("x"), QStringLiteral("arc.vex"), QStringLiteral("out/")}, {});
        const std::string prompt = "\n Disk with arc.v00 required. Continue ? ";
        QVERIFY(QTest::qWaitFor([&] { return ConsoleText().find(prompt) != std::string::npos; }, 20000));
        if (refuse) {
            QTest::keyClicks(shell.textWindow, QStringLiteral("n"));
            QVERIFY(waitForEnd());
            QVERIFY(ConsoleWindow()->isVisible());  // an error: the window stays
            ConsoleWindow()->close();
            QCOMPARE(run.code, 255);
            // The console says why the run ended.
            const std::string text = ConsoleText();
            const std::string last = " Stopped: cannot open 'arc.v00': the volume is missing and its prompt was refused\n";
            QVERIFY2(text.size() > last.size() && text.substr(text.size() - last.size()) == last, text.c_str());
            return;
        }
        QTest::keyClicks(shell.textWindow, QStringLiteral("y"));  // still missing: asked again
        QVERIFY(QTest::qWaitFor([&] { return ConsoleText().find(prompt + "y" + prompt) != std::string::npos; }, 20000));
        QVERIFY(QFile::rename(held, work->filePath(QStringLiteral("arc.v00"))));
        QTest::keyClick(shell.textWindow, Qt::Key_Return);
        QVERIFY(waitForEnd());
        QCOMPARE(run.code, 0);
        QVERIFY(ConsoleText().find("All OK") != std::string::npos);
    }

    // The console decodes UTF-8 across flushes: whatever byte the output is
    // cut at, the text shown is the same, and a byte that is not UTF-8 shows
    // as one replacement character without spoiling the text around it.
    void consoleUtf8AcrossFlushes() {
        const std::string bytes = "\n caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80 b\x9a d \xce\xb1";
        const std::string shown = "\n caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80 b\xef\xbf\xbd d \xce\xb1";
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
            ResetShellState();
            CreateConsoleWindow();
            ConsolePlatform().writeConsole(bytes.data(), cut);
            ConsoleText();  // shows the first part on its own
            ConsolePlatform().writeConsole(bytes.data() + cut, bytes.size() - cut);
            QCOMPARE(ConsoleText(), shown);
        }
        ResetShellState();
    }

    // A run left behind by the one before (as a failed test leaves it) still
    // has its finish queued when the next run starts: that finish must touch
    // neither the new run's window nor its worker.
    void staleFinishIgnored() {
        CopyData(QStringLiteral("split"), work->path());
        QVERIFY(QFile::rename(work->filePath(QStringLiteral("arc.v00")), work->filePath(QStringLiteral("arc.v00.away"))));
        start({QStringLiteral("x"), QStringLiteral("arc.vex"), QStringLiteral("out/")}, {});
        QVERIFY(QTest::qWaitFor([] { return ConsoleText().find("Continue ? ") != std::string::npos; }, 20000));
        // The window's close ends the input: the prompt reads the end and the
        // worker finishes, its finish queued but not yet handled.
        ConsoleWindow()->close();
        CopyData(QStringLiteral("short.vex"), work->filePath(QStringLiteral("arc2.vex")));
        std::string consoleAtDialog;
        start({}, {{QStringLiteral("CmdBox"),
                    [&](QWidget* modal) {
                        consoleAtDialog = ConsoleText();
                        SetField(modal, IDC_ARCHIVE, QStringLiteral("arc2.vex"));
                        Click(IDOK)(modal);
                    }},
                   {QString::fromLatin1(kExitQuestion), Press(QMessageBox::Yes)}});
        QVERIFY(waitForEnd());
        QCOMPARE(run.seen, QStringList({QStringLiteral("CmdBox"), QString::fromLatin1(kExitQuestion)}));
        QVERIFY(!run.ended);  // Yes: the window stays until the user closes it
        QVERIFY(ConsoleWindow()->isVisible());
        QCOMPARE(consoleAtDialog, Banner());
        QVERIFY(ConsoleText().find("All OK") != std::string::npos);
        ConsoleWindow()->close();
        QVERIFY(run.ended);
        QCOMPARE(run.code, 0);
    }

    // Arguments that look like Qt's own options reach the core as given: as
    // masks they select the files of those names, as devex selects them.
    void qtOptionsReachTheCore() {
        QString devexwin = qEnvironmentVariable("DEVEXWIN_BINARY");
        QString devex = qEnvironmentVariable("DEVEX_BINARY");
        if (devexwin.isEmpty() || devex.isEmpty()) QSKIP("DEVEXWIN_BINARY or DEVEX_BINARY not set");
        const QStringList arguments{"x", "arc.vex", "-reverse", "-style", "fusion", "-platform", "minimal"};
        QMap<QString, QStringList> extracted;
        QMap<QString, int> codes;
        for (const QString& program : {devex, devexwin}) {
            QString where = work->filePath(QFileInfo(program).fileName());
            QVERIFY(QDir().mkpath(where));
            QVERIFY(WriteStoredArchive((where + QStringLiteral("/arc.vex")).toStdString(),
                                       {"-reverse", "-style", "-platform", "other.txt"}));
            QProcess process;
            process.setWorkingDirectory(where);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("TMPDIR"), where);  // its own instance lock
            process.setProcessEnvironment(environment);
            process.start(program, arguments);
            process.closeWriteChannel();
            QVERIFY2(process.waitForFinished(20000), qPrintable(program));
            codes[program] = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
            QStringList names = QDir(where).entryList(QDir::Files, QDir::Name);
            names.removeAll(QStringLiteral("arc.vex"));
            extracted[program] = names;
        }
        QCOMPARE(codes[devex], 0);
        QCOMPARE(extracted[devex], QStringList({"-platform", "-reverse", "-style"}));
        QCOMPARE(codes[devexwin], codes[devex]);
        QCOMPARE(extracted[devexwin], extracted[devex]);
    }

    // The window shows what devex prints for the same run, byte for byte,
    // after the banner.
    void windowOutputMatchesDevex_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("warning");  // the message box a fatal error shows
        QTest::newRow("extract") << "short.vex" << QStringList{"x", "arc.vex", "out/"} << "";
        QTest::newRow("test") << "short.vex" << QStringList{"t", "arc"} << "";
        QTest::newRow("verbose list") << "short.vex" << QStringList{"v", "arc"} << "";
        QTest::newRow("list, volumes") << "split" << QStringList{"l", "arc.vex"} << "";
        QTest::newRow("extract, volumes") << "split" << QStringList{"e", "arc.vex", "*.txt", "o/"} << "";
        QTest::newRow("usage") << "short.vex" << QStringList{"-x", "arc"} << "";
        QTest::newRow("open error") << "short.vex" << QStringList{"x", "missing"} << "File open error";
    }

    void windowOutputMatchesDevex() {
        QFETCH(QString, data);
        QFETCH(QStringList, arguments);
        QFETCH(QString, warning);
        QString devex = qEnvironmentVariable("DEVEX_BINARY");
        if (devex.isEmpty()) QSKIP("DEVEX_BINARY not set");
        QDir().mkpath(work->filePath(QStringLiteral("cli")));
        QDir().mkpath(work->filePath(QStringLiteral("win")));
        auto place = [&](const QString& where) {
            if (data == QLatin1String("split"))
                CopyData(data, work->filePath(where));
            else
                CopyData(data, work->filePath(where + QStringLiteral("/arc.vex")));
        };
        place(QStringLiteral("cli"));
        place(QStringLiteral("win"));
        QProcess cli;
        cli.setWorkingDirectory(work->filePath(QStringLiteral("cli")));
        cli.start(devex, arguments);
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished(20000));
        QByteArray expected = cli.readAllStandardOutput();

        QVERIFY(QDir::setCurrent(work->filePath(QStringLiteral("win"))));
        std::deque<ModalStep> script;
        if (!warning.isEmpty()) script.push_back({warning, Press(QMessageBox::Ok)});
        start(arguments, script);
        QVERIFY(waitForEnd());
        if (!run.ended) ConsoleWindow()->close();
        QVERIFY(run.ended);
        QCOMPARE(run.code, cli.exitCode());
        std::string text = ConsoleText();
        QCOMPARE(text.substr(0, Banner().size()), Banner());
        QCOMPARE(QByteArray::fromStdString(text.substr(Banner().size())), expected);
        QCOMPARE(run.seen.size(), warning.isEmpty() ? 0 : 1);
    }

    // A big file between two small ones, for runs that are stopped within it.
    QByteArray bigContent() const { return QByteArray(4 << 20, 'b'); }
    void writeBigArchive(const QString& path, bool compressed = false) {
        std::string big = bigContent().toStdString();
        QVERIFY(WriteFilesArchive(path.toStdString(), {{"small.txt", "small"}, {"big.bin", big}, {"after.txt", "after"}},
                                  compressed));
    }

    // Holds the run at its `count`th progress report within big.bin.
    void holdInBigFile(int count) {
        auto seen = std::make_shared<int>(0);
        probe = [this, seen, count](const ProgressReport& where) {
            if (where.file != "big.bin" || heldAtGate()) return;
            if (++*seen == count) waitAtGate();
        };
    }

    static QList<QWidget*> statusWidgets() {
        QList<QWidget*> widgets;
        for (const char* name : {"runProgress", "stop", "currentFile"})
            widgets << ConsoleWindow()->findChild<QWidget*>(QLatin1String(name));
        return widgets;
    }

    // Stop, or the window's close request, during a run: it ends as an
    // interrupt ends devex: the file being written is gone, nothing
    // half-written stays, the console says so, exit code 130. The status
    // area shows the run's progress and current file while it goes on.
    void stopAndProgress_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("byClose");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<int>("report");  // the progress report of big.bin that the run is held at
        QTest::newRow("Stop, one thread") << QStringList{"--threads", "1"} << false << false << 3;
        QTest::newRow("close, one thread") << QStringList{"--threads", "1"} << true << false << 3;
        QTest::newRow("Stop, compressed, one thread") << QStringList{"--threads", "1"} << false << true << 2;
        QTest::newRow("Stop, decoded ahead") << QStringList{"--threads", "4"} << false << false << 1;
        QTest::newRow("close, decoded ahead, compressed") << QStringList{"--threads", "4"} << true << true << 1;
    }

    void stopAndProgress() {
        QFETCH(QStringList, options);
        QFETCH(bool, byClose);
        QFETCH(bool, compressed);
        QFETCH(int, report);
        writeBigArchive(work->filePath(QStringLiteral("big.vex")), compressed);
        holdInBigFile(report);
        start(options + QStringList{"x", "big.vex", "out/"}, {});
        QVERIFY(QTest::qWaitFor([this] { return heldAtGate(); }, 20000));
        // The status area: the progress of the volume, the current file, Stop.
        for (QWidget* widget : statusWidgets()) QTRY_VERIFY(widget && widget->isVisible());
        auto* bar = ConsoleWindow()->findChild<QProgressBar*>(QStringLiteral("runProgress"));
        auto* file = ConsoleWindow()->findChild<QLabel*>(QStringLiteral("currentFile"));
        QTRY_COMPARE(file->text(), QStringLiteral("Extracting big.bin"));
        QVERIFY(bar->format().startsWith(QStringLiteral("big.vex ")));
        if (report > 1) QTRY_VERIFY(bar->value() > 0 && bar->value() < 1000);
        QVERIFY(!QFile::exists(work->filePath(QStringLiteral("out/big.bin"))));  // nothing under its name yet
        if (byClose)
            ConsoleWindow()->close();
        else
            QTest::mouseClick(ConsoleWindow()->findChild<QPushButton*>(QStringLiteral("stop")), Qt::LeftButton);
        QVERIFY(ConsoleWindow()->isVisible() || byClose);
        openGate();
        QVERIFY(waitForEnd());
        if (byClose) {
            QVERIFY(run.ended);
            QVERIFY(!ConsoleWindow()->isVisible());
        } else {
            // A run of the process's own arguments that did not end well: the
            // window stays, its status area gone.
            QVERIFY(!run.ended);
            for (QWidget* widget : statusWidgets()) QVERIFY(!widget->isVisible());
            ConsoleWindow()->close();
            QVERIFY(run.ended);
        }
        QCOMPARE(run.code, 130);
        std::string text = ConsoleText();
        const std::string ending = "\n Stopped by the user\n\n";
        QVERIFY2(text.size() > ending.size() && text.substr(text.size() - ending.size()) == ending, text.c_str());
        QVERIFY(text.find("after.txt") == std::string::npos);
        QDir out(work->filePath(QStringLiteral("out")));
        QCOMPARE(out.entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList({QStringLiteral("small.txt")}));
        QCOMPARE(ReadFile(out.filePath(QStringLiteral("small.txt"))), QByteArray("small"));
    }

    // Stop while the volume prompt waits: the run ends as stopped (not as a
    // refused volume), and the file that goes on in the missing volume,
    // half-written so far, is gone.
    void stopAtVolumePrompt() {
        CopyData(QStringLiteral("split"), work->path());
        QVERIFY(QFile::rename(work->filePath(QStringLiteral("arc.v00")), work->filePath(QStringLiteral("arc.v00.away"))));
        start({QStringLiteral("x"), QStringLiteral("arc.vex"), QStringLiteral("out/")}, {});
        const std::string prompt = "\n Disk with arc.v00 required. Continue ? ";
        QVERIFY(QTest::qWaitFor([&] { return ConsoleText().find(prompt) != std::string::npos; }, 20000));
        std::string text = ConsoleText();
        std::size_t line = text.rfind("\n Extracting ", text.find(prompt));
        QVERIFY(line != std::string::npos);
        std::string writing = text.substr(line + 13, text.find_first_of(" \n", line + 13) - line - 13);
        QTest::mouseClick(ConsoleWindow()->findChild<QPushButton*>(QStringLiteral("stop")), Qt::LeftButton);
        QVERIFY(waitForEnd());
        ConsoleWindow()->close();
        QCOMPARE(run.code, 130);
        QVERIFY2(ConsoleText().find(prompt + "\n Stopped by the user\n\n") != std::string::npos, ConsoleText().c_str());
        QVERIFY2(!QFile::exists(work->filePath(QString::fromStdString(writing))), writing.c_str());
        QCOMPARE(QDir(work->filePath(QStringLiteral("out"))).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".devex")),
                 QStringList());
    }

    // The closing question of the dialog path says how the run ended.
    void exitQuestionSaysHowItEnded_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("question");
        QTest::addColumn<int>("code");
        QTest::newRow("finished") << "ok" << QString::fromLatin1(kExitQuestion) << 0;
        QTest::newRow("with errors") << "no files" << QString::fromLatin1(kExitQuestionErrors) << 1;
        QTest::newRow("cancelled") << "cancel" << QString::fromLatin1(kExitQuestionStopped) << 66;
        QTest::newRow("stopped") << "stop" << QString::fromLatin1(kExitQuestionStopped) << 130;
    }

    void exitQuestionSaysHowItEnded() {
        QFETCH(QString, how);
        QFETCH(QString, question);
        QFETCH(int, code);
        writeBigArchive(work->filePath(QStringLiteral("big.vex")));
        if (how == QLatin1String("cancel")) WriteFile(work->filePath(QStringLiteral("small.txt")), "there");
        if (how == QLatin1String("stop")) holdInBigFile(1);
        std::deque<ModalStep> script{{QStringLiteral("CmdBox"), [how](QWidget* modal) {
                                          SetField(modal, IDC_ARCHIVE, QStringLiteral("big.vex"));
                                          if (how == QLatin1String("no files")) SetField(modal, IDC_FILES, QStringLiteral("none"));
                                          if (how == QLatin1String("ok")) SetField(modal, IDC_FILES, QStringLiteral("after.txt"));
                                          Click(IDOK)(modal);
                                      }}};
        if (how == QLatin1String("cancel")) script.push_back({QStringLiteral("QueryBox"), Click(IDCANCEL)});
        QString title;
        script.push_back({question, [&title](QWidget* modal) {
                              title = modal->windowTitle();
                              Press(QMessageBox::No)(modal);
                          }});
        start({}, script);
        if (how == QLatin1String("stop")) {
            QVERIFY(QTest::qWaitFor([this] { return heldAtGate(); }, 20000));
            QTest::mouseClick(ConsoleWindow()->findChild<QPushButton*>(QStringLiteral("stop")), Qt::LeftButton);
            openGate();
        }
        QVERIFY(waitForEnd());
        QCOMPARE(run.code, code);
        QCOMPARE(title, QStringLiteral("DEVEXWIN 0.2 Beta asks ..."));
        QCOMPARE(run.seen.last(), question);
        if (how == QLatin1String("cancel"))
            QVERIFY2(ConsoleText().find("\n Cancelled by the user at small.txt\n") != std::string::npos, ConsoleText().c_str());
    }

    // devex's options before the command, in the window as on the terminal.
    void devexOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("e1After");  // out/e1.bin, "old" before the run (2020)
        QTest::addColumn<QString>("shown");       // in the console
        QByteArray archived = ReadFile(kData + QStringLiteral("/short_expected/e1.bin"));
        QTest::newRow("--overwrite") << QStringList{"--overwrite", "x", "arc.vex", "out/"} << 0 << archived << "All OK";
        QTest::newRow("--skip-existing") << QStringList{"--skip-existing", "x", "arc.vex", "out/"} << 0 << QByteArray("old") << "All OK";
        QTest::newRow("--update, newer") << QStringList{"--update", "x", "arc.vex", "out/"} << 0 << QByteArray("old")
                                         << "Existing file was same or newer";
        QTest::newRow("--threads 1 --times") << QStringList{"--threads", "1", "--times", "--overwrite", "x", "arc.vex", "out/"} << 0
                                             << archived << "All OK";
        QTest::newRow("--") << QStringList{"--overwrite", "--", "x", "arc.vex", "out/"} << 0 << archived << "All OK";
        QTest::newRow("unknown option") << QStringList{"--bogus", "x", "arc.vex", "out/"} << 7 << QByteArray("old")
                                        << "\n unknown option '--bogus'\n";
        QTest::newRow("two ways") << QStringList{"--overwrite", "--update", "x", "arc.vex"} << 7 << QByteArray("old")
                                  << "--overwrite and --update cannot be used together";
        QTest::newRow("--stdout") << QStringList{"--stdout", "x", "arc.vex", "out/"} << 7 << QByteArray("old")
                                  << "\n --json and --stdout write to standard output, which the window does not have\n";
    }

    void devexOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QByteArray, e1After);
        QFETCH(QString, shown);
        CopyData(QStringLiteral("short.vex"), work->filePath(QStringLiteral("arc.vex")));
        QString existing = work->filePath(QStringLiteral("out/e1.bin"));
        WriteFile(existing, "old");
        {
            QFile f(existing);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime(QDate(2030, 6, 1), QTime(12, 0)), QFileDevice::FileModificationTime));
        }
        start(arguments, {});
        QVERIFY(waitForEnd());
        if (!run.ended) ConsoleWindow()->close();
        QCOMPARE(run.code, code);
        QCOMPARE(run.seen, QStringList());  // no question: the option answered it
        QCOMPARE(ReadFile(existing), e1After);
        QVERIFY2(ConsoleText().find(shown.toStdString()) != std::string::npos, ConsoleText().c_str());
        if (code == 7) QVERIFY(ConsoleText().find("Usage:") != std::string::npos);
        if (arguments.contains(QStringLiteral("--times")))
            QVERIFY(QFileInfo(work->filePath(QStringLiteral("out/e2.bin"))).lastModified().daysTo(QDateTime::currentDateTime()) > 365);
        else if (code == 0)
            QVERIFY(QFileInfo(work->filePath(QStringLiteral("out/e2.bin"))).lastModified().daysTo(QDateTime::currentDateTime()) < 2);
    }

    // An overwrite option before --open sets the dialog's flag.
    void optionsBeforeOpen() {
        CopyData(QStringLiteral("short.vex"), work->filePath(QStringLiteral("arc.vex")));
        WriteFile(work->filePath(QStringLiteral("e1.bin")), "old");
        QList<int> checked;
        start({QStringLiteral("--overwrite"), QStringLiteral("--open"), work->filePath(QStringLiteral("arc.vex"))},
              {{QStringLiteral("CmdBox"), [&](QWidget* modal) {
                    for (int id = IDC_OVERWRITE; id <= IDC_RENAME; ++id)
                        if (IsDlgButtonChecked(static_cast<QDialog*>(modal), id)) checked << id;
                    Click(IDOK)(modal);
                }}});
        QVERIFY(waitForEnd());
        QCOMPARE(checked, QList<int>({IDC_OVERWRITE}));
        QCOMPARE(run.seen, QStringList({QStringLiteral("CmdBox")}));
        QCOMPARE(ReadFile(work->filePath(QStringLiteral("e1.bin"))), ReadFile(kData + QStringLiteral("/short_expected/e1.bin")));
        ConsoleWindow()->close();
        QCOMPARE(run.code, 0);
    }

    // --help and --version without a terminal: a box shows the text, and the
    // run ends with 0; nothing else is asked.
    void helpAndVersionInABox_data() {
        QTest::addColumn<QString>("option");
        QTest::newRow("--help") << "--help";
        QTest::newRow("--version") << "--version";
        QTest::newRow("--help after an option") << "--update --help";
    }

    void helpAndVersionInABox() {
        QFETCH(QString, option);
        Options expected;
        expected.help = option.endsWith(QLatin1String("help"));
        expected.version = !expected.help;
        const QString text = QString::fromStdString(InformationText(expected)).trimmed();
        QVERIFY(text.contains(expected.help ? QStringLiteral("--skip-existing") : QStringLiteral("devexwin 0.2")));
        start(option.split(QLatin1Char(' ')), {{text, Press(QMessageBox::Ok)}});
        QVERIFY(waitForEnd());
        QVERIFY(run.ended);
        QCOMPARE(run.code, 0);
        QCOMPARE(run.seen, QStringList({text}));
    }

    // With a terminal, --help and --version print there and end at once,
    // without a window: the program itself, on a pseudo-terminal.
    void helpAndVersionOnATerminal_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QByteArray>("expected");
        Options help;
        help.help = true;
        QByteArray helpText = QByteArray::fromStdString(InformationText(help)).replace("\n", "\r\n");
        QTest::newRow("--help") << "--help" << helpText;
        QTest::newRow("--version") << "--version" << QByteArray("devexwin 0.2\r\n");
    }

    void helpAndVersionOnATerminal() {
        QFETCH(QString, option);
        QFETCH(QByteArray, expected);
        QString program = qEnvironmentVariable("DEVEXWIN_BINARY");
        if (program.isEmpty()) QSKIP("DEVEXWIN_BINARY not set");
        int terminal = -1;
        pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
        QVERIFY(child >= 0);
        if (child == 0) {
            // No display at all: the text needs none.
            unsetenv("DISPLAY");
            setenv("QT_QPA_PLATFORM", "none-such", 1);
            QByteArray path = program.toLocal8Bit(), word = option.toLatin1();
            execl(path.constData(), path.constData(), word.constData(), static_cast<char*>(nullptr));
            _exit(127);
        }
        QByteArray output;
        char buffer[4096];
        for (;;) {
            ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;  // EIO once the child has gone
            output.append(buffer, n);
        }
        close(terminal);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(output, expected);
    }

    // Every error box names the file and the reason, in devex's words; a
    // box is as wide as its title needs.
    void errorBoxesSayWhy_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing archive") << QStringList{"x", "missing"}
                                         << "File open error\n\ncannot open 'missing.vex': No such file or directory";
        QTest::newRow("a directory") << QStringList{"t", "dir.vex"} << "File open error\n\ncannot open 'dir.vex': Is a directory";
        QTest::newRow("not an archive") << QStringList{"l", "junk.vex"} << "Broken archive\n\nbroken archive 'junk.vex'";
    }

    void errorBoxesSayWhy() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, text);
        WriteFile(work->filePath(QStringLiteral("junk.vex")), "this is not an archive, only text in a file");
        QVERIFY(QDir().mkpath(work->filePath(QStringLiteral("dir.vex"))));
        int width = 0, titleWidth = 0;
        start(arguments, {{text, [&](QWidget* modal) {
                               auto* box = static_cast<QMessageBox*>(modal);
                               width = box->width();
                               titleWidth = QFontMetrics(box->font()).horizontalAdvance(box->windowTitle());
                               QCOMPARE(box->windowTitle(), QStringLiteral("DEVEXWIN 0.2 Beta Warns ..."));
                               Press(QMessageBox::Ok)(modal);
                           }}});
        QVERIFY(waitForEnd());
        ConsoleWindow()->close();
        QCOMPARE(run.seen, QStringList({text}));
        QCOMPARE(run.code, 2);
        QVERIFY2(width >= titleWidth + 100, qPrintable(QStringLiteral("%1 for a title of %2").arg(width).arg(titleWidth)));
    }

    // An archive dropped on the window after a run opens the command dialog
    // with it (its folder the target); during a run nothing is taken. A drop
    // on the dialog fills its Archive field.
    void droppedArchives() {
        CopyData(QStringLiteral("short.vex"), work->filePath(QStringLiteral("first.vex")));
        QString folder = work->filePath(QStringLiteral("dropped here"));
        QVERIFY(QDir().mkpath(folder));
        QString dropped = folder + QStringLiteral("/second arc.vex");
        CopyData(QStringLiteral("short.vex"), dropped);
        QString other = work->filePath(QStringLiteral("third.vex"));
        CopyData(QStringLiteral("short.vex"), other);
        auto drop = [](QWidget* target, const QString& file) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(file)});
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &enter);
            if (!enter.isAccepted()) return false;
            QDropEvent dropEvent(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &dropEvent);
            return dropEvent.isAccepted();
        };
        // During the run: refused.
        holdInBigFile(1);
        writeBigArchive(work->filePath(QStringLiteral("big.vex")));
        start({QStringLiteral("t"), QStringLiteral("big.vex")}, {});
        QVERIFY(QTest::qWaitFor([this] { return heldAtGate(); }, 20000));
        QVERIFY(!drop(ConsoleWindow(), dropped));
        openGate();
        QVERIFY(waitForEnd());
        QVERIFY(ConsoleWindow()->isVisible());  // a test keeps its window
        // After it: the dialog, set to the dropped archive; a second drop on
        // the dialog's field replaces it.
        QString archiveField, targetField, afterDrop;
        run.script = {{QStringLiteral("CmdBox"), [&](QWidget* modal) {
                           archiveField = Text(modal, IDC_ARCHIVE);
                           targetField = Text(modal, IDC_TARGETDIR);
                           drop(DlgItem(static_cast<QDialog*>(modal), IDC_ARCHIVE), other);
                           afterDrop = Text(modal, IDC_ARCHIVE);
                           drop(DlgItem(static_cast<QDialog*>(modal), IDC_ARCHIVE), dropped);
                           Click(IDOK)(modal);
                       }}};
        QVERIFY(drop(ConsoleWindow(), dropped));
        QVERIFY(QTest::qWaitFor([] { return shell.runEnded && shell.worker == nullptr && !shell.finishedFolder.isEmpty(); }, 20000));
        QCOMPARE(archiveField, QLatin1Char('"') + dropped + QLatin1Char('"'));
        QCOMPARE(targetField, folder);
        QCOMPARE(afterDrop, other);
        QVERIFY(!run.ended);
        QVERIFY(ConsoleWindow()->isVisible());
        QCOMPARE(shell.finishedFolder, folder);
        QCOMPARE(ReadFile(folder + QStringLiteral("/e3.bin")), ReadFile(kData + QStringLiteral("/short_expected/e3.bin")));
        QVERIFY(ConsoleText().find("E \"" + dropped.toStdString() + "\" \n") != std::string::npos);
        ConsoleWindow()->close();
        QVERIFY(run.ended);
        QCOMPARE(run.code, 0);
    }

    // The archives and target folders of earlier runs are remembered and
    // offered under their fields (Down opens the list); an archive chosen
    // there is the program's text, quoted, and reaches the run as it is.
    void rememberedFoldersAndArchives() {
        QString folder = work->filePath(QStringLiteral("my archives"));
        QString target = work->filePath(QStringLiteral("target one"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(target));
        QString archive = folder + QStringLiteral("/kept one.vex");
        CopyData(QStringLiteral("short.vex"), archive);
        start({}, {{QStringLiteral("CmdBox"), [&](QWidget* modal) {
                        SetField(modal, IDC_ARCHIVE, QLatin1Char('"') + archive + QLatin1Char('"'));
                        SetField(modal, IDC_TARGETDIR, target);
                        Click(IDOK)(modal);
                    }},
                   {QString::fromLatin1(kExitQuestion), Press(QMessageBox::No)}});
        QVERIFY(waitForEnd());
        QCOMPARE(run.code, 0);
        QSettings settings(work->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        QCOMPARE(settings.value(QLatin1String(kRecentArchives)).toStringList(), QStringList({archive}));
        QCOMPARE(settings.value(QLatin1String(kRecentTargets)).toStringList(), QStringList({target}));
        endRun();
        poller.start();
        QVERIFY(QDir::setCurrent(work->path()));
        QStringList offeredArchives, offeredTargets;
        QString chosen;
        QString second = work->filePath(QStringLiteral("second"));
        start({}, {{QStringLiteral("CmdBox"), [&](QWidget* modal) {
                        auto* dialog = static_cast<QDialog*>(modal);
                        auto* field = static_cast<QLineEdit*>(DlgItem(dialog, IDC_ARCHIVE));
                        QTest::keyClick(field, Qt::Key_Down);
                        QCompleter* completer = field->completer();
                        QVERIFY(completer && completer->popup()->isVisible());
                        for (int row = 0; row < completer->completionModel()->rowCount(); ++row)
                            offeredArchives << completer->completionModel()->index(row, 0).data().toString();
                        completer->popup()->setCurrentIndex(completer->completionModel()->index(0, 0));
                        QTest::keyClick(completer->popup(), Qt::Key_Return);
                        chosen = field->text();
                        auto* targetField = static_cast<QLineEdit*>(DlgItem(dialog, IDC_TARGETDIR));
                        targetField->clear();
                        QTest::keyClick(targetField, Qt::Key_Down);
                        QCompleter* targets = targetField->completer();
                        QVERIFY(targets && targets->popup()->isVisible());
                        for (int row = 0; row < targets->completionModel()->rowCount(); ++row)
                            offeredTargets << targets->completionModel()->index(row, 0).data().toString();
                        targets->popup()->hide();
                        targetField->setText(second);
                        Click(IDOK)(modal);
                    }},
                   {QStringLiteral("The Target Directory\n%1\ndoes not exist. Do you wish to create it?").arg(second),
                    Press(QMessageBox::Yes)},
                   {QString::fromLatin1(kExitQuestion), Press(QMessageBox::No)}});
        QVERIFY(waitForEnd());
        QCOMPARE(run.code, 0);
        QCOMPARE(offeredArchives, QStringList({QLatin1Char('"') + archive + QLatin1Char('"')}));
        QCOMPARE(offeredTargets, QStringList({target}));
        QCOMPARE(chosen, QLatin1Char('"') + archive + QLatin1Char('"'));
        QCOMPARE(ReadFile(second + QStringLiteral("/e3.bin")), ReadFile(kData + QStringLiteral("/short_expected/e3.bin")));
        QSettings after(work->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        QCOMPARE(after.value(QLatin1String(kRecentTargets)).toStringList(), QStringList({second, target}));
    }
};

QTEST_MAIN(DevexWinTest)
#include "tst_devexwin.moc"
