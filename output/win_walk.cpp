// SPDX-License-Identifier: MIT
// Directories below a held destination, on Windows; see walk.h.
//
// Every directory below the held one is opened relative to the handle of
// the one above it, one name at a time, with reparse points not followed
// (FILE_OPEN_REPARSE_POINT); a junction, a symbolic link or a mount point
// there is then refused by its attributes, so no link swapped into the tree
// can redirect a write. Held directories do not share deletion: while one
// is held nobody can rename it away and put a junction in its place.
#include "output/walk.h"

#include <io.h>

#include <algorithm>
#include <cerrno>

#include "output/win_host.h"
#include "output/win_names.h"

namespace {

constexpr ACCESS_MASK kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ULONG kDirectoryShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A name below the destination as the system takes it; false (errno set)
// for a name Windows cannot hold.
bool BelowName(std::string_view name, std::wstring& wide) {
    if (WindowsNameProblem(name)) {
        errno = EINVAL;
        return false;
    }
    return win::Wide(name, wide);
}

// Opens the directory `name` in `root` (created when missing and `create`),
// a reparse point refused (ENOTDIR, as a link is on POSIX).
HANDLE OpenDirectoryIn(HANDLE root, const std::wstring& name, bool create, bool& made) {
    made = false;
    ULONG_PTR information = 0;
    HANDLE h = win::OpenBelow(root, name, kDirectoryAccess, kDirectoryShare, create ? FILE_OPEN_IF : FILE_OPEN,
                              FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, FILE_ATTRIBUTE_NORMAL, &information);
    if (h == INVALID_HANDLE_VALUE) return h;
    BY_HANDLE_FILE_INFORMATION info;
    if (!win::AttributesOf(h, info) || win::IsReparsePoint(info.dwFileAttributes) ||
        !win::IsDirectory(info.dwFileAttributes)) {
        CloseHandle(h);
        errno = ENOTDIR;
        return INVALID_HANDLE_VALUE;
    }
    made = information == FILE_CREATED;
    return h;
}

// What stands at `leaf`, opened for its attributes only (no share mode is
// taken from anyone); INVALID_HANDLE_VALUE when nothing does (errno set).
HANDLE OpenEntry(int directory, const std::string& leaf) {
    std::wstring wide;
    if (!BelowName(leaf, wide)) return INVALID_HANDLE_VALUE;
    return win::OpenBelow(win::HandleOf(directory), wide, FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                          FILE_OPEN_FOR_BACKUP_INTENT);
}

HANDLE OpenTyped(const std::string& path) {
    std::wstring wide;
    if (!win::Wide(path.empty() ? std::string(".") : path, wide)) return INVALID_HANDLE_VALUE;
    // The typed destination: reparse points in it are followed, the user
    // named it.
    HANDLE h = CreateFileW(wide.c_str(), kDirectoryAccess, kDirectoryShare, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = win::ErrnoOf(GetLastError());
        return h;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!win::AttributesOf(h, info) || !win::IsDirectory(info.dwFileAttributes)) {
        CloseHandle(h);
        errno = ENOTDIR;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

}  // namespace

bool HoldDirectory(HeldDirectory& held, std::string_view path, bool create, const DirectoryCreated& created) {
    ReleaseDirectory(held);
    std::string text(path);
    int makeFailure = 0;  // why a missing level could not be made, if one could not
    if (create) {
        for (std::size_t i = 1; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != '/') continue;
            if (text[i - 1] == '/' || text[i - 1] == ':') continue;  // a root or a drive
            std::wstring prefix;
            if (!win::Wide(text.substr(0, i), prefix)) break;
            if (CreateDirectoryW(prefix.c_str(), nullptr)) {
                if (created) created(i);
            } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
                makeFailure = win::ErrnoOf(GetLastError());
            }
        }
    }
    HANDLE h = OpenTyped(text);
    if (h == INVALID_HANDLE_VALUE) {
        if (errno == ENOENT && makeFailure != 0) errno = makeFailure;
        return false;
    }
    held.descriptor = win::AdoptHandle(h);
    return held.descriptor >= 0;
}

void ReleaseDirectory(HeldDirectory& held) {
    if (held.descriptor >= 0 && !held.lent) _close(held.descriptor);
    held = HeldDirectory{};
}

bool HoldStandingLevel(HeldDirectory& held, std::string path) {
    for (;;) {
        if (HoldDirectory(held, path, false)) return true;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (path.empty() || path == "/" || path.back() == ':' || (path.size() == 3 && path[1] == ':'))
            return false;  // nothing above
        std::string_view above, leaf;
        SplitLastComponent(path, above, leaf);
        path = std::string(above);
    }
}

int OpenDirectoryBelow(int base, std::string_view relative, bool create, const DirectoryCreated& created) {
    HANDLE current = win::HandleOf(base);
    const HANDLE baseHandle = current;
    std::size_t pos = 0;
    while (pos < relative.size()) {
        std::size_t end = relative.find('/', pos);
        if (end == std::string_view::npos) end = relative.size();
        const std::string component(relative.substr(pos, end - pos));
        pos = end + 1;
        if (component.empty() || component == ".") continue;
        HANDLE next = INVALID_HANDLE_VALUE;
        std::wstring wide;
        bool made = false;
        if (component != ".." && BelowName(component, wide)) {
            next = OpenDirectoryIn(current, wide, create, made);
            if (made && created) created(end);
        } else if (component == "..") {
            errno = EINVAL;
        }
        const int saved = errno;
        if (current != baseHandle) CloseHandle(current);
        errno = saved;
        if (next == INVALID_HANDLE_VALUE) return -1;
        current = next;
    }
    if (current == baseHandle) {
        HANDLE copy = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), baseHandle, GetCurrentProcess(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            errno = win::ErrnoOf(GetLastError());
            return -1;
        }
        current = copy;
    }
    return win::AdoptHandle(current);
}

// Here every walk opens its levels afresh: the chain holds its last
// directory only, so that a target may borrow it as on other systems.
int WalkBelow(DirectoryChain& chain, int base, std::string_view relative, bool create, const DirectoryCreated& created) {
    ReleaseChain(chain);
    chain.base = base;
    const int descriptor = OpenDirectoryBelow(base, relative, create, created);
    if (descriptor >= 0) chain.levels.push_back({std::string(relative), descriptor, {}});
    return descriptor;
}

FileIdentity LastWalkIdentity(const DirectoryChain&) { return {}; }

void ReleaseChain(DirectoryChain& chain) {
    for (const WalkedLevel& level : chain.levels)
        if (level.descriptor >= 0) _close(level.descriptor);
    chain.levels.clear();
    chain.base = -1;
    ForgetFreshness(chain);
}

int OpenTypedDirectory(std::string_view path, std::string& leaf) {
    std::string_view directory, name;
    SplitLastComponent(path, directory, name);
    leaf = std::string(name);
    HeldDirectory held;
    HoldDirectory(held, directory, false);
    return held.descriptor;
}

void SplitLastComponent(std::string_view path, std::string_view& directory, std::string_view& leaf) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        directory = {};
        leaf = path;
    } else {
        directory = path.substr(0, slash == 0 ? 1 : slash);  // "/x" lies in "/"
        leaf = path.substr(slash + 1);
    }
}

EntryKind EntryAt(int directory, const std::string& leaf) {
    HANDLE h = OpenEntry(directory, leaf);
    if (h == INVALID_HANDLE_VALUE)  // a name that cannot be there is not
        return errno == ENOENT || errno == EINVAL || errno == ENAMETOOLONG || errno == EILSEQ ? EntryKind::None
                                                                                             : EntryKind::Other;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = win::AttributesOf(h, info);
    CloseHandle(h);
    return known && win::IsDirectory(info.dwFileAttributes) && !win::IsReparsePoint(info.dwFileAttributes)
               ? EntryKind::Directory
               : EntryKind::Other;
}

bool MakeDirectoryAt(int directory, const std::string& leaf, bool& created) {
    created = false;
    std::wstring wide;
    if (!BelowName(leaf, wide)) return false;
    HANDLE h = OpenDirectoryIn(win::HandleOf(directory), wide, true, created);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return true;
    }
    const int failure = errno;
    // A link or a file holds the name.
    errno = failure == EEXIST || EntryAt(directory, leaf) != EntryKind::None ? ENOTDIR : failure;
    return false;
}

bool RegularFileTime(int directory, const std::string& leaf, std::time_t& modified) {
    HANDLE h = OpenEntry(directory, leaf);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = win::AttributesOf(h, info);
    CloseHandle(h);
    if (!known || win::IsDirectory(info.dwFileAttributes) || win::IsReparsePoint(info.dwFileAttributes)) return false;
    // 100 ns units since 1601 to seconds since 1970.
    const uint64_t ticks = uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime;
    modified = std::time_t(ticks / 10000000u) - std::time_t(11644473600);
    return true;
}

bool IsOneOf(int directory, const std::string& leaf, std::span<const FileIdentity> files) {
    if (files.empty()) return false;
    HANDLE h = OpenEntry(directory, leaf);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = win::AttributesOf(h, info);
    CloseHandle(h);
    if (!known) return false;
    const FileIdentity here{uint64_t(info.dwVolumeSerialNumber),
                            uint64_t(info.nFileIndexHigh) << 32 | uint64_t(info.nFileIndexLow)};
    return std::find(files.begin(), files.end(), here) != files.end();
}
