// devex: the extractor on a terminal. Console text goes to standard output,
// answers come from standard input; there is no window, so the exit
// behaviour and the message box have nothing to do. Options before the
// command are read here; standard error gets the reasons of failures and,
// when the console text goes to a file while a person types the answers, the
// questions too.
#include "output/target.h"
#include "driver/driver.h"
#include "driver/options.h"

#include <unistd.h>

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

void TerminalWrite(const char* text, std::size_t length) {
    std::fwrite(text, 1, length, stdout);
    NoteOutputFailure();
    const char* end = text + length;
    const char* lastBreak = nullptr;
    for (const char* p = text; p < end; ++p)
        if (*p == '\n') lastBreak = p;
    if (lastBreak)
        pendingLine.assign(lastBreak, end);
    else
        pendingLine.append(text, length);
}

// A person at the terminal does not see standard output when it goes to a
// file or a pipe: the question is shown on standard error as well.
void ShowQuestion() {
    FlushOutput();
    if (IsTerminal(STDIN_FILENO) && !IsTerminal(STDOUT_FILENO)) {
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
#ifdef _WIN32
    if (const char* problem = systemError == EINVAL ? NameProblem(shownPath) : nullptr) {
        std::fprintf(stderr, "devex: cannot %s '%s': %s\n", action, shownPath, problem);
        return;
    }
#endif
    std::fprintf(stderr, "devex: cannot %s '%s': %s\n", action, shownPath, std::strerror(systemError));
}

void ReportProblem(const char* action, const char* shownPath, const char* reason) {
    std::fprintf(stderr, "devex: cannot %s '%s': %s\n", action, shownPath, reason);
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
    // The program's name, then the command line after the options.
    argv[options.first - 1] = argv[0];
    int code = RunDriver(argc - options.first + 1, argv + options.first - 1, terminal, options.overwrite,
                         options.storedTimes, options.threads);
    Leave(code);
}
