// devex: the extractor on a terminal. Console text goes to standard output,
// answers come from standard input; there is no window, so the exit
// behaviour and the message box have nothing to do.
#include "driver/driver.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void TerminalWrite(const char* text, std::size_t length) { std::fwrite(text, 1, length, stdout); }

int TerminalReadChar() {
    std::fflush(stdout);
    int c = std::getchar();
    return c == EOF ? -1 : c;
}

void TerminalExitBehaviour(ExitBehaviour) {}
void TerminalIgnoreText(const char*) {}

// One line of standard input without its line end; false at the end of input
// before any character.
bool ReadLine(std::string& line) {
    std::fflush(stdout);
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

ConflictReply TerminalAskConflict(const std::string& shownTarget) {
    std::string line;
    for (;;) {
        std::printf("\n %s already exists. [R]ename, [O]verwrite, [S]kip, [U]pdate or [C]ancel ? ",
                    shownTarget.c_str());
        if (!ReadLine(line)) return {ConflictAnswer::Cancel, {}};
        std::size_t first = line.find_first_not_of(" \t");
        char c = first == std::string::npos ? 0 : line[first];
        switch (c) {
            case 'r':
            case 'R': {
                std::printf("\n New name: ");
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
            default: break;  // ask again
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Platform terminal{
        .writeConsole = TerminalWrite,
        .readConsoleChar = TerminalReadChar,
        .setExitBehaviour = TerminalExitBehaviour,
        .showWarning = TerminalIgnoreText,
        .askConflict = TerminalAskConflict,
    };
    int code = RunDriver(argc, argv, terminal);
    std::fflush(stdout);
    std::exit(code);
}
