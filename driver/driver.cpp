// Entry sequence, argument parsing, dispatch, the fatal-error routine.
#include "driver.h"

#include "../archive/archive.h"
#include "../archive/stream.h"
#include "../unpack/decode.h"
#include "extract.h"
#include "list.h"
#include "names.h"
#include "platform.h"

DriverState driver;
OverwriteFlags overwriteFlags;
WorkArea* workArea = nullptr;

namespace {

const char* ErrorMessage(ErrorKind kind) {
    switch (kind) {
        case WriteError: return "Write error. Disk full ?";
        case ReadError: return "Read error";
        case OpenError: return "File open error";
        case CloseError: return "File close error";
        case NoMemory: return "Not enough memory";
        case BrokenArchive: return "Broken archive";
        case Quiet: break;
    }
    return nullptr;
}

// Typed paths use the host's '/'; inside the program the separator is '\\'.
std::string InternalSeparators(std::string text) {
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

void AddDefaultExtension(std::string& name) {
    std::size_t start = name.find_last_of("\\/:");
    start = start == std::string::npos ? 0 : start + 1;
    if (name.find('.', start) != std::string::npos) return;
    name += (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') ? ".VEX" : ".vex";
}

}  // namespace

void AbortRun(ErrorKind kind, int code) {
    const char* message = ErrorMessage(kind);
    if (message) {
        ConsolePrint("\n Program aborted\n %s", message);
        platform.showWarning(message);
    }
    Cleanup(closeFiles | releaseWorkArea);
    EndProcess(code);
}

void Cleanup(int selector) {
    if (selector & closeFiles) {
        if (archive.archiveStream) std::fclose(archive.archiveStream);
        archive.archiveStream = nullptr;
        if (output.outputFile) std::fclose(output.outputFile);
        output.outputFile = nullptr;
    }
    if (selector & releaseWorkArea) {
        if (workArea) ReleaseWorkArea(workArea);
        workArea = nullptr;
        ConsolePrint("\n");
    }
}

void ParseArguments(int count, const char* const* vector) {
    driver.commandLetter = 0;
    driver.archiveName.clear();
    driver.destinationPath.clear();
    driver.masks.clear();
    if (count == 2) {
        driver.commandLetter = 'X';
        driver.archiveName = vector[1];
    } else {
        for (int i = 1; i < count; ++i) {
            std::string argument = vector[i];
            if (driver.commandLetter == 0) {
                if (!argument.empty()) {
                    char c = argument[0];
                    driver.commandLetter = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
                }
            } else if (driver.archiveName.empty()) {
                driver.archiveName = argument;
            } else if (!argument.empty() &&
                       (argument.back() == '\\' || argument.back() == '/' || argument.back() == ':')) {
                // A bare drive such as a: becomes a directory prefix a:\ .
                if (argument.back() == ':') argument += '\\';
                driver.destinationPath = InternalSeparators(argument);
            } else {
                driver.masks.push_back(InternalSeparators(argument));
            }
        }
    }
    if (driver.masks.empty() && !driver.archiveName.empty()) driver.masks.push_back("*.*");
    if (!driver.archiveName.empty()) AddDefaultExtension(driver.archiveName);
}

void PrintUsage() {
    platform.setExitBehaviour(ExitBehaviour::Keep);
    ConsolePrint("\n Usage:     DEVEX <command> <archive> <files...>\n");
    ConsolePrint("\n <Commands>\n");
    ConsolePrint("\n x       Extract files with full path");
    ConsolePrint("\n e       Extract files to current directory");
    ConsolePrint("\n t       Test archive files");
    ConsolePrint("\n v       Verbosely list contents of archive");
    ConsolePrint("\n l       List contents of archive");
    ConsolePrint("\n");
}

void RunCommand() {
    switch (driver.commandLetter) {
        case 0:
            PrintUsage();
            EndProcess(0);
        case 'E':
        case 'T':
        case 'X':
            ExtractCommand();
            return;
        case 'L':
        case 'V':
            platform.setExitBehaviour(ExitBehaviour::Keep);
            ListCommand();
            return;
        default:
            PrintUsage();
            EndProcess(7);
    }
}

void RunDriver(int count, const char* const* vector) {
    workArea = AllocateWorkArea();
    if (!workArea) AbortRun(NoMemory, 8);
    ParseArguments(count, vector);
    RunCommand();
    EndProcess(driver.exitCode);
}

void ResetCoreState() {
    ResetArchiveState();
    ResetOutputState();
    if (workArea) ReleaseWorkArea(workArea);
    workArea = nullptr;
    driver = DriverState{};
    ResetExtractState();
}
