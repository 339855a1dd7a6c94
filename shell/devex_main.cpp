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

namespace {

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

void TerminalWrite(const char* text, std::size_t length) {
    if (consoleTo == ConsoleTo::Output) {
        std::fwrite(text, 1, length, stdout);
        NoteOutputFailure();
    } else if (consoleTo == ConsoleTo::Error) {
        std::fwrite(text, 1, length, stderr);
    }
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
    if (consoleTo == ConsoleTo::Error) {
        std::fflush(stderr);
    } else if (consoleTo == ConsoleTo::Nowhere || (isatty(STDIN_FILENO) && !isatty(STDOUT_FILENO))) {
        std::fputs(pendingLine.c_str(), stderr);
        std::fflush(stderr);
    }
}

int TerminalReadChar() {
    ShowQuestion();
    int c = std::getchar();
    return c == EOF ? -1 : c;
}

// Answers that come from a file or a pipe have no person behind them.
bool TerminalPersonAnswers() { return isatty(STDIN_FILENO) == 1; }

void TerminalExitBehaviour(ExitBehaviour) {}
void TerminalIgnoreText(const char*) {}

void ReportReason(const char* action, const char* shownPath, int systemError) {
    std::fprintf(stderr, "devex: cannot %s '%s': %s\n", action, shownPath, std::strerror(systemError));
}

void ReportProblem(const char* action, const char* shownPath, const char* reason) {
    std::fprintf(stderr, "devex: cannot %s '%s': %s\n", action, shownPath, reason);
}

void ReportMessage(const char* text) { std::fprintf(stderr, "devex: %s\n", text); }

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
    while ((c = std::getchar()) != EOF) {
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
