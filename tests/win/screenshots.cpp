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

#include <cstdio>

#include "devexwin.h"
#include "dialogs.h"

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

    // A test run keeps its window open: the console after the run.
    ShellOptions options;
    options.arguments = {"devexwin", "t", "arc.vex"};
    options.onProcessEnd = [](int) {};
    StartProgram(options);
    if (!QTest::qWaitFor([] { return shell.runEnded; }, 20000)) return 1;
    QMainWindow* frame = ConsoleWindow();
    frame->resize(660, 300);
    bool ok = Save(frame, out + QStringLiteral("/console%1.png").arg(suffix));

    QDialog* cmd = CreateCmdBox(frame);
    SetDlgItemText(cmd, IDC_ARCHIVE, "arc.vex");
    static_cast<QPlainTextEdit*>(DlgItem(cmd, IDC_FILES))->setPlainText(QStringLiteral("*.txt\n*.bin"));
    cmd->show();
    ok = Save(cmd, out + QStringLiteral("/cmdbox%1.png").arg(suffix)) && ok;
    std::printf("dialog font %.1f pt; 4 x 8 dialog units = %d x %d px; CmdBox grown by %.3f x %.3f to fit its texts\n",
                DialogFont().pointSizeF(), DialogUnitsX(4), DialogUnitsY(8), cmd->property("fitScaleX").toDouble(),
                cmd->property("fitScaleY").toDouble());
    delete cmd;

    queryBox.question = {"out\\first.txt", "out/first.txt"};
    QDialog* query = CreateQueryBox(frame);
    query->show();
    ok = Save(query, out + QStringLiteral("/querybox%1.png").arg(suffix)) && ok;
    std::printf("QueryBox grown by %.3f x %.3f to fit its texts\n", query->property("fitScaleX").toDouble(),
                query->property("fitScaleY").toDouble());
    delete query;

    if (suffix.isEmpty()) {
        QImage icon = DevexIcon().toImage();
        ok = icon.scaled(128, 128).save(out + QStringLiteral("/icon.png")) && ok;
    }

    frame->close();
    QDir::setCurrent(QDir::rootPath());
    return ok ? 0 : 1;
}
