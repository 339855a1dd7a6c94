// SPDX-License-Identifier: MIT
// devexwin's first dialogs under a real window manager (scripts/with-openbox.sh
// runs this on Xvfb with openbox): the command dialog, a conflict dialog that
// comes at once and the instance warning are placed relative to the console
// where the window manager put it, not where the console was before that.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "devexwin.h"

namespace {

const QString kData = QStringLiteral(DEVEXWIN_TEST_DATA);

// Where the first modal window of the run appeared, and the console then.
struct Seen {
    QString kind;
    QRect frame;         // the modal window with its decorations
    QRect consoleFrame;  // the console with its decorations
    QPoint client;       // the console's client area, top left on the screen
};

}  // namespace

class PlacementTest : public QObject {
    Q_OBJECT

    QTemporaryDir* work = nullptr;
    bool ended = false;

    // Runs the program until its first modal window is up and mapped, notes
    // where it is, then closes it and waits for the run's end.
    Seen firstModal(const QStringList& arguments) {
        ResetShellState();
        ended = false;
        ShellOptions options;
        options.arguments.emplace_back("devexwin");
        for (const QString& a : arguments) options.arguments.push_back(a.toStdString());
        options.instanceDirectory = work->filePath(QStringLiteral("instances"));
        options.onProcessEnd = [this](int) { ended = true; };
        Seen seen;
        QTimer poll;
        poll.setInterval(20);
        // The wait for the decorations runs the event loop, and with it this
        // timer: a busy machine would enter the check again, the inner one
        // would close the window, and the outer one would then note the frame
        // of a window already closed.
        bool looking = false;
        connect(&poll, &QTimer::timeout, [&] {
            if (looking) return;
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || !modal->windowHandle() || !modal->windowHandle()->isExposed()) return;
            if (seen.kind.isEmpty()) {
                looking = true;
                // The decorations' size comes from the window manager soon after.
                if (!QTest::qWaitFor([modal] { return modal->frameGeometry() != modal->geometry(); }, 5000))
                    qWarning("no decorations");
                auto* box = qobject_cast<QMessageBox*>(modal);
                seen.kind = box ? box->text() : modal->objectName();
                seen.frame = modal->frameGeometry();
                seen.consoleFrame = ConsoleWindow()->frameGeometry();
                seen.client = ConsoleWindow()->centralWidget()->mapToGlobal(QPoint(0, 0));
                looking = false;
            }
            modal->close();
        });
        poll.start();
        StartProgram(options);
        // A plain event loop, as the program's own: the program's first calls
        // on the GUI thread are answered at once, not between the pauses of a
        // test's wait, so its first dialog comes as early as in the product.
        QEventLoop loop;
        QTimer check;
        connect(&check, &QTimer::timeout, &loop, [&] {
            if (ended || shell.runEnded) loop.quit();
        });
        check.start(20);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        bool finished = ended || shell.runEnded;
        poll.stop();
        if (ConsoleWindow()) ConsoleWindow()->close();
        if (!QTest::qWaitFor([this] { return ended; }, 5000) || !finished) qFatal("the run did not end");
        return seen;
    }

private slots:
    void init() {
        work = new QTemporaryDir;
        QVERIFY(work->isValid());
        QVERIFY(QDir::setCurrent(work->path()));
        QVERIFY(QFile::copy(kData + QStringLiteral("/short.vex"), work->filePath(QStringLiteral("arc.vex"))));
    }

    void cleanup() {
        QDir::setCurrent(QDir::rootPath());
        delete work;
        work = nullptr;
    }

    void cmdBoxRelativeToClientArea() {
        Seen seen = firstModal({});
        QCOMPARE(seen.kind, QStringLiteral("CmdBox"));
        QCOMPARE(seen.frame.topLeft(), seen.client + QPoint(DialogUnitsX(20), DialogUnitsY(50)));
    }

    void queryBoxAtOnceRelativeToClientArea() {
        QDir().mkpath(work->filePath(QStringLiteral("out")));
        QFile existing(work->filePath(QStringLiteral("out/e1.bin")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        Seen seen = firstModal({QStringLiteral("x"), QStringLiteral("arc.vex"), QStringLiteral("out/")});
        QCOMPARE(seen.kind, QStringLiteral("QueryBox"));
        QCOMPARE(seen.frame.topLeft(), seen.client);
    }

    void instanceWarningOverConsole() {
        QDir().mkpath(work->filePath(QStringLiteral("instances")));
        QLockFile other(work->filePath(QStringLiteral("instances/other.lock")));
        QVERIFY(other.tryLock(0));
        Seen seen = firstModal({QStringLiteral("x"), QStringLiteral("arc.vex"), QStringLiteral("out/")});
        QCOMPARE(seen.kind, QString::fromLatin1(kInstanceWarning));
        // Centred over the console: the centres within a few pixels.
        QPoint offset = seen.frame.center() - seen.consoleFrame.center();
        QVERIFY2(offset.manhattanLength() <= 40, qPrintable(QStringLiteral("box %1,%2 console %3,%4")
                                                              .arg(seen.frame.x()).arg(seen.frame.y())
                                                              .arg(seen.consoleFrame.x()).arg(seen.consoleFrame.y())));
    }
};

QTEST_MAIN(PlacementTest)
#include "tst_placement.moc"
