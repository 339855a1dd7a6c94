// SPDX-License-Identifier: MIT
// Volume files on a POSIX host; see host_file.h.
#include "archive/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

HostFile OpenHostFile(std::string_view name) {
    const std::string path(name);
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return kNoHostFile;
    // A directory opens, but its reads would fail later.
    struct stat st;
    if (::fstat(descriptor, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(descriptor);
        errno = EISDIR;
        return kNoHostFile;
    }
    return descriptor;
}

int64_t ReadHostFileAt(HostFile file, int64_t position, void* buffer, std::size_t count) {
    if (position < 0) return 0;  // a position the file cannot have holds nothing
    ssize_t n;
    do n = ::pread(int(file), buffer, count, off_t(position));
    while (n < 0 && errno == EINTR);
    return n;
}

HostFile DuplicateHostFile(HostFile file) {
    const int copy = ::fcntl(int(file), F_DUPFD_CLOEXEC, 0);
    return copy < 0 ? kNoHostFile : copy;
}

bool CloseHostFile(HostFile file) { return ::close(int(file)) == 0; }

bool HostFileIdentityOf(HostFile file, FileIdentity& identity) {
    struct stat st;
    if (::fstat(int(file), &st) != 0) return false;
    identity = IdentityOfStat(st);
    return true;
}

bool HostPathIdentity(std::string_view name, FileIdentity& identity) {
    struct stat st;
    if (::stat(std::string(name).c_str(), &st) != 0) return false;
    identity = IdentityOfStat(st);
    return true;
}
