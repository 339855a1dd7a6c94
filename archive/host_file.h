// SPDX-License-Identifier: MIT
// The host's side of reading a volume file: the few calls the file streams
// of sources.cpp make, one implementation per system (host_file.cpp on
// POSIX, win_host_file.cpp on Windows). A HostFile is the system's own
// handle of a file open for reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/fileid.h"

using HostFile = intptr_t;
constexpr HostFile kNoHostFile = -1;

// Opens the file `name` (host separators) for reading; kNoHostFile with
// errno set (EISDIR for a directory, which opens but cannot be read).
HostFile OpenHostFile(std::string_view name);
// Up to `count` bytes at `position`, leaving any file position alone: the
// count read, 0 at the end, -1 on a failed read (errno set).
int64_t ReadHostFileAt(HostFile file, int64_t position, void* buffer, std::size_t count);
// A second handle of the same open file, or kNoHostFile.
HostFile DuplicateHostFile(HostFile file);
bool CloseHostFile(HostFile file);
bool HostFileIdentityOf(HostFile file, FileIdentity& identity);
// The identity of the file `name` (links followed).
bool HostPathIdentity(std::string_view name, FileIdentity& identity);
