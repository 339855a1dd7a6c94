// SPDX-License-Identifier: MIT
// Support of the end-to-end tests: a fresh directory per test, the built devex
// run there as a child process, the directory tree before and after, and the
// console texts built from their printf formats.
#pragma once

#include "archive_writer.h"

#include <map>
#include <string>
#include <vector>

// True for the tests built against devex.exe under wine (e2e_wine_tests).
#ifdef DEVEX_UNDER_WINE
inline constexpr bool underWine = true;
#else
inline constexpr bool underWine = false;
#endif
// Skips a test whose subject only one of the two systems has, with the reason.
#define SKIP_UNDER_WINE(reason) \
    do {                           \
        if (underWine) GTEST_SKIP() << "under wine: " << reason; \
    } while (0)

struct RunResult {
    std::string out;   // standard output, whole
    int exitCode = -1; // -1 when the child did not exit normally
};

// Runs devex in `directory` with `args`; standard input is `input` when given,
// else /dev/null.
RunResult RunDevex(const std::string& directory, const std::vector<std::string>& args,
                   const std::string* input = nullptr);

struct FullRun {
    std::string out, err;
    int exitCode = -1;
};

enum class Input { File, Terminal };

enum class ErrorTo { Pipe, Terminal };

// Runs devex in `directory`. Standard input is a file holding `input`, or a
// pseudo-terminal (no echo) into which `input` is typed; standard output is a
// pipe, standard error a pipe or a pseudo-terminal of its own (written as
// is, no line ends changed).
FullRun RunCaptured(const std::string& directory, const std::vector<std::string>& args,
                    const std::string& input = "", Input kind = Input::File, ErrorTo error = ErrorTo::Pipe);

// Every entry below `root`: relative path ('/' separated) -> file contents,
// DirMark for a directory, "-> target" for a link, "<special>" for the rest.
using Tree = std::map<std::string, std::string>;
inline const std::string DirMark = "<directory>";
Tree ReadTree(const std::string& root);
// Entries of `after` that are new or changed against `before`.
Tree Changes(const Tree& before, const Tree& after);

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string AsString(const Bytes& bytes);
std::string ReadFileText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
void SetModificationTime(const std::string& path, int year, int month, int day, int hour, int minute);

// Some content that compresses well but not trivially.
Bytes SampleText(size_t size, uint32_t seed);
Bytes RandomBytes(size_t size, uint32_t seed);

// A parameterised test's name from free text: its index, then letters and
// digits kept and everything else as '_'.
std::string NameFrom(size_t index, const std::string& text);

// The usage text, exactly.
extern const std::string usageText;

// A test's own directory below the system's temporary directory: `root` holds
// `work` (devex's working directory) and nothing else the tests look at.
struct Sandbox {
    std::string root, work;
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    std::string Path(const std::string& relative) const { return work + "/" + relative; }
    // Builds `plan` and writes its volumes as `firstName` (arc.vex, arc.v00, ...).
    BuiltArchive Write(const ArchivePlan& plan, const std::string& firstName = "arc.vex") const;
    void WriteVolumes(const BuiltArchive& built, const std::string& firstName = "arc.vex") const;
    // Runs devex in `work` and returns its result; `created` receives what the
    // run added or changed below `root`.
    RunResult Run(const std::vector<std::string>& args, const std::string* input = nullptr);
    RunResult Run(const std::vector<std::string>& args, const std::string& input) { return Run(args, &input); }
    Tree created;
};
