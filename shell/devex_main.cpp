// SPDX-License-Identifier: MIT
// devex: the extractor on a terminal. Console text goes to standard output,
// answers come from standard input; there is no window, so the exit
// behaviour and the message box have nothing to do. Options before the
// command are read here; standard error gets the reasons of failures and,
// when the console text goes to a file while a person types the answers, the
// questions too.
#include "output/target.h"
#include "driver/driver.h"
#include "driver/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <vector>

#include "output/win_names.h"
#endif

namespace {

#ifdef _WIN32
// Windows: a console is a terminal (the runtime's isatty also says yes for
// NUL); console output is UTF-8 and standard output binary, so that its
// bytes are those of the Linux build (LF line ends) in a pipe or a file;
// answers typed at the console are read as UTF-16 and handed on as UTF-8.
HANDLE StandardHandle(int fd) {
    return GetStdHandle(fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}
bool IsTerminal(int fd) {
    DWORD mode;
    return GetConsoleMode(StandardHandle(fd), &mode) != 0;
}

std::string Utf8(const wchar_t* text, std::size_t length) {
    if (length == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? std::size_t(n) : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, int(length), out.data(), n, nullptr, nullptr);
    return out;
}

// Typed bytes not yet handed on, and where the next one is.
std::string typed;
std::size_t typedAt = 0;

int InputChar() {
    if (!IsTerminal(0)) return std::getchar();
    while (typedAt == typed.size()) {
        wchar_t buffer[512];
        DWORD got = 0;
        if (!ReadConsoleW(StandardHandle(0), buffer, DWORD(std::size(buffer)), &got, nullptr) || got == 0) return EOF;
        typed.clear();
        typedAt = 0;
        for (char c : Utf8(buffer, got))
            if (c != '\r') typed += c;  // the console ends a line with CR LF
        if (typed == "\x1A" || typed == "\x1A\n") return EOF;  // Ctrl+Z: the end of input
    }
    return (unsigned char)typed[typedAt++];
}

// The command line as UTF-8, whatever the system's code page.
std::vector<std::string> Utf8Arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i], wcslen(wide[i])));
        LocalFree(wide);
    }
    return arguments;
}

void PrepareConsole() {
    SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// A name Windows cannot hold: the first component of the shown path that
// breaks a rule, with the rule. Control characters are shown escaped, so a
// path that breaks none as shown breaks that one.
const char* NameProblem(const char* shownPath) {
    std::string_view path(shownPath);
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        if (end > at)
            if (const char* problem = WindowsNameProblem(path.substr(at, end - at))) return problem;
        at = end + 1;
    }
    // A control character, shown as ^A: the rule of the characters.
    return WindowsNameProblem("\x01");
}
#else
bool IsTerminal(int fd) { return isatty(fd) == 1; }
int InputChar() { return std::getchar(); }
#endif
// Where the console text goes: standard output; standard error when the
// data of the files goes to standard output (--stdout); nowhere with a JSON
// report (--json), whose questions alone are shown, on standard error.
enum class ConsoleTo { Output, Error, Nowhere };
ConsoleTo consoleTo = ConsoleTo::Output;

// The console line written last, from its line break on: the question when
// the program then waits for an answer.
std::string pendingLine;

// The first failure to write standard output (a full device, a descriptor
// not open for writing): the run goes on, and its end reports it once. A
// broken pipe ends the process by SIGPIPE before it comes to that.
int outputFailure = 0;

void NoteOutputFailure() {
    if (outputFailure == 0 && std::ferror(stdout)) outputFailure = errno != 0 ? errno : EIO;
}

void FlushOutput() {
    std::fflush(stdout);
    NoteOutputFailure();
}

// The progress line on standard error: drawn over itself with '\r', and
// erased before anything else is written to the terminal, so that what is
// left there is the console text alone. Shown once the run has taken about
// a second (at once when asked for), redrawn every tenth of a second.
struct Progress {
    bool wanted = false;   // the front end shows it in this run
    bool forced = false;   // --progress: from the start, wherever standard error goes
    bool shown = false;    // the line stands on standard error now
    bool restore = false;  // the console text shares the terminal: its last line is drawn again on erasing
    std::chrono::steady_clock::time_point start, last;
    bool started = false;
    std::string volume;    // the volume whose size is known
    uint64_t total = 0;
    uint64_t firstDone = 0;  // where the run was when the clock started
    std::size_t width = 0;   // of the line shown
};
Progress progress;

void FlushOutput();

void EraseProgress() {
    if (!progress.shown) return;
    progress.shown = false;
    if (progress.restore) std::fflush(stdout);
    std::string blank(progress.width + 2, ' ');
    blank.front() = blank.back() = '\r';
    std::fputs(blank.c_str(), stderr);
    std::fflush(stderr);
    // The console line the progress line was drawn over comes back as it was.
    if (progress.restore) {
        const std::string& line = pendingLine;
        const std::size_t from = !line.empty() && line[0] == '\n' ? 1 : 0;
        std::FILE* console = consoleTo == ConsoleTo::Error ? stderr : stdout;
        std::fwrite(line.data() + from, 1, line.size() - from, console);
        std::fflush(console);
    }
}

// Sizes for a person: bytes, then kB, MB, GB with one decimal.
std::string Amount(double bytes) {
    const char* units[] = {"B", "kB", "MB", "GB", "TB"};
    int unit = 0;
    while (bytes >= 1000 && unit < 4) {
        bytes /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

void ShowProgress(const char* volumeName, uint64_t done, const char* shownName) {
    if (!progress.wanted) return;
    const auto now = std::chrono::steady_clock::now();
    if (!progress.started) {
        progress.started = true;
        progress.start = now;
        progress.firstDone = done;
        if (!progress.forced) return;
    } else {
        const double sinceStart = std::chrono::duration<double>(now - progress.start).count();
        const double sinceLast = std::chrono::duration<double>(now - progress.last).count();
        if (!progress.forced && sinceStart < 1.0) return;
        if (progress.shown && sinceLast < 0.1) return;
    }
    progress.last = now;
    if (progress.volume != volumeName) {
        progress.volume = volumeName;
        struct stat st {};
        progress.total = ::stat(volumeName, &st) == 0 ? uint64_t(st.st_size) : 0;
    }
    const double seconds = std::chrono::duration<double>(now - progress.start).count();
    const double rate = seconds > 0 && done >= progress.firstDone ? double(done - progress.firstDone) / seconds : 0;
    std::string line(1, ' ');
    line += Amount(double(done));
    if (progress.total > 0) {
        char percent[16];
        std::snprintf(percent, sizeof percent, " %3d%%", int(done * 100 / (progress.total > done ? progress.total : done)));
        line += " of ";
        line += Amount(double(progress.total));
        line += percent;
    }
    if (rate > 0) {
        line += "  ";
        line += Amount(rate);
        line += "/s";
    }
    line += "  ";
    // One line of the terminal, whatever the name's length.
    const std::size_t room = line.size() < 78 ? 78 - line.size() : 0;
    std::string name = shownName;
    if (name.size() > room) {
        const std::size_t keep = room > 3 ? room - 3 : 0;
        name.erase(0, name.size() - keep);
        name.insert(0, "...");
    }
    line += name;
    if (progress.restore) std::fflush(stdout);
    std::string text(1, '\r');
    text += line;
    if (line.size() < progress.width) text += std::string(progress.width - line.size(), ' ');
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    progress.width = line.size() > progress.width ? line.size() : progress.width;
    progress.shown = true;
}

void TerminalWrite(const char* text, std::size_t length) {
    EraseProgress();
    if (consoleTo == ConsoleTo::Output) {
        std::fwrite(text, 1, length, stdout);
        NoteOutputFailure();
    } else if (consoleTo == ConsoleTo::Error) {
        std::fwrite(text, 1, length, stderr);
    }
    const char* end = text + length;
    const char* lastBreak = nullptr;
    // memchr takes many bytes at a time: most texts hold one break, at their start.
    for (const void* p = std::memchr(text, '\n', length); p;
         p = std::memchr(lastBreak + 1, '\n', std::size_t(end - lastBreak - 1)))
        lastBreak = static_cast<const char*>(p);
    if (lastBreak)
        pendingLine.assign(lastBreak, end);
    else
        pendingLine.append(text, length);
}

// A person at the terminal does not see standard output when it goes to a
// file or a pipe: the question is shown on standard error as well.
void ShowQuestion() {
    EraseProgress();
    FlushOutput();
    if (consoleTo == ConsoleTo::Error) {
        std::fflush(stderr);
    } else if (consoleTo == ConsoleTo::Nowhere || (IsTerminal(STDIN_FILENO) && !IsTerminal(STDOUT_FILENO))) {
        std::fputs(pendingLine.c_str(), stderr);
        std::fflush(stderr);
    }
}

int TerminalReadChar() {
    ShowQuestion();
    int c = InputChar();
    return c == EOF ? -1 : c;
}

// Answers that come from a file or a pipe have no person behind them.
bool TerminalPersonAnswers() { return IsTerminal(STDIN_FILENO); }

void TerminalExitBehaviour(ExitBehaviour) {}
void TerminalIgnoreText(const char*) {}

void ReportReason(const char* action, const char* shownPath, int systemError) {
    EraseProgress();
#ifdef _WIN32
    if (const char* problem = systemError == EINVAL ? NameProblem(shownPath) : nullptr) {
        std::fprintf(stderr, "devex: cannot %s '%s': %s\n", action, shownPath, problem);
        return;
    }
#endif
    std::fprintf(stderr, "devex: cannot %s '%s': %s\n", action, shownPath, std::strerror(systemError));
}

void ReportProblem(const char* action, const char* shownPath, const char* reason) {
    EraseProgress();
    std::fprintf(stderr, "devex: cannot %s '%s': %s\n", action, shownPath, reason);
}

void ReportMessage(const char* text) {
    EraseProgress();
    std::fprintf(stderr, "devex: %s\n", text);
}

// The run's own output: the data of the files or the JSON lines. A failure
// other than a broken pipe (which ends the process) is named at the end.
bool WriteOutput(const void* bytes, std::size_t count) {
    if (count == 0) return true;
    if (std::fwrite(bytes, 1, count, stdout) == count) return true;
    NoteOutputFailure();
    return false;
}

// One line of standard input without its line end; false at the end of input
// before any character.
bool ReadLine(std::string& line) {
    ShowQuestion();
    line.clear();
    int c;
    bool any = false;
    while ((c = InputChar()) != EOF) {
        any = true;
        if (c == '\n') break;
        line += char(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

void Ask(const std::string& question) { TerminalWrite(question.data(), question.size()); }

ConflictReply TerminalAskConflict(const ConflictQuestion& question) {
    std::string line;
    for (;;) {
        Ask("\n " + question.shown + " already exists. [R]ename, [O]verwrite, [S]kip, [U]pdate or [C]ancel ? ");
        if (!ReadLine(line)) return {ConflictAnswer::Cancel, {}};
        std::size_t first = line.find_first_not_of(" \t");
        char c = first == std::string::npos ? 0 : line[first];
        switch (c) {
            case 'r':
            case 'R': {
                Ask("\n New name: ");
                std::string name;
                if (!ReadLine(name)) return {ConflictAnswer::Cancel, {}};
                return {ConflictAnswer::Rename, name};
            }
            case 'o':
            case 'O': return {ConflictAnswer::Overwrite, {}};
            case 's':
            case 'S': return {ConflictAnswer::Skip, {}};
            case 'u':
            case 'U': return {ConflictAnswer::Update, {}};
            case 'c':
            case 'C': return {ConflictAnswer::Cancel, {}};
            default:
                // A person is asked again; input that is not one could give
                // the same wrong answer forever.
                if (!TerminalPersonAnswers()) return {ConflictAnswer::Cancel, {}};
                break;
        }
    }
}

// Every end of the program: console text that could not be written is
// named once, and is an error unless the run already ended with one.
[[noreturn]] void Leave(int code) {
    EraseProgress();
    FlushOutput();
    if (outputFailure != 0) {
        std::fprintf(stderr, "devex: cannot write to standard output: %s\n", std::strerror(outputFailure));
        if (code == 0) code = 5;
    }
    std::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    OpenClosedStandardDescriptors();
#ifdef _WIN32
    PrepareConsole();
    std::vector<std::string> arguments = Utf8Arguments();
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    if (int(arguments.size()) == argc) argv = pointers.data();
#endif
    const Platform terminal{
        .writeConsole = TerminalWrite,
        .readConsoleChar = TerminalReadChar,
        .setExitBehaviour = TerminalExitBehaviour,
        .showWarning = TerminalIgnoreText,
        .askConflict = TerminalAskConflict,
        .reportReason = ReportReason,
        .reportProblem = ReportProblem,
        .personAnswers = TerminalPersonAnswers,
        .reportMessage = ReportMessage,
        .writeOutput = WriteOutput,
        .showProgress = ShowProgress,
    };
    Options options = ParseOptions(argc, argv);
    if (options.version) {
        std::printf("devex %s\n", DEVEX_VERSION);
        Leave(0);
    }
    if (options.help || !options.error.empty()) {
        if (!options.error.empty()) std::fprintf(stderr, "devex: %s\n", options.error.c_str());
        PrintUsage(terminal);
        if (options.help) PrintOptions(terminal);
        ConsolePrint(terminal, "\n");
        Leave(options.help ? 0 : 7);
    }
    // The progress line: for a person at the terminal, never in a JSON run,
    // unless asked for or against.
    progress.forced = options.progress > 0;
    progress.wanted = progress.forced || (options.progress == 0 && IsTerminal(STDERR_FILENO) && !options.settings.json);
    // With --stdout the console text is on standard error beside the line.
    progress.restore = progress.wanted && !options.settings.json &&
                       (options.settings.toStdout || (IsTerminal(STDOUT_FILENO) && IsTerminal(STDERR_FILENO)));
    if (options.settings.json)
        consoleTo = ConsoleTo::Nowhere;
    else if (options.settings.toStdout)
        consoleTo = ConsoleTo::Error;
    // The program's name, then the command line after the options.
    argv[options.first - 1] = argv[0];
    int code = RunDriver(argc - options.first + 1, argv + options.first - 1, terminal, options.overwrite,
                         options.storedTimes, options.threads, options.settings);
    Leave(code);
}
