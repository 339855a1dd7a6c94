// The console window: a frame holding one text window that shows what the
// core prints and from which its standard input is typed; the worker thread
// that runs the program; and the platform calls that join the two.
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLockFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QStringDecoder>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <unistd.h>

#include "devexwin.h"
#include "driver/driver.h"

ShellState shell;

namespace {

// The console platform's own records: the window it created, text waiting to
// be shown, keys typed and not yet read.
struct ConsoleState {
    QMainWindow* window = nullptr;
    std::mutex lock;
    std::condition_variable keyTyped;
    std::string pendingOutput;
    bool flushScheduled = false;
    std::deque<int> keys;
    bool inputClosed = false;
    bool closeRequested = false;
    unsigned run = 0;  // counts the runs of this process; a finish names its run
    // The output is UTF-8 however it was cut into flushes: a character split
    // between two of them is completed by the second.
    QStringDecoder utf8{QStringDecoder::Utf8};
};
ConsoleState console;

void NotifyProcessEnd(int code) {
    if (shell.processEnded) return;
    shell.processEnded = true;
    delete shell.instanceLock;
    shell.instanceLock = nullptr;
    if (shell.options.onProcessEnd) shell.options.onProcessEnd(code);
}

class ConsoleFrame : public QMainWindow {
protected:
    // While the program runs, a close request ends the console's input (a
    // waiting prompt reads the end) and the window closes once the run ends.
    void closeEvent(QCloseEvent* event) override {
        if (shell.runEnded) {
            event->accept();
            NotifyProcessEnd(shell.exitCode);
            return;
        }
        event->ignore();
        {
            std::lock_guard<std::mutex> hold(console.lock);
            console.inputClosed = true;
            console.closeRequested = true;
        }
        console.keyTyped.notify_all();
    }
};

void AppendToTextWindow(const QString& text) {
    QPlainTextEdit* view = console.window ? static_cast<QPlainTextEdit*>(console.window->centralWidget()) : nullptr;
    if (!view) return;
    QTextCursor end(view->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

// GUI thread: shows the text the worker has written since the last flush.
void FlushConsole() {
    std::string bytes;
    {
        std::lock_guard<std::mutex> hold(console.lock);
        bytes.swap(console.pendingOutput);
        console.flushScheduled = false;
    }
    if (!bytes.empty()) AppendToTextWindow(console.utf8(QByteArrayView(bytes.data(), qsizetype(bytes.size()))));
}

// Keys typed into the text window are the program's standard input; they
// are shown where they are typed, as a console echoes them.
class ConsoleKeys : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
        QByteArray typed;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            typed = "\n";
        else
            typed = key->text().toUtf8();
        if (typed.isEmpty() || (static_cast<unsigned char>(typed[0]) < 0x20 && typed[0] != '\n')) return false;
        // The echo comes first: once the worker has the key it may print the
        // next prompt, which must follow the key on the screen.
        FlushConsole();
        AppendToTextWindow(QString::fromUtf8(typed));
        {
            std::lock_guard<std::mutex> hold(console.lock);
            for (char c : typed) console.keys.push_back(static_cast<unsigned char>(c));
        }
        console.keyTyped.notify_all();
        return true;
    }
};

// GUI thread, after the worker has finished: the exit behaviour acts. A
// finish queued by a run that ResetShellState has since left behind belongs
// to no window of today and must not wait on today's worker.
void FinishRun(unsigned run, int code) {
    if (run != console.run) return;
    if (shell.worker) {
        shell.worker->wait();
        delete shell.worker;
        shell.worker = nullptr;
    }
    FlushConsole();
    shell.exitCode = code;
    shell.runEnded = true;
    // A run of the process's own arguments that went wrong keeps its window:
    // nobody was asked, and the reason is on the screen.
    if (code != 0 && shell.fromArguments) shell.exitBehaviour = ExitBehaviour::Keep;
    // Keep: the process ends when the user closes the window.
    if (shell.exitBehaviour == ExitBehaviour::Keep && !console.closeRequested) return;
    if (console.window) console.window->close();
    NotifyProcessEnd(code);
}

void WorkerMain(unsigned run) {
    int code = ProgramEntry();
    QMetaObject::invokeMethod(qApp, [run, code] { FinishRun(run, code); }, Qt::QueuedConnection);
}

void WinWriteConsole(const char* text, std::size_t length) {
    bool schedule = false;
    {
        std::lock_guard<std::mutex> hold(console.lock);
        console.pendingOutput.append(text, length);
        schedule = !console.flushScheduled;
        console.flushScheduled = true;
    }
    if (schedule) QMetaObject::invokeMethod(qApp, FlushConsole, Qt::QueuedConnection);
}

// Blocks the program until a key is typed into the text window; -1 once the
// window has been asked to close.
int WinReadConsoleChar() {
    std::unique_lock<std::mutex> hold(console.lock);
    console.keyTyped.wait(hold, [] { return !console.keys.empty() || console.inputClosed; });
    if (console.keys.empty()) return -1;
    int c = console.keys.front();
    console.keys.pop_front();
    return c;
}

void WinShowWarning(const char* text) {
    RunOnGui([text] { ShowMessageBox(QString::fromUtf8(text), kWarnCaption, BoxWarnOk); });
}

// Starts the program once the window system shows the console: by then the
// window manager has placed it, so the dialogs and message boxes the program
// shows first (the command dialog, a conflict at once, the instance warning)
// are placed relative to the console and not to where it was before. A
// console that is never shown (minimised at start) waits a few seconds.
class ConsolePlacement : public QObject {
public:
    ConsolePlacement(QMainWindow* frame, QThread* worker) : QObject(frame), worker_(worker) {
        QWindow* window = frame->windowHandle();
        if (!window || window->isExposed()) {
            start();
            return;
        }
        window->installEventFilter(this);
        QTimer::singleShot(3000, this, [this] { start(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) start();
        return false;
    }

private:
    void start() {
        if (started_) return;
        started_ = true;
        if (worker_ == shell.worker) worker_->start();
        deleteLater();
    }

    QThread* worker_;
    bool started_ = false;
};

}  // namespace

void RunOnGui(const std::function<void()>& action) {
    if (QThread::currentThread() == qApp->thread())
        action();
    else
        QMetaObject::invokeMethod(qApp, action, Qt::BlockingQueuedConnection);
}

int ShowMessageBox(const QString& text, const char* caption, BoxKind kind) {
    QMessageBox box(shell.frameWindow);
    box.setWindowTitle(QString::fromLatin1(caption));
    box.setText(text);
    box.setWindowModality(Qt::ApplicationModal);
    switch (kind) {
        case BoxWarnOk:
            box.setIcon(QMessageBox::Warning);
            box.setStandardButtons(QMessageBox::Ok);
            box.setDefaultButton(QMessageBox::Ok);
            break;
        case BoxWarnOkCancel:
            box.setIcon(QMessageBox::Warning);
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Cancel);
            break;
        case BoxAskYesNo:
            box.setIcon(QMessageBox::Question);
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::No);
            break;
    }
    int button = box.exec();
    return button == QMessageBox::Ok || button == QMessageBox::Yes;
}

void SetExitBehaviour(ExitBehaviour behaviour) { shell.exitBehaviour = behaviour; }

void SetAboutText(const char* text) {
    QString about = QString::fromUtf8(text).left(256);
    RunOnGui([about] { shell.aboutText = about; });
}

void ToggleStatusBar() {
    RunOnGui([] {
        if (!console.window) return;
        QStatusBar* bar = console.window->statusBar();
        bar->setHidden(!bar->isHidden());
    });
}

void ShowAbout() {
    QMessageBox::information(console.window, QStringLiteral("About DEVEXWIN 0.2 Beta"), shell.aboutText);
}

// The console window as the platform creates it before the program starts:
// the text window fills the frame, the status bar is on.
QMainWindow* CreateConsoleWindow() {
    auto* frame = new ConsoleFrame;
    QString program = shell.options.arguments.empty()
                          ? QStringLiteral("devexwin")
                          : QFileInfo(QString::fromStdString(shell.options.arguments[0])).fileName();
    frame->setWindowTitle(program);
    frame->setWindowIcon(DevexIcon());  // FRAMEICON
    auto* text = new QPlainTextEdit(frame);
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setWindowIcon(DevexIcon());  // CHILDICON
    text->setWindowTitle(program);
    text->installEventFilter(new ConsoleKeys(text));
    frame->setCentralWidget(text);
    QMenu* help = frame->menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&About DEVEXWIN..."), [] { ShowAbout(); });
    frame->statusBar()->showMessage(QStringLiteral("Running"));
    frame->resize(720, 480);
    console.window = frame;
    return frame;
}

const Platform& ConsolePlatform() {
    static const Platform windowPlatform{
        .writeConsole = WinWriteConsole,
        .readConsoleChar = WinReadConsoleChar,
        .setExitBehaviour = SetExitBehaviour,
        .showWarning = WinShowWarning,
        .askConflict = AskConflict,
    };
    return windowPlatform;
}

// GUI thread: the platform's start-up. The window exists and is shown before
// the program's entry runs on the worker.
void StartProgram(const ShellOptions& options) {
    shell.options = options;
    QMainWindow* frame = CreateConsoleWindow();
    frame->show();
    frame->centralWidget()->setFocus();
    shell.worker = QThread::create(WorkerMain, console.run);
    new ConsolePlacement(frame, shell.worker);
}

// The previous run must have been ended (its worker no longer waits on the
// GUI thread); its worker is joined here if its finish is still queued.
void ResetShellState() {
    ++console.run;
    if (shell.worker) {
        shell.worker->wait();
        delete shell.worker;
    }
    delete console.window;
    console.window = nullptr;
    {
        std::lock_guard<std::mutex> hold(console.lock);
        console.pendingOutput.clear();
        console.flushScheduled = false;
        console.keys.clear();
        console.inputClosed = false;
        console.closeRequested = false;
    }
    console.utf8 = QStringDecoder(QStringDecoder::Utf8);
    delete shell.instanceLock;
    shell = ShellState{};
    cmdBox = CommandDialogState{};
    queryBox = QueryDialogState{};
}

std::string ConsoleText() {
    FlushConsole();
    if (!console.window) return {};
    return static_cast<QPlainTextEdit*>(console.window->centralWidget())->toPlainText().toUtf8().toStdString();
}

QMainWindow* ConsoleWindow() { return console.window; }

// One directory per user, in which every running copy holds a lock file of
// its own.
QString DefaultInstanceDirectory() {
    return QDir::tempPath() + QStringLiteral("/devexwin-%1.locks").arg(static_cast<qulonglong>(getuid()));
}

// Takes this copy's lock and tells whether any other copy holds one, so that
// every running copy counts, not only the first. A lock left by a copy that
// died is known by its dead process id and removed on the way.
bool AnotherInstanceRuns() {
    if (shell.options.instanceDirectory.isEmpty()) return false;
    QDir directory(shell.options.instanceDirectory);
    if (!QDir().mkpath(directory.path())) return false;
    QFile::setPermissions(directory.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString own = QStringLiteral("%1.lock").arg(QCoreApplication::applicationPid());
    auto* lock = new QLockFile(directory.filePath(own));
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        shell.instanceLock = lock;
    else
        delete lock;
    bool another = false;
    for (const QString& name : directory.entryList({QStringLiteral("*.lock")}, QDir::Files)) {
        if (name == own) continue;
        QLockFile other(directory.filePath(name));
        other.setStaleLockTime(0);
        if (other.tryLock(0))
            other.unlock();  // a dead copy's lock: gone now
        else if (other.error() == QLockFile::LockFailedError)
            another = true;
    }
    return another;
}
