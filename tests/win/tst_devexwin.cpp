// devexwin in its window, offscreen: start-up and exit, both dialogs, the
// console input, and the window's output against devex's for the same runs.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLockFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "devexwin.h"
#include "driver/driver.h"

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
};
RunRecord run;

QString ModalKind(QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) return box->text();
    return modal->objectName();
}

// Answers the modal windows in script order as they appear; anything not in
// the script is recorded and left alone, so the run never ends and the test
// fails on its wait.
void PollModals() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal->property("answered").toBool()) return;
    QString kind = ModalKind(modal);
    modal->setProperty("answered", true);
    run.seen << kind;
    if (run.script.empty() || run.script.front().kind != kind) return;
    ModalStep step = run.script.front();
    run.script.pop_front();
    step.act(modal);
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

}  // namespace

class DevexWinTest : public QObject {
    Q_OBJECT

    QTemporaryDir* work = nullptr;
    QString startDir;
    QTimer poller;

    QString lockPath() const { return work->filePath(QStringLiteral("instance.lock")); }

    void start(const QStringList& arguments, std::deque<ModalStep> script) {
        ResetCoreState();
        ResetShellState();
        run = RunRecord{};
        run.script = std::move(script);
        ShellOptions options;
        options.arguments.emplace_back("devexwin");
        for (const QString& a : arguments) options.arguments.push_back(a.toStdString());
        options.lockPath = lockPath();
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
        work = new QTemporaryDir(QStringLiteral("/tmp/devexwin-XXXXXX"));
        QVERIFY(work->isValid());
        startDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work->path()));
        poller.start();
    }

    void cleanup() {
        poller.stop();
        if (QWidget* modal = QApplication::activeModalWidget()) modal->hide();
        if (!run.ended && ConsoleWindow()) ConsoleWindow()->close();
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
};

QTEST_MAIN(DevexWinTest)
#include "tst_devexwin.moc"
