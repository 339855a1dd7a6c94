// Takes PNG pictures of devexwin's console window after a run and of its two
// dialogs, drawn by the same code as the product. Under a bare X server or
// offscreen no window manager draws captions, so each picture gets a plain
// caption bar with the window's own title.
//   devexwin_screenshots <output directory>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "devexwin.h"
#include "driver/driver.h"

namespace {

QImage WithCaption(QWidget* window) {
    QImage client = window->grab().toImage();
    const int bar = 22;
    QImage framed(client.width() + 4, client.height() + bar + 4, QImage::Format_RGB32);
    framed.fill(QColor(0xC0, 0xC0, 0xC0));
    QPainter p(&framed);
    p.fillRect(2, 2, framed.width() - 4, bar, QColor(0x00, 0x00, 0x80));
    QFont font = p.font();
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(2, 2, framed.width() - 4, bar), Qt::AlignCenter, window->windowTitle());
    p.drawImage(2, bar + 2, client);
    return framed;
}

bool Save(QWidget* window, const QString& path) {
    bool ok = WithCaption(window).save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    if (argc != 2) {
        std::fprintf(stderr, "usage: devexwin_screenshots <output directory>\n");
        return 2;
    }
    QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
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
    QTest::qWait(100);
    bool ok = Save(frame, out + QStringLiteral("/console.png"));

    QDialog* cmd = CreateCmdBox(frame);
    SetDlgItemText(cmd, IDC_ARCHIVE, "ARC.VEX");
    static_cast<QPlainTextEdit*>(DlgItem(cmd, IDC_FILES))->setPlainText(QStringLiteral("*.TXT\n*.BIN"));
    cmd->show();
    QTest::qWait(100);
    ok = Save(cmd, out + QStringLiteral("/cmdbox.png")) && ok;
    delete cmd;

    queryBox.shownTarget = "out/first.txt";
    QDialog* query = CreateQueryBox(frame);
    query->show();
    QTest::qWait(100);
    ok = Save(query, out + QStringLiteral("/querybox.png")) && ok;
    delete query;

    QImage icon = DevexIcon().toImage();
    ok = icon.scaled(128, 128).save(out + QStringLiteral("/icon.png")) && ok;

    frame->close();
    QDir::setCurrent(QDir::rootPath());
    return ok ? 0 : 1;
}
