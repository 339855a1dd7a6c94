// SPDX-License-Identifier: MIT
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

Child::Child(const ChildOptions& options) {
    // A run that ended before its answers were sent must not end the test
    // by SIGPIPE; the child gets the default back.
    signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1}, toParent[2] = {-1, -1}, errPipe[2] = {-1, -1};
    int terminal = -1;
    if (options.terminalInput) {
        struct termios mode {};
        cfmakeraw(&mode);
        mode.c_lflag |= ICANON;  // whole lines, as a person types them
        if (openpty(&in[1], &terminal, nullptr, &mode, nullptr) != 0) throw std::runtime_error("openpty");
        in[0] = terminal;
    } else if (!options.closeInput && pipe(in) != 0) {
        throw std::runtime_error("pipe");
    }
    if (options.outputPath.empty() && !options.closeOutput && pipe(toParent) != 0) throw std::runtime_error("pipe");
    if (pipe(errPipe) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        if (chdir(options.directory.c_str()) != 0) _exit(127);
        int target = -1;
        if (!options.outputPath.empty()) {
            target = open(options.outputPath.c_str(), options.outputReadOnly ? O_RDONLY : O_WRONLY);
            if (target < 0) _exit(127);
        }
        signal(SIGPIPE, SIG_DFL);
        if (options.terminalInput) setsid();
        if (in[0] >= 0) dup2(in[0], 0);
        if (toParent[1] >= 0) dup2(toParent[1], 1);
        if (target >= 0) dup2(target, 1);
        dup2(errPipe[1], 2);
        if (options.terminalInput) ioctl(0, TIOCSCTTY, 0);
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        if (options.closeInput) close(0);
        if (options.closeOutput) close(1);
        for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
        alarm(120);  // a run that hangs ends instead of stalling the suite
        std::vector<std::string> copies = options.args;
        std::vector<char*> argv;
        std::string program = options.program;
        argv.push_back(program.data());
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (in[0] >= 0) close(in[0]);
    if (toParent[1] >= 0) close(toParent[1]);
    close(errPipe[1]);
    input_ = in[1];
    output_ = toParent[0];
    errors_ = errPipe[0];
}

Child::~Child() {
    if (!ended_) {
        kill(pid_, SIGKILL);
        Wait();
    }
    CloseInput();
    CloseOutputReader();
    if (errors_ >= 0) close(errors_);
}

bool Child::ReadSome(int timeoutMs) {
    struct pollfd fds[2];
    int n = 0;
    if (output_ >= 0) fds[n++] = {output_, POLLIN, 0};
    if (errors_ >= 0) fds[n++] = {errors_, POLLIN, 0};
    if (n == 0) return false;
    if (poll(fds, nfds_t(n), timeoutMs) <= 0) return true;
    for (int i = 0; i < n; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[65536];
        ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        bool isOut = fds[i].fd == output_;
        if (got > 0) {
            (isOut ? out : err).append(buffer, std::size_t(got));
        } else {
            close(fds[i].fd);
            (isOut ? output_ : errors_) = -1;
        }
    }
    return true;
}

bool Child::WaitForOutput(const std::string& text, std::size_t from) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out.find(text, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!ReadSome(100)) return out.find(text, from) != std::string::npos;
    }
    return true;
}

// Answers to a run that has already ended are lost, as they would be on a terminal.
void Child::Send(const std::string& text) {
    if (input_ < 0) return;
    ssize_t done = write(input_, text.data(), text.size());
    if (done != ssize_t(text.size()) && !(done < 0 && errno == EPIPE)) throw std::runtime_error("write to child");
}

void Child::CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

void Child::CloseOutputReader() {
    if (output_ >= 0) close(output_);
    output_ = -1;
}

void Child::Signal(int signalNumber) { kill(pid_, signalNumber); }

ChildStatus Child::Wait() {
    if (ended_) return status_;
    while (ReadSome(1000)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    if (WIFEXITED(status)) status_.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) status_.signal = WTERMSIG(status);
    return status_;
}
