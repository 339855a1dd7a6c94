// SPDX-License-Identifier: MIT
// The console window: a frame holding one text window that shows what the
// core prints and from which its standard input is typed; the worker thread
// that runs the program; and the platform calls that join the two.
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QUrl>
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
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "base/text.h"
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
    // Stop was asked for (the button, or the close request during the run).
    std::atomic<bool> stop{false};
    bool stopSaid = false;  // the run's thread: the console has said so
    // How far the run has come: written by the run's thread, read by the
    // status area's timer.
    std::mutex statusLock;
    RunStatus status;
    std::atomic<int64_t> position{0};
    RunStatus reported;  // the run's thread's own copy: names change rarely
};
ConsoleState console;

// The console window's status area: the run's progress, the current file and
// Stop while the run goes on; where the files went after it.
struct StatusArea {
    QLabel* file = nullptr;
    QProgressBar* bar = nullptr;
    QPushButton* stop = nullptr;
    QLabel* finished = nullptr;
    QPushButton* openFolder = nullptr;
    QTimer* timer = nullptr;
    QString sizedVolume;  // the volume whose size is known
    qint64 volumeSize = 0;
};
StatusArea statusArea;

void NotifyProcessEnd(int code) {
    if (shell.processEnded) return;
    shell.processEnded = true;
    delete shell.instanceLock;
    shell.instanceLock = nullptr;
    if (shell.options.onProcessEnd) shell.options.onProcessEnd(code);
}

// The one local file of a drag, or an empty text.
QString DroppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
    const QUrl url = data->urls().first();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

class ConsoleFrame : public QMainWindow {
protected:
    // While the program runs, a close request stops the run as Stop does (a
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
            console.closeRequested = true;
        }
        RequestStop();
    }

    // An archive dropped on the window after a run opens the command dialog
    // with it; during a run nothing is taken.
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (shell.runEnded && !DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (shell.runEnded && !DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override {
        const QString file = DroppedFile(event->mimeData());
        if (!file.isEmpty() && StartDroppedArchive(file)) event->acceptProposedAction();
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

void WorkerMain(unsigned run, int (*entry)()) {
    int code = entry();
    QMetaObject::invokeMethod(qApp, [run, code] { FinishRun(run, code); }, Qt::QueuedConnection);
}

void WinWriteConsole(const char* text, std::size_t length) {
    // A reason belongs to the report it came with: the fatal error's, which
    // the warning follows before any further console text.
    shell.reasonLine.clear();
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
    console.keyTyped.wait(hold, [] { return !console.keys.empty() || console.inputClosed || console.stop; });
    if (console.keys.empty() || console.stop) return -1;
    int c = console.keys.front();
    console.keys.pop_front();
    return c;
}

// A fatal error's box names the file and the reason, as devex's standard
// error does; an error without a system reason names the archive.
void WinShowWarning(const char* text) {
    QString message = QString::fromUtf8(text);
    // The reason, unless it only says the message again ("not enough memory").
    const QString reason = QString::fromUtf8(shell.reasonLine.c_str());
    if (!reason.isEmpty() && reason.compare(message, Qt::CaseInsensitive) != 0) message += QStringLiteral("\n\n") + reason;
    RunOnGui([message] { ShowMessageBox(message, kWarnCaption, BoxWarnOk); });
}

void WinReportReason(const char* action, const char* shownPath, int systemError) {
    shell.reasonLine = ReasonLine(action, shownPath, systemError);
}

void WinReportProblem(const char* action, const char* shownPath, const char* reason) {
    shell.reasonLine = std::string("cannot ") + action + " '" + shownPath + "': " + reason;
    shell.lastProblem = shell.reasonLine;
}

void WinReportMessage(const char* text) { shell.reasonLine = text; }

// The run's thread: how far it is. The names are copied for the status area
// only when they change.
void WinShowProgress(const char* volumeName, uint64_t done, const char* shownName) {
    RunStatus& own = console.reported;
    if (own.volume != volumeName || own.file != shownName) {
        own.volume = volumeName;
        own.file = shownName;
        std::lock_guard<std::mutex> hold(console.statusLock);
        console.status.volume = own.volume;
        console.status.file = own.file;
    }
    console.position.store(int64_t(done), std::memory_order_relaxed);
    if (shell.options.progressProbe) shell.options.progressProbe(ProgressReport{own.volume, int64_t(done), own.file});
}

// The run's thread: whether to stop now. The run then ends here; the console
// says why, as a fatal error's reason line.
bool WinStopRequested() {
    if (!console.stop.load()) return false;
    if (!console.stopSaid) {
        console.stopSaid = true;
        ConsolePrint(ConsolePlatform(), "\n Stopped by the user");
    }
    return true;
}

std::string BaseNameOf(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// GUI thread, ten times a second during the run.
void UpdateStatus() {
    if (!statusArea.bar) return;
    const RunStatus now = CurrentRunStatus();
    if (now.volume.empty()) return;
    const QString volume = QFile::decodeName(QByteArray::fromStdString(now.volume));
    if (volume != statusArea.sizedVolume) {
        statusArea.sizedVolume = volume;
        statusArea.volumeSize = QFileInfo(volume).size();
    }
    const qint64 size = statusArea.volumeSize;
    statusArea.bar->setRange(0, 1000);
    statusArea.bar->setValue(size > 0 ? int(std::min<qint64>(1000, now.position * 1000 / size)) : 0);
    statusArea.bar->setFormat(QString::fromUtf8(DisplayPath(BaseNameOf(now.volume)).c_str()) + QStringLiteral(" %p%"));
    const char* doing = shell.lastCommand == 'T' ? "Testing" : (shell.lastCommand == 'L' || shell.lastCommand == 'V') ? "Listing" : "Extracting";
    statusArea.file->setText(now.file.empty() ? QString()
                                              : QString::fromLatin1(doing) + QLatin1Char(' ') + QString::fromUtf8(now.file.c_str()));
}

// Starts the program once the window system shows the console: by then the
// window manager has placed it, so the dialogs and message boxes the program
// shows first (the command dialog, a conflict at once, the instance warning)
// are placed relative to the console and not to where it was before. A
// console that is never shown (minimised at start) waits a few seconds; one
// that is still being mapped (a busy display) is waited for longer, so that
// nothing is placed before the window manager has placed the console.
class ConsolePlacement : public QObject {
public:
    ConsolePlacement(QMainWindow* frame, QThread* worker) : QObject(frame), frame_(frame), worker_(worker) {
        QWindow* window = frame->windowHandle();
        if (!window || window->isExposed()) {
            start();
            return;
        }
        window->installEventFilter(this);
        QTimer::singleShot(3000, this, [this] { startUnlessMapping(); });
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

    // Minimised or hidden: it will not be exposed, the program starts. Shown
    // but not exposed yet: asked again, up to half a minute in all.
    void startUnlessMapping() {
        const bool shown = frame_->isVisible() && !(frame_->windowState() & Qt::WindowMinimized);
        if (!shown || ++waits_ >= 10) {
            start();
            return;
        }
        QTimer::singleShot(3000, this, [this] { startUnlessMapping(); });
    }

    QMainWindow* frame_;
    QThread* worker_;
    bool started_ = false;
    int waits_ = 0;
};

}  // namespace

void PostToGui(const std::function<void()>& action) {
    const unsigned run = console.run;
    QMetaObject::invokeMethod(
        qApp,
        [run, action] {
            if (run == console.run) action();
        },
        Qt::QueuedConnection);
}

void RunOnGui(const std::function<void()>& action) {
    if (QThread::currentThread() == qApp->thread())
        action();
    else
        QMetaObject::invokeMethod(qApp, action, Qt::BlockingQueuedConnection);
}

// A message box as wide as its title needs, with room for the window
// manager's icon and buttons beside it: a box sized for a short text alone
// would cut "DEVEXWIN 0.2 Beta Warns ...".
void FitTitle(QMessageBox& box) {
    const QFontMetrics metrics(box.font());
    const int width = metrics.horizontalAdvance(box.windowTitle()) + 6 * metrics.height();
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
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
        case BoxInformation:
            box.setIcon(QMessageBox::Information);
            box.setTextFormat(Qt::PlainText);
            box.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            box.setStandardButtons(QMessageBox::Ok);
            box.setDefaultButton(QMessageBox::Ok);
            break;
    }
    FitTitle(box);  // after the buttons: setting them lays the box out anew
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

bool StopRequested() { return console.stop.load(); }

bool CloseRequested() {
    std::lock_guard<std::mutex> hold(console.lock);
    return console.closeRequested;
}

void RequestStop() {
    {
        std::lock_guard<std::mutex> hold(console.lock);
        console.stop = true;
    }
    console.keyTyped.notify_all();
    if (statusArea.stop) statusArea.stop->setEnabled(false);
    if (statusArea.file) statusArea.file->setText(QStringLiteral("Stopping..."));
}

RunStatus CurrentRunStatus() {
    RunStatus now;
    {
        std::lock_guard<std::mutex> hold(console.statusLock);
        now = console.status;
    }
    now.position = console.position.load(std::memory_order_relaxed);
    return now;
}

void ShowRunStatus() {
    if (!console.window || !statusArea.bar) return;
    shell.running = true;
    statusArea.finished->hide();
    statusArea.openFolder->hide();
    statusArea.file->show();
    statusArea.bar->show();
    statusArea.bar->setValue(0);
    statusArea.stop->show();
    statusArea.stop->setEnabled(!console.stop);
    console.window->statusBar()->clearMessage();
    console.window->statusBar()->show();
    statusArea.timer->start();
}

// After the run: the progress goes; a run that put files in a folder says
// where, with a button that opens it in the file manager.
void ShowFinishedStatus(int) {
    if (!console.window || !statusArea.bar) return;
    shell.running = false;
    statusArea.timer->stop();
    statusArea.bar->hide();
    statusArea.stop->hide();
    statusArea.file->hide();
    if (shell.finishedFolder.isEmpty()) {
        console.window->statusBar()->hide();
        return;
    }
    statusArea.finished->setText(QStringLiteral("Files extracted to ") + shell.finishedFolder);
    statusArea.finished->show();
    statusArea.openFolder->show();
    console.window->statusBar()->show();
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
    frame->setAcceptDrops(true);
    QMenu* help = frame->menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&About DEVEXWIN..."), [] { ShowAbout(); });
    QStatusBar* bar = frame->statusBar();
    statusArea = StatusArea{};
    statusArea.file = new QLabel(bar);
    statusArea.file->setObjectName(QStringLiteral("currentFile"));
    statusArea.file->setMinimumWidth(1);  // a long name is cut, not the window widened
    statusArea.bar = new QProgressBar(bar);
    statusArea.bar->setObjectName(QStringLiteral("runProgress"));
    statusArea.bar->setRange(0, 1000);
    statusArea.bar->setTextVisible(true);
    statusArea.bar->setFixedWidth(QFontMetrics(bar->font()).averageCharWidth() * 28);
    statusArea.stop = new QPushButton(QStringLiteral("&Stop"), bar);
    statusArea.stop->setObjectName(QStringLiteral("stop"));
    statusArea.stop->setAutoDefault(false);
    QObject::connect(statusArea.stop, &QPushButton::clicked, frame, [] { RequestStop(); });
    statusArea.finished = new QLabel(bar);
    statusArea.finished->setObjectName(QStringLiteral("finishedLine"));
    statusArea.finished->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusArea.openFolder = new QPushButton(QStringLiteral("&Open Folder"), bar);
    statusArea.openFolder->setObjectName(QStringLiteral("openFolder"));
    statusArea.openFolder->setAutoDefault(false);
    QObject::connect(statusArea.openFolder, &QPushButton::clicked, frame,
                     [] { QDesktopServices::openUrl(QUrl::fromLocalFile(shell.finishedFolder)); });
    bar->addWidget(statusArea.file, 1);
    bar->addWidget(statusArea.finished, 1);
    bar->addPermanentWidget(statusArea.bar);
    bar->addPermanentWidget(statusArea.stop);
    bar->addPermanentWidget(statusArea.openFolder);
    for (QWidget* w : {static_cast<QWidget*>(statusArea.file), static_cast<QWidget*>(statusArea.bar),
                       static_cast<QWidget*>(statusArea.stop), static_cast<QWidget*>(statusArea.finished),
                       static_cast<QWidget*>(statusArea.openFolder)})
        w->hide();
    statusArea.timer = new QTimer(frame);
    statusArea.timer->setInterval(100);
    QObject::connect(statusArea.timer, &QTimer::timeout, frame, UpdateStatus);
    bar->showMessage(QStringLiteral("Running"));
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
        .reportReason = WinReportReason,
        .reportProblem = WinReportProblem,
        .reportMessage = WinReportMessage,
        .showProgress = WinShowProgress,
        .stopRequested = WinStopRequested,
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
    shell.worker = QThread::create(WorkerMain, console.run, ProgramEntry);
    new ConsolePlacement(frame, shell.worker);
}

bool StartDroppedArchive(const QString& path) {
    if (!console.window || !shell.runEnded || shell.worker || shell.processEnded) return false;
    {
        std::lock_guard<std::mutex> hold(console.lock);
        console.keys.clear();
        console.inputClosed = false;
        console.closeRequested = false;
        console.stop = false;
        console.stopSaid = false;
    }
    console.reported = RunStatus{};
    {
        std::lock_guard<std::mutex> hold(console.statusLock);
        console.status = RunStatus{};
    }
    shell.runEnded = false;
    shell.fromDialog = 0;
    shell.fromArguments = false;
    shell.reasonLine.clear();
    shell.lastProblem.clear();
    shell.finishedFolder.clear();
    shell.commandLine.opening = true;
    shell.commandLine.openArchive = QFile::encodeName(path).toStdString();
    if (statusArea.bar) ShowFinishedStatus(0);
    if (console.window->statusBar()) console.window->statusBar()->hide();
    shell.worker = QThread::create(WorkerMain, console.run, DroppedArchiveEntry);
    shell.worker->start();
    return true;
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
        console.stop = false;
        console.stopSaid = false;
    }
    console.reported = RunStatus{};
    {
        std::lock_guard<std::mutex> hold(console.statusLock);
        console.status = RunStatus{};
    }
    console.position = 0;
    statusArea = StatusArea{};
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

std::string ReasonLine(const char* action, const std::string& shownPath, int systemError) {
    return std::string("cannot ") + action + " '" + shownPath + "': " + std::strerror(systemError);
}

namespace {

std::unique_ptr<QSettings> OpenSettings() {
    if (!shell.options.settingsFile.isEmpty())
        return std::make_unique<QSettings>(shell.options.settingsFile, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("devex"),
                                       QStringLiteral("devexwin"));
}

constexpr int kRemembered = 10;

}  // namespace

QStringList RememberedList(const char* key) { return OpenSettings()->value(QLatin1String(key)).toStringList(); }

void Remember(const char* key, const QString& value) {
    if (value.isEmpty()) return;
    std::unique_ptr<QSettings> settings = OpenSettings();
    QStringList list = settings->value(QLatin1String(key)).toStringList();
    list.removeAll(value);
    list.prepend(value);
    while (list.size() > kRemembered) list.removeLast();
    settings->setValue(QLatin1String(key), list);
}
