// SPDX-License-Identifier: MIT
// What the fuzz targets share: a quiet platform for the core, a per-process
// scratch directory, and one driver run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// A directory of this process only (in /dev/shm when it exists), ending in '/'.
const std::string& ScratchDirectory();

// Writes `size` bytes to `path`, replacing the file.
void WriteScratchFile(const std::string& path, const uint8_t* data, std::size_t size);
void RemoveScratchFile(const std::string& path);

// Runs the driver once on `arguments` (without the program name) with the
// fuzz platform (console text dropped, no input, conflicts cancelled);
// returns the exit code the run ended with.
int RunDevex(const std::vector<std::string>& arguments);
// The same with existing targets settled by `overwrite` (the command
// dialog's flags) before any question.
struct OverwriteFlags;
int RunDevex(const std::vector<std::string>& arguments, const OverwriteFlags& overwrite, bool recover = false);

// Aborts (so that the fuzzer keeps the input) unless `code` is one of `allowed`:
// the exit codes a command can end with on any archive.
void RequireExitCode(int code, std::initializer_list<int> allowed);
