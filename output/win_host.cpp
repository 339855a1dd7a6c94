// SPDX-License-Identifier: MIT
// Private helpers of the Windows side of the output layer; see win_host.h.
#include "output/win_host.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "base/codepoint.h"

namespace win {

namespace {

// The three ntdll calls, found at run time: ntdll is in every process, and
// no import library need be linked by a program that uses the core.
struct NtCalls {
    decltype(&::NtCreateFile) createFile = nullptr;
    decltype(&::NtSetInformationFile) setInformationFile = nullptr;
    decltype(&::RtlNtStatusToDosError) statusToDosError = nullptr;
};

template <typename Function>
void Find(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const NtCalls& Nt() {
    static const NtCalls calls = [] {
        NtCalls found;
        if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
            Find(ntdll, "NtCreateFile", found.createFile);
            Find(ntdll, "NtSetInformationFile", found.setInformationFile);
            Find(ntdll, "RtlNtStatusToDosError", found.statusToDosError);
        }
        return found;
    }();
    return calls;
}

}  // namespace

HANDLE HandleOf(int fd) {
    if (fd < 0) return INVALID_HANDLE_VALUE;
    const intptr_t h = _get_osfhandle(fd);
    return h == -1 || h == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

int AdoptHandle(HANDLE h) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_CANNOT_MAKE: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME: return EINVAL;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_WRITE_PROTECT: return EROFS;
        default: return EIO;
    }
}

int ErrnoOfStatus(NTSTATUS status) {
    // The status codes whose meaning the walk depends on, then the system's
    // own translation for the rest.
    switch (ULONG(status)) {
        case 0xC0000034u:  // STATUS_OBJECT_NAME_NOT_FOUND
        case 0xC000003Au:  // STATUS_OBJECT_PATH_NOT_FOUND
            return ENOENT;
        case 0xC0000035u: return EEXIST;   // STATUS_OBJECT_NAME_COLLISION
        case 0xC0000103u: return ENOTDIR;  // STATUS_NOT_A_DIRECTORY
        case 0xC00000BAu: return EISDIR;   // STATUS_FILE_IS_A_DIRECTORY
        case 0xC0000033u: return EINVAL;   // STATUS_OBJECT_NAME_INVALID
        default: return Nt().statusToDosError ? ErrnoOf(Nt().statusToDosError(status)) : EIO;
    }
}

bool Wide(std::string_view text, std::wstring& wide) {
    if (Utf8ToUtf16(text, wide)) return true;
    errno = EILSEQ;
    return false;
}

HANDLE OpenBelow(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                 ULONG options, ULONG attributes, ULONG_PTR* information) {
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = USHORT(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES object;
    // Without case, as the Win32 calls open names: two stored names that
    // differ only in case meet on one file.
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE h = INVALID_HANDLE_VALUE;
    if (!Nt().createFile) {
        errno = ENOSYS;
        return INVALID_HANDLE_VALUE;
    }
    const NTSTATUS result = Nt().createFile(&h, access | SYNCHRONIZE, &object, &status, nullptr, attributes, share,
                                         disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                                         nullptr, 0);
    if (result < 0) {
        errno = ErrnoOfStatus(result);
        return INVALID_HANDLE_VALUE;
    }
    if (information) *information = status.Information;
    return h;
}

NTSTATUS SetInformation(HANDLE h, void* information, ULONG length, int informationClass) {
    if (!Nt().setInformationFile) return NTSTATUS(0xC0000002L);  // STATUS_NOT_IMPLEMENTED
    IO_STATUS_BLOCK status{};
    return Nt().setInformationFile(h, &status, information, length, FILE_INFORMATION_CLASS(informationClass));
}

bool AttributesOf(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) { return GetFileInformationByHandle(h, &info) != 0; }

}  // namespace win
