// SPDX-License-Identifier: MIT
// Runs the built devex as a child process for the fault tests: in a working
// directory, with given standard input, optionally with the faultshim
// preloaded, under a deadline; reports exit status, output and peak memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct DevexRun {
    int exitCode = -1;      // -1 unless the child exited normally
    int signal = 0;         // nonzero when a signal ended it
    bool timedOut = false;  // killed at the deadline
    std::string output;     // standard output
    std::string errors;     // standard error (sanitizer reports land here)
    long peakRssKb = 0;     // ru_maxrss of the child
};

struct DevexSetup {
    std::vector<std::string> arguments;  // after the program name
    std::string directory;               // working directory of the child
    std::string input;                   // whole of standard input
    std::vector<std::pair<std::string, std::string>> shim;  // FAULTSHIM_* settings
    // Resource limits of the child (RLIMIT_NOFILE, RLIMIT_FSIZE, ...): soft
    // and hard limit alike.
    std::vector<std::pair<int, unsigned long long>> limits;
};

DevexRun RunDevex(const DevexSetup& setup);

// A fresh directory below the system's temporary directory; RemoveTree
// deletes it with everything in it.
std::string MakeTempDirectory();
void RemoveTree(const std::string& path);

// Every entry below `root` (relative path -> "d" for a directory, 'f' and the
// contents for a file, 'l' and the target for a link): compared before and
// after a run to prove that nothing changed outside the destination.
std::map<std::string, std::string> SnapshotTree(const std::string& root);

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);
std::string ReadFile(const std::string& path);

// Text of English-like words (compressible, not trivially): `size` bytes
// from `seed`.
std::vector<uint8_t> Words(std::size_t size, uint32_t seed = 7);

// Bytes that do not compress (xorshift): `size` bytes from `seed`.
std::vector<uint8_t> Noise(std::size_t size, uint32_t seed = 3);
