// SPDX-License-Identifier: MIT
// A program of its own around the installed core: it runs one command with a
// platform that keeps the console text, then shows that text and the exit
// code. devex_consumer t arc.vex prints what devex t arc.vex prints, then
// "exit code N".
#include "driver/driver.h"

#include <cstdio>
#include <string>

namespace {

std::string console;

void Keep(const char* text, std::size_t length) { console.append(text, length); }
int NoInput() { return -1; }
void NoBehaviour(ExitBehaviour) {}
void NoWarning(const char*) {}
ConflictReply NeverReplace(const ConflictQuestion&) { return {ConflictAnswer::Skip, {}}; }

}  // namespace

int main(int argc, char** argv) {
    const Platform kept{
        .writeConsole = Keep,
        .readConsoleChar = NoInput,
        .setExitBehaviour = NoBehaviour,
        .showWarning = NoWarning,
        .askConflict = NeverReplace,
    };
    int code = RunDriver(argc, argv, kept);
    std::fputs(console.c_str(), stdout);
    std::printf("exit code %d\n", code);
    return 0;
}
