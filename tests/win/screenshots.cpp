// SPDX-License-Identifier: MIT
// Takes PNG pictures of devexwin's console window after a run and of its two
// dialogs, drawn by the same code as the product, as they are on the screen:
// run it under a window manager (scripts/screenshots.sh uses Xvfb with
// openbox) and each picture shows the window with its real decorations.
//   devexwin_screenshots <output directory> [name suffix]
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

#include "devexwin.h"
#include "dialogs.h"
#include "test_archives.h"

namespace {

// Waits until the window is shown and the window manager has framed it and
// drawn the frame.
void WaitUntilFramed(QWidget* window) {
    if (!QTest::qWaitForWindowExposed(window)) std::fprintf(stderr, "%s: not exposed\n", qPrintable(window->windowTitle()));
    if (!QTest::qWaitFor([window] { return window->frameGeometry() != window->geometry(); }, 5000))
        std::fprintf(stderr, "%s: no decorations (no window manager?)\n", qPrintable(window->windowTitle()));
    QTest::qWait(300);  // the frame's repaint
}

// What `xwininfo` tells of an X window, field by field.
QMap<QString, QString> WindowInfo(const QStringList& arguments) {
    QProcess info;
    info.start(QStringLiteral("xwininfo"), arguments);
    QMap<QString, QString> values;
    if (!info.waitForFinished(5000)) return values;
    for (const QString& line : QString::fromLocal8Bit(info.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        int colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0) values[line.left(colon).trimmed()] = line.mid(colon + 1).trimmed();
    }
    return values;
}

// The window's frame on the screen in device pixels, as the X server has it:
// the window manager's frame is the window's ancestor just below the root.
// Its decorations are drawn at the screen's own scale, so Qt's frame margins,
// scaled to logical pixels, can be off at 200 %.
QRect DeviceFrame(QWidget* window) {
    QString id = QStringLiteral("0x") + QString::number(window->winId(), 16);
    for (int depth = 0; depth < 8; ++depth) {
        QMap<QString, QString> tree = WindowInfo({QStringLiteral("-children"), QStringLiteral("-id"), id});
        QString parent = tree.value(QStringLiteral("Parent window id")).section(QLatin1Char(' '), 0, 0);
        QString root = tree.value(QStringLiteral("Root window id")).section(QLatin1Char(' '), 0, 0);
        if (parent.isEmpty() || root.isEmpty()) break;
        if (parent != root) {
            id = parent;
            continue;
        }
        QMap<QString, QString> frame = WindowInfo({QStringLiteral("-id"), id});
        return QRect(frame.value(QStringLiteral("Absolute upper-left X")).toInt(),
                     frame.value(QStringLiteral("Absolute upper-left Y")).toInt(), frame.value(QStringLiteral("Width")).toInt(),
                     frame.value(QStringLiteral("Height")).toInt());
    }
    const qreal scale = window->devicePixelRatioF();
    const QRect frame = window->frameGeometry();
    return QRect(QPoint(int(frame.x() * scale), int(frame.y() * scale)), frame.size() * scale);
}

// The window with its decorations, grabbed from the screen, in device pixels.
bool Save(QWidget* window, const QString& path) {
    WaitUntilFramed(window);
    QImage screen = window->screen()->grabWindow(0).toImage();
    QImage picture = screen.copy(DeviceFrame(window));
    bool ok = !picture.isNull() && picture.save(path);
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), picture.width(), picture.height());
    return ok;
}

// Holds a run at a point of its progress until the pictures are taken.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool held = false;
    bool open = false;
};
Gate gate;

void HoldRun() {
    std::unique_lock<std::mutex> hold(gate.lock);
    gate.held = true;
    gate.opened.wait(hold, [] { return gate.open; });
}

void OpenGate() {
    {
        std::lock_guard<std::mutex> hold(gate.lock);
        gate.open = true;
    }
    gate.opened.notify_all();
}

bool Held() {
    std::lock_guard<std::mutex> hold(gate.lock);
    return gate.held;
}

// Runs `act` on the next modal window of `kind` (a dialog's resource name,
// or "box" for a message box) once it is on the screen.
void OnModal(const QString& kind, std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, kind, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        const bool box = qobject_cast<QMessageBox*>(modal) != nullptr;
        if (box != (kind == QLatin1String("box")) || (!box && modal->objectName() != kind)) return;
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

void Press(QWidget* modal, QMessageBox::StandardButton which) { static_cast<QMessageBox*>(modal)->button(which)->click(); }

// A run of the program in a fresh console window.
QMainWindow* StartRun(const std::vector<std::string>& arguments, const QString& settings,
                      std::function<void(const ProgressReport&)> probe = nullptr) {
    ResetShellState();
    ShellOptions options;
    options.arguments = arguments;
    options.settingsFile = settings;
    options.onProcessEnd = [](int) {};
    options.progressProbe = std::move(probe);
    StartProgram(options);
    return ConsoleWindow();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: devexwin_screenshots <output directory> [name suffix]\n");
        return 2;
    }
    QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QString suffix = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    QDir().mkpath(out);
    QTemporaryDir work;
    QDir data(QStringLiteral(DEVEXWIN_TEST_DATA "/split"));
    for (const QString& name : data.entryList(QDir::Files)) QFile::copy(data.filePath(name), work.filePath(name));
    QDir::setCurrent(work.path());
    const QString settings = work.filePath(QStringLiteral("settings.ini"));
    auto picture = [&](QWidget* window, const char* name) {
        return Save(window, out + QStringLiteral("/%1%2.png").arg(QLatin1String(name), suffix));
    };

    // A test run keeps its window open: the console after the run.
    QMainWindow* frame = StartRun({"devexwin", "t", "arc.vex"}, settings);
    if (!QTest::qWaitFor([] { return shell.runEnded; }, 20000)) return 1;
    frame->resize(660, 300);
    bool ok = picture(frame, "console");

    QDialog* cmd = CreateCmdBox(frame);
    SetDlgItemText(cmd, IDC_ARCHIVE, "arc.vex");
    static_cast<QPlainTextEdit*>(DlgItem(cmd, IDC_FILES))->setPlainText(QStringLiteral("*.txt\n*.bin"));
    cmd->show();
    ok = picture(cmd, "cmdbox") && ok;
    std::printf("dialog font %.1f pt; 4 x 8 dialog units = %d x %d px; CmdBox grown by %.3f x %.3f to fit its texts\n",
                DialogFont().pointSizeF(), DialogUnitsX(4), DialogUnitsY(8), cmd->property("fitScaleX").toDouble(),
                cmd->property("fitScaleY").toDouble());

    // The question for a Target Directory that does not exist.
    const QString missing = work.filePath(QStringLiteral("Pictures/2024"));
    SetDlgItemText(cmd, IDC_TARGETDIR, missing.toStdString());
    OnModal(QStringLiteral("box"), [&](QWidget* box) {
        ok = picture(box, "newfolder") && ok;
        Press(box, QMessageBox::No);
    });
    CMDDLGPROC(cmd, DialogMessage::Command, IDOK);
    delete cmd;

    queryBox.question = {"out\\first.txt", "out/first.txt"};
    QDialog* query = CreateQueryBox(frame);
    query->show();
    ok = picture(query, "querybox") && ok;
    std::printf("QueryBox grown by %.3f x %.3f to fit its texts\n", query->property("fitScaleX").toDouble(),
                query->property("fitScaleY").toDouble());
    delete query;
    frame->close();

    // A long extraction, held in its big file: the progress, then Stop.
    std::string big(24 << 20, 'b');
    WriteFilesArchive(work.filePath(QStringLiteral("big.vex")).toStdString(),
                      {{"readme.txt", "a small file"}, {"photos/big.bin", big}, {"after.txt", "after"}});
    auto reports = std::make_shared<int>(0);
    frame = StartRun({"devexwin", "--threads", "1", "x", "big.vex", "out/"}, settings, [reports](const ProgressReport& where) {
        if (where.file == "photos/big.bin" && ++*reports == 300) HoldRun();
    });
    frame->resize(660, 300);
    if (!QTest::qWaitFor(Held, 20000)) return 1;
    QTest::qWait(300);  // the status area's next look at the progress
    ok = picture(frame, "progress") && ok;
    QTest::mouseClick(frame->findChild<QPushButton*>(QStringLiteral("stop")), Qt::LeftButton);
    OpenGate();
    if (!QTest::qWaitFor([] { return shell.runEnded; }, 20000)) return 1;
    ok = picture(frame, "stopped") && ok;
    frame->close();

    // Opened from a file manager: after the run, where the files went.
    const QString downloads = work.filePath(QStringLiteral("My Downloads"));
    QDir().mkpath(downloads);
    for (const QString& name : data.entryList(QDir::Files))
        QFile::copy(data.filePath(name), downloads + QStringLiteral("/photos 2024") + name.mid(3));
    OnModal(QStringLiteral("CmdBox"), [](QWidget* modal) { static_cast<QPushButton*>(DlgItem(static_cast<QDialog*>(modal), IDOK))->click(); });
    frame = StartRun({"devexwin", "--open", (downloads + QStringLiteral("/photos 2024.vex")).toStdString()}, settings);
    frame->resize(660, 300);
    if (!QTest::qWaitFor([] { return shell.runEnded; }, 20000)) return 1;
    ok = picture(frame, "finished") && ok;
    frame->close();

    // An error box with its reason.
    OnModal(QStringLiteral("box"), [&](QWidget* box) {
        ok = picture(box, "errorbox") && ok;
        Press(box, QMessageBox::Ok);
    });
    frame = StartRun({"devexwin", "x", "backup.vex"}, settings);
    frame->resize(660, 300);
    if (!QTest::qWaitFor([] { return shell.runEnded; }, 20000)) return 1;
    frame->close();

    if (suffix.isEmpty()) {
        QImage icon = DevexIcon().toImage();
        ok = icon.scaled(128, 128).save(out + QStringLiteral("/icon.png")) && ok;
    }

    ResetShellState();
    QDir::setCurrent(QDir::rootPath());
    return ok ? 0 : 1;
}
