// SPDX-License-Identifier: MIT
// Volume files on Windows; see host_file.h. Names go to the system as
// UTF-16 (from the program's UTF-8); reads by position use an OVERLAPPED
// offset on a synchronous handle, so work ahead and the stream can share
// one file without a common file position.
#include "archive/host_file.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "base/codepoint.h"

namespace {

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY: return ENOENT;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        default: return EIO;
    }
}

// UTF-8 as UTF-16; false (errno EILSEQ) for bytes that are not UTF-8.
bool Wide(std::string_view text, std::wstring& wide) {
    if (Utf8ToUtf16(text, wide)) return true;
    errno = EILSEQ;
    return false;
}

HANDLE Handle(HostFile file) { return reinterpret_cast<HANDLE>(file); }

HANDLE OpenForReading(std::string_view name, DWORD access) {
    std::wstring wide;
    if (name.empty() || name.find('\0') != std::string_view::npos) {
        errno = ENOENT;
        return INVALID_HANDLE_VALUE;
    }
    if (!Wide(name, wide)) return INVALID_HANDLE_VALUE;
    // Backup semantics: a directory opens too, so that it is told apart.
    HANDLE h = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) errno = ErrnoOf(GetLastError());
    return h;
}

bool IdentityOf(HANDLE h, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    identity = {uint64_t(info.dwVolumeSerialNumber),
                uint64_t(info.nFileIndexHigh) << 32 | uint64_t(info.nFileIndexLow)};
    return true;
}

}  // namespace

HostFile OpenHostFile(std::string_view name) {
    HANDLE h = OpenForReading(name, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) return kNoHostFile;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        errno = EISDIR;
        return kNoHostFile;
    }
    return reinterpret_cast<HostFile>(h);
}

int64_t ReadHostFileAt(HostFile file, int64_t position, void* buffer, std::size_t count) {
    if (position < 0) return 0;  // a position the file cannot have holds nothing
    OVERLAPPED at{};
    at.Offset = DWORD(uint64_t(position) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(uint64_t(position) >> 32);
    const DWORD want = count > (1u << 30) ? DWORD(1u << 30) : DWORD(count);
    DWORD got = 0;
    if (!ReadFile(Handle(file), buffer, want, &got, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;
        errno = ErrnoOf(error);
        return -1;
    }
    return int64_t(got);
}

HostFile DuplicateHostFile(HostFile file) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), Handle(file), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return kNoHostFile;
    return reinterpret_cast<HostFile>(copy);
}

bool CloseHostFile(HostFile file) { return CloseHandle(Handle(file)) != 0; }

bool HostFileIdentityOf(HostFile file, FileIdentity& identity) { return IdentityOf(Handle(file), identity); }

bool HostPathIdentity(std::string_view name, FileIdentity& identity) {
    HANDLE h = OpenForReading(name, FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool known = IdentityOf(h, identity);
    CloseHandle(h);
    return known;
}
