// devexwin in its window, offscreen: start-up and exit, both dialogs, the
// console input, and the window's output against devex's for the same runs.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <csignal>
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
    if (run.script.empty() || run.script.front().kind != kind) return;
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

}  // namespace

class DevexWinTest : public QObject {
    Q_OBJECT

    QTemporaryDir* work = nullptr;
    QString startDir;
    QTimer poller;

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
        options.onProcessEnd = [](int code) {
            run.ended = true;
            run.code = code;
        };
        StartProgram(options);
    }

    // Waits until the program has ended, or has finished its run and keeps
    // its window open.
    bool waitForEnd() {
        return QTest::qWaitFor([] { return run.ended || (shell.runEnded && ConsoleWindow()->isVisible()); }, 20000);
    }

private slots:
    void initTestCase() {
        poller.setInterval(10);
        connect(&poller, &QTimer::timeout, this, &PollModals);
    }

    void init() {
        run = RunRecord{};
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
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ok));
        // Tab order: the tab stops in template order, radios left out.
        QList<int> order;
        for (int i = 0; i < 6; ++i) {
            order << QApplication::focusWidget()->objectName().toInt();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(order, QList<int>({IDOK, IDCANCEL, IDC_BROWSE, IDC_ARCHIVE, IDC_FILES, IDC_TARGETDIR}));
        QCOMPARE(QApplication::focusWidget()->objectName().toInt(), int(IDOK));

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
        QVERIFY(overwrite->isDefault());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(overwrite));
        QList<int> order;
        for (int i = 0; i < 6; ++i) {
            order << QApplication::focusWidget()->objectName().toInt();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(order, QList<int>({IDC_QOVERWRITE, IDCANCEL, IDC_QRENAME, IDC_QNAME, IDC_QSKIP, IDC_QUPDATE}));
        auto* name = static_cast<QLineEdit*>(DlgItem(dialog, IDC_QNAME));
        name->end(false);
        QTest::keyClicks(name, QStringLiteral("x"));
        QCOMPARE(name->text(), QStringLiteral("out/Mixed Case.txt") + AsTyped(QStringLiteral("x")));
        QTest::keyClick(overwrite, Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(queryBox.reply.answer, ConflictAnswer::Overwrite);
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
                option.text = text = button->text();
                room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
                room.adjust(2, 0, -2, 0);  // the text must not touch the frame
            } else if (auto* radio = qobject_cast<QRadioButton*>(control)) {
                QStyleOptionButton option;
                option.initFrom(radio);
                option.text = text = radio->text();
                room = radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
            } else if (auto* label = qobject_cast<QLabel*>(control)) {
                text = label->text();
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
        QCOMPARE(Text(dialog, IDC_ARCHIVE), longText.left(59));

        QString chosen = work->filePath(QStringLiteral("arc.vex"));
        run.script.push_back({QStringLiteral("FileDialog"), [chosen](QWidget* modal) {
                                  auto* open = static_cast<QFileDialog*>(modal);
                                  // What the user types into the dialog's name field.
                                  open->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(chosen);
                                  QMetaObject::invokeMethod(open, "accept");
                              }});
        QTest::mouseClick(DlgItem(dialog, IDC_BROWSE), Qt::LeftButton);
        QCOMPARE(Text(dialog, IDC_ARCHIVE), chosen);
        QCOMPARE(run.seen.size(), 2);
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
        QTest::newRow("files cut at 119") << int(IDC_CURRENTDIR) << "A" << longMasks << QByteArray("E A ") + QByteArray(119, 'M')
                                          << L{"E", "A", QByteArray(119, 'M')};
        QTest::newRow("archive cut at 59") << int(IDC_CURRENTDIR) << longArchive << "" << QByteArray("E ") + QByteArray(59, 'A') + " "
                                           << L{"E", QByteArray(59, 'A')};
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

    // A target directory that cannot be set: Cancel ends with 113 and asks
    // nothing; OK extracts into the current directory.
    void targetDirectoryFailure_data() {
        QTest::addColumn<bool>("goOn");
        QTest::newRow("Cancel") << false;
        QTest::newRow("OK") << true;
    }

    void targetDirectoryFailure() {
        QFETCH(bool, goOn);
        CopyData(QStringLiteral("short.vex"), work->filePath(QStringLiteral("arc.vex")));
        std::deque<ModalStep> script{
            {QStringLiteral("CmdBox"),
             [&](QWidget* modal) {
                 SetField(modal, IDC_ARCHIVE, QStringLiteral("arc.vex"));
                 SetField(modal, IDC_TARGETDIR, work->filePath(QStringLiteral("missing")));
                 Click(IDOK)(modal);
             }},
            {QStringLiteral("Could not set Target Directory!"), [goOn](QWidget* modal) {
                 auto* box = static_cast<QMessageBox*>(modal);
                 QCOMPARE(box->windowTitle(), QStringLiteral("DEVEXWIN 0.2 Beta Warns ..."));
                 QCOMPARE(box->icon(), QMessageBox::Warning);
                 QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
                 Press(goOn ? QMessageBox::Ok : QMessageBox::Cancel)(modal);
             }}};
        if (goOn) script.push_back({QString::fromLatin1(kExitQuestion), Press(QMessageBox::No)});
        start({}, script);
        QVERIFY(waitForEnd());
        if (!goOn) {
            QCOMPARE(run.code, 113);
            QCOMPARE(ConsoleText(), Banner() + "\n");
            QCOMPARE(run.seen.size(), 2);
            return;
        }
        QCOMPARE(run.code, 0);
        QVERIFY(script.empty() || run.script.empty());
        QCOMPARE(ReadFile(work->filePath(QStringLiteral("e2.bin"))), ReadFile(kData + QStringLiteral("/short_expected/e2.bin")));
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
    // comes with the archive's full path and its folder as the target, and
    // the run extracts there, not where the file manager runs.
    void openFromFileManager_data() {
        QTest::addColumn<bool>("relative");
        QTest::newRow("full path") << false;
        QTest::newRow("relative path") << true;
    }

    void openFromFileManager() {
        QFETCH(bool, relative);
        QString folder = work->filePath(QStringLiteral("downloads"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(work->filePath(QStringLiteral("elsewhere"))));
        QString archive = folder + QStringLiteral("/arc.vex");
        CopyData(QStringLiteral("short.vex"), archive);
        QVERIFY(QDir::setCurrent(work->filePath(QStringLiteral("elsewhere"))));
        QString given = relative ? QStringLiteral("../downloads/arc.vex") : archive;
        QString archiveField, targetField;
        start({QStringLiteral("--open"), given},
              {{QStringLiteral("CmdBox"),
                [&](QWidget* modal) {
                    archiveField = Text(modal, IDC_ARCHIVE);
                    targetField = Text(modal, IDC_TARGETDIR);
                    Click(IDOK)(modal);
                }},
               {QString::fromLatin1(kExitQuestion), Press(QMessageBox::No)}});
        QVERIFY(waitForEnd());
        QCOMPARE(archiveField, archive);
        QCOMPARE(targetField, folder);
        QCOMPARE(run.seen, QStringList({QStringLiteral("CmdBox"), QString::fromLatin1(kExitQuestion)}));
        QCOMPARE(run.code, 0);
        for (const char* name : {"e1.bin", "e2.bin", "e3.bin"})
            QCOMPARE(ReadFile(folder + QLatin1Char('/') + QLatin1String(name)),
                     ReadFile(kData + QStringLiteral("/short_expected/") + QLatin1String(name)));
        QCOMPARE(QDir(work->filePath(QStringLiteral("elsewhere"))).entryList(QDir::Files), QStringList());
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
        QTest::newRow("Rename, 59 read") << "Rename" << longName << 2020 << 0 << QByteArray("old") << longName.left(59)
                                         << QByteArray("\n Renaming out/e1.bin to ") + longName.left(59).toLatin1();
        QTest::newRow("Update, older") << "Update" << "" << 1990 << 0 << archived << "" << QByteArray("\n Existing file was older");
        QTest::newRow("Update, newer") << "Update" << "" << 2020 << 0 << QByteArray("old") << ""
                                       << QByteArray("\n Existing file was same or newer");
        QTest::newRow("Cancel") << "Cancel" << "" << 2020 << 66 << QByteArray("old") << "" << QByteArray("");
        QTest::newRow("close") << "close" << "" << 2020 << 66 << QByteArray("old") << "" << QByteArray("");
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
                   {QString::fromLatin1(kExitQuestion), [retain](QWidget* modal) {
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
};

QTEST_MAIN(DevexWinTest)
#include "tst_devexwin.moc"
