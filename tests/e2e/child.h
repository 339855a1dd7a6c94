// SPDX-License-Identifier: MIT
// A devex run under the test's control: standard input fed on demand (a pipe,
// or a terminal), standard output and error read as they come, descriptors
// closed or pointed elsewhere, signals sent while the run waits.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ChildOptions {
    std::vector<std::string> args;      // after the program name
    std::string directory;              // working directory
    std::string program = DEVEX_BINARY;
    bool closeInput = false;            // start with descriptor 0 closed
    bool closeOutput = false;           // descriptor 1 closed
    bool terminalInput = false;         // standard input is a terminal (no echo)
    std::string outputPath;             // standard output opened on this path instead of a pipe
    bool outputReadOnly = false;        // with outputPath: opened for reading only
    std::vector<std::pair<std::string, std::string>> environment;  // added variables
};

struct ChildStatus {
    int exitCode = -1;  // -1 unless it exited
    int signal = 0;     // the signal that ended it, or 0
};

class Child {
public:
    explicit Child(const ChildOptions& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads output until `out` holds `text` at or after `from`; false when the
    // run ends first or 60 s pass.
    bool WaitForOutput(const std::string& text, std::size_t from = 0);
    void Send(const std::string& text);
    void CloseInput();
    // Closes the reading end of standard output: later writes meet a broken pipe.
    void CloseOutputReader();
    void Signal(int signalNumber);
    // Reads everything left, then waits for the end of the process.
    ChildStatus Wait();

    std::string out, err;

private:
    bool ReadSome(int timeoutMs);
    int pid_ = -1;
    int input_ = -1, output_ = -1, errors_ = -1;
    bool ended_ = false;
    ChildStatus status_;
};
