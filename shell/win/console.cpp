// The console window: a frame holding one text window that shows what the
// core prints and from which its standard input is typed; the worker thread
// that runs the program; and the platform calls that join the two.
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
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

QString DecodeConsoleBytes(const std::string& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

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
    if (!bytes.empty()) AppendToTextWindow(DecodeConsoleBytes(bytes));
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
        {
            std::lock_guard<std::mutex> hold(console.lock);
            for (char c : typed) console.keys.push_back(static_cast<unsigned char>(c));
        }
        console.keyTyped.notify_all();
        FlushConsole();
        AppendToTextWindow(QString::fromUtf8(typed));
        return true;
    }
};

// GUI thread, after the worker has finished: the exit behaviour acts.
void FinishRun(int code) {
    if (shell.worker) {
        shell.worker->wait();
        delete shell.worker;
        shell.worker = nullptr;
    }
    FlushConsole();
    shell.exitCode = code;
    shell.runEnded = true;
    // Keep: the process ends when the user closes the window.
    if (shell.exitBehaviour == ExitBehaviour::Keep && !console.closeRequested) return;
    if (console.window) console.window->close();
    NotifyProcessEnd(code);
}

void WorkerMain() {
    int code = ProgramEntry();
    QMetaObject::invokeMethod(qApp, [code] { FinishRun(code); }, Qt::QueuedConnection);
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
    shell.worker = QThread::create(WorkerMain);
    shell.worker->start();
}

void ResetShellState() {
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

// One lock per user; QLockFile notices a lock left by a crashed process.
QString DefaultLockPath() {
    return QDir::tempPath() + QStringLiteral("/devexwin-%1.lock").arg(static_cast<qulonglong>(getuid()));
}

bool AnotherInstanceRuns() {
    if (shell.options.lockPath.isEmpty()) return false;
    auto* lock = new QLockFile(shell.options.lockPath);
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        shell.instanceLock = lock;
        return false;
    }
    bool held = lock->error() == QLockFile::LockFailedError;
    delete lock;
    return held;
}
