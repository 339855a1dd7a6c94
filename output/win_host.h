// SPDX-License-Identifier: MIT
// Private to the Windows side of the output layer: descriptors, UTF-16
// names, error numbers and opens relative to a held directory.
//
// The layer's descriptors are C runtime descriptors (binary mode) over the
// system's handles, so that the `int` of the interface and the writer
// thread's write() stay what they are on POSIX. Names below a held
// directory are opened with NtCreateFile relative to its handle, never by
// a path that could be redirected above it.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <string>
#include <string_view>

namespace win {

// The handle of descriptor `fd`; INVALID_HANDLE_VALUE when it has none.
HANDLE HandleOf(int fd);
// A descriptor that takes over `h`; -1 (h closed, errno set) when the
// runtime has none left.
int AdoptHandle(HANDLE h);
// errno for a system error code or an NTSTATUS.
int ErrnoOf(DWORD error);
int ErrnoOfStatus(NTSTATUS status);
// UTF-8 as UTF-16; false (errno EILSEQ) for bytes that are not UTF-8.
bool Wide(std::string_view text, std::wstring& wide);

// Opens `name` (one component) relative to the directory `root`, reparse
// points not followed. `disposition` and `options` as NtCreateFile takes
// them; `information` receives what was done (FILE_CREATED, ...). On a
// failure INVALID_HANDLE_VALUE with errno set.
HANDLE OpenBelow(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                 ULONG options, ULONG attributes = FILE_ATTRIBUTE_NORMAL, ULONG_PTR* information = nullptr);

// NtSetInformationFile on `h`, for the classes the Win32 calls do not
// carry (a rename relative to a directory handle).
NTSTATUS SetInformation(HANDLE h, void* information, ULONG length, int informationClass);

// Attributes of an open file; false when the system does not tell.
bool AttributesOf(HANDLE h, BY_HANDLE_FILE_INFORMATION& info);
inline bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
inline bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

}  // namespace win
