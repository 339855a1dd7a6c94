// SPDX-License-Identifier: MIT
// An LD_PRELOAD library that makes the C library's file streams fail on
// demand, so that the fault tests can run the real devex binary against a
// failing device. devex reads archives with fread and writes targets with
// write() on the descriptors openat() gave (unnamed files, O_TMPFILE, that
// linkat() names at the end, or hidden temporary files renamed onto the
// target); glibc's fread does not reach an interposable read(), so the stream
// calls are wrapped, and write() too. Every setting comes from an environment
// variable that only this library reads:
//
//   FAULTSHIM_READ_FAIL=name:offset   reads of a stream opened on a file whose
//                                     last path component is `name` deliver
//                                     the bytes before `offset`, then fail
//                                     (error indicator set, errno EIO); so do
//                                     pread() calls on a descriptor open() or
//                                     openat() made for it
//   FAULTSHIM_WRITE_LIMIT=bytes       streams and descriptors opened for
//                                     writing share a device of `bytes` bytes;
//                                     a write that does not fit writes what
//                                     fits and fails (ENOSPC). An unnamed file
//                                     closed without ever being linked gives
//                                     its bytes back to the device.
//   FAULTSHIM_CLOSE_FAIL=name         fclose of such a stream, or close of such a
//                                     descriptor (named so by its open, by a
//                                     later link of it, or by the descriptor
//                                     it was duplicated from), closes it and then
//                                     reports failure (EIO); "prefix*" matches
//                                     every name that begins with prefix
//   FAULTSHIM_READONLY=directory      creating files or directories at or below
//                                     `directory` fails with EROFS (an unnamed
//                                     file in it too), and so does renaming,
//                                     linking or removing there
//   FAULTSHIM_RENAME_FAIL=name        renaming or linking onto a name whose last
//                                     component is `name` fails (EIO), nothing
//                                     moved
//   FAULTSHIM_NO_TMPFILE=1            openat with O_TMPFILE fails (EOPNOTSUPP),
//                                     as on a file system without unnamed files
//   FAULTSHIM_NO_EMPTY_PATH=1         linkat with AT_EMPTY_PATH fails (ENOENT),
//                                     as without the capability it needs
//   FAULTSHIM_NO_PROC=1               linkat from /proc/self/fd/N fails
//                                     (ENOENT), as without /proc
//
// With FAULTSHIM_CLOSE_FAIL, fstatfs() tells of NFS, whose close may fail.
//
// A descriptor made by dup() or fcntl(F_DUPFD) stands for the same file: it
// fails as the one it copies. Streams made with fdopen() from open() count
// like those of fopen(); plain
// write() on descriptors that open() or openat() made for writing shares
// the write limit. The *at() calls resolve their directory descriptor
// through /proc/self/fd, so the read-only directory holds for them too. The
// shared state is guarded, so that several threads may write at once.
//
// Without these variables every call goes straight to the C library.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using FopenFn = FILE* (*)(const char*, const char*);
using FreadFn = size_t (*)(void*, size_t, size_t, FILE*);
using FwriteFn = size_t (*)(const void*, size_t, size_t, FILE*);
using FcloseFn = int (*)(FILE*);
using MkdirFn = int (*)(const char*, mode_t);
using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using FdopenFn = FILE* (*)(int, const char*);

struct TrackedStream {
    FILE* stream;
    bool failReads;
    long long failAt;  // file offset from which reads fail
    bool failClose;
    bool writable;
};

constexpr int maxTracked = 64;
TrackedStream tracked[maxTracked];

// Guards the tables and the device's count; never held across a real call
// that may block.
pthread_mutex_t stateLock = PTHREAD_MUTEX_INITIALIZER;
struct Locked {
    Locked() { pthread_mutex_lock(&stateLock); }
    ~Locked() { pthread_mutex_unlock(&stateLock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

template <typename Fn>
Fn NextSymbol(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

const char* Setting(const char* name) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

const char* LastComponent(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// FAULTSHIM_READ_FAIL is "name:offset"; true when `path` names that file.
bool ReadFailApplies(const char* path, long long* offset) {
    const char* value = Setting("FAULTSHIM_READ_FAIL");
    if (value == nullptr) return false;
    const char* colon = strrchr(value, ':');
    if (colon == nullptr) return false;
    size_t nameLength = static_cast<size_t>(colon - value);
    const char* base = LastComponent(path);
    if (strlen(base) != nameLength || strncmp(base, value, nameLength) != 0) return false;
    *offset = atoll(colon + 1);
    return true;
}

// `value` matches the last component of `path` exactly, or as a prefix
// when it ends in '*'.
bool NameMatches(const char* path, const char* value) {
    if (value == nullptr) return false;
    size_t length = strlen(value);
    if (length > 0 && value[length - 1] == '*') return strncmp(LastComponent(path), value, length - 1) == 0;
    return strcmp(LastComponent(path), value) == 0;
}

bool CloseFailApplies(const char* path) { return NameMatches(path, Setting("FAULTSHIM_CLOSE_FAIL")); }

// True when `path` (made absolute lexically) lies at or below FAULTSHIM_READONLY.
bool IsReadOnlyPath(const char* path) {
    const char* root = Setting("FAULTSHIM_READONLY");
    if (root == nullptr) return false;
    char full[8192];
    if (path[0] == '/') {
        snprintf(full, sizeof full, "%s", path);
    } else {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) return false;
        snprintf(full, sizeof full, "%s/%s", cwd, path);
    }
    size_t rootLength = strlen(root);
    while (rootLength > 1 && root[rootLength - 1] == '/') --rootLength;
    if (strncmp(full, root, rootLength) != 0) return false;
    return full[rootLength] == '\0' || full[rootLength] == '/';
}

bool IsWriteMode(const char* mode) {
    return strchr(mode, 'w') != nullptr || strchr(mode, 'a') != nullptr ||
           strchr(mode, '+') != nullptr;
}

// Callers hold stateLock.
TrackedStream* Find(FILE* stream) {
    for (TrackedStream& entry : tracked)
        if (entry.stream == stream && stream != nullptr) return &entry;
    return nullptr;
}

void Track(FILE* stream, const char* path, const char* mode) {
    long long offset = 0;
    bool failReads = ReadFailApplies(path, &offset);
    TrackedStream record{stream, failReads, offset, CloseFailApplies(path), IsWriteMode(mode)};
    if (!record.failReads && !record.failClose && !record.writable) return;
    Locked locked;
    for (TrackedStream& entry : tracked) {
        if (entry.stream == nullptr) {
            entry = record;
            return;
        }
    }
}

void MarkError(FILE* stream, int code) {
    stream->_flags |= _IO_ERR_SEEN;  // what ferror() tests
    errno = code;
}

long long writtenTotal = 0;  // bytes on the device of FAULTSHIM_WRITE_LIMIT

// Takes up to `wanted` bytes of the device's room for a write about to be
// made; what the write does not use goes back through GiveBack.
long long Reserve(long long wanted) {
    const char* limitText = Setting("FAULTSHIM_WRITE_LIMIT");
    Locked locked;
    long long room = atoll(limitText) - writtenTotal;
    if (room < 0) room = 0;
    const long long taken = wanted < room ? wanted : room;
    writtenTotal += taken;
    return taken;
}

void GiveBack(long long bytes) {
    if (bytes <= 0) return;
    Locked locked;
    writtenTotal -= bytes;
}

// What is known of each descriptor: its path (for streams made from it by
// fdopen(), and for the close failure), whether it writes, and for an
// unnamed file whether it was linked and how many bytes it holds.
constexpr int maxDescriptors = 1024;
struct Descriptor {
    char* path;
    bool writes;
    bool unnamed;
    bool linked;
    long long bytes;
    // Positioned reads of the FAULTSHIM_READ_FAIL file fail from its offset
    // on, as the stream reads do.
    bool failReads;
    long long failAt;
};
Descriptor descriptors[maxDescriptors];

bool CreatesOrWrites(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0; }

bool IsUnnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

// open() and openat() take a mode with O_CREAT or O_TMPFILE.
bool TakesMode(int flags) { return (flags & O_CREAT) != 0 || IsUnnamed(flags); }

void RememberDescriptor(int descriptor, const char* path, int flags = 0) {
    if (descriptor < 0 || descriptor >= maxDescriptors) return;
    char* copy = strdup(path);
    long long failAt = 0;
    const bool failReads = ReadFailApplies(path, &failAt);
    Locked locked;
    free(descriptors[descriptor].path);
    descriptors[descriptor] =
        Descriptor{copy, (flags & (O_WRONLY | O_RDWR)) != 0, IsUnnamed(flags), false, 0, failReads, failAt};
}

// The descriptor is closed: an unnamed file never linked gives its bytes
// back to the device. Returns whether its close is to fail.
bool ForgetDescriptor(int descriptor) {
    if (descriptor < 0 || descriptor >= maxDescriptors) return false;
    Locked locked;
    Descriptor& d = descriptors[descriptor];
    const bool fail = d.path != nullptr && CloseFailApplies(d.path);
    if (d.unnamed && !d.linked) writtenTotal -= d.bytes;
    free(d.path);
    d = Descriptor{};
    return fail;
}

// `copy` is a duplicate of `descriptor`: the same file, failing alike.
void CopyDescriptor(int descriptor, int copy) {
    if (descriptor < 0 || descriptor >= maxDescriptors || copy < 0 || copy >= maxDescriptors) return;
    Locked locked;
    const Descriptor& d = descriptors[descriptor];
    free(descriptors[copy].path);
    descriptors[copy] = Descriptor{d.path ? strdup(d.path) : nullptr, d.writes, false, false, 0, d.failReads, d.failAt};
}

// `path` as seen from the directory descriptor `directory`: absolute for
// every descriptor but AT_FDCWD, whose relative paths stay relative.
void PathAt(int directory, const char* path, char* full, size_t size) {
    if (directory == AT_FDCWD || path[0] == '/') {
        snprintf(full, size, "%s", path);
        return;
    }
    char link[64], base[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
    ssize_t n = readlink(link, base, sizeof base - 1);
    if (n < 0) {
        snprintf(full, size, "%s", path);
        return;
    }
    base[n] = '\0';
    snprintf(full, size, "%s/%s", base, path);
}

// True, with errno EROFS, when `path` seen from `directory` lies below
// FAULTSHIM_READONLY.
bool ReadOnlyAt(int directory, const char* path) {
    char full[8192];
    PathAt(directory, path, full, sizeof full);
    if (!IsReadOnlyPath(full)) return false;
    errno = EROFS;
    return true;
}

FILE* OpenStream(const char* symbol, const char* path, const char* mode) {
    static FopenFn realFopen = NextSymbol<FopenFn>(symbol);
    if (path != nullptr && mode != nullptr && IsWriteMode(mode) && IsReadOnlyPath(path)) {
        errno = EROFS;
        return nullptr;
    }
    FILE* stream = realFopen(path, mode);
    if (stream != nullptr) Track(stream, path, mode);
    return stream;
}

size_t ReadStream(FreadFn real, void* buffer, size_t size, size_t count, FILE* stream) {
    TrackedStream entry{};
    {
        Locked locked;
        if (TrackedStream* found = Find(stream)) entry = *found;
    }
    if (!entry.failReads || size == 0 || count == 0) return real(buffer, size, count, stream);
    long long failAt = entry.failAt;
    long long position = ftello(stream);
    if (position < 0) return real(buffer, size, count, stream);
    if (position + static_cast<long long>(size * count) <= failAt)
        return real(buffer, size, count, stream);
    size_t allowed = position < failAt ? static_cast<size_t>(failAt - position) / size : 0;
    size_t got = allowed > 0 ? real(buffer, size, allowed, stream) : 0;
    MarkError(stream, EIO);
    return got;
}

size_t WriteStream(FwriteFn real, const void* buffer, size_t size, size_t count, FILE* stream) {
    bool writable = false;
    {
        Locked locked;
        if (TrackedStream* found = Find(stream)) writable = found->writable;
    }
    if (Setting("FAULTSHIM_WRITE_LIMIT") == nullptr || !writable || size == 0)
        return real(buffer, size, count, stream);
    const long long wanted = static_cast<long long>(size * count);
    const long long taken = Reserve(wanted);
    const size_t fits = static_cast<size_t>(taken) / size;
    size_t done = fits > 0 ? real(buffer, size, fits, stream) : 0;
    GiveBack(taken - static_cast<long long>(done * size));
    if (fits < count) MarkError(stream, ENOSPC);
    return done;
}

// The descriptor that a link names: the one given with AT_EMPTY_PATH, or the
// N of /proc/self/fd/N; -1 for a link of a path.
int LinkedDescriptor(int fromDirectory, const char* from, int flags) {
    if ((flags & AT_EMPTY_PATH) != 0 && from[0] == '\0') return fromDirectory;
    const char prefix[] = "/proc/self/fd/";
    if (strncmp(from, prefix, sizeof prefix - 1) != 0) return -1;
    return atoi(from + sizeof prefix - 1);
}

}  // namespace

namespace {
// open and open64 refuse writes below the read-only folder alike.
int OpenChecked(OpenFn real, const char* path, int flags, mode_t mode) {
    if (CreatesOrWrites(flags) && IsReadOnlyPath(path)) {
        errno = EROFS;
        return -1;
    }
    const int descriptor = real(path, flags, mode);
    RememberDescriptor(descriptor, path, flags);
    return descriptor;
}
}  // namespace

extern "C" {

FILE* fopen(const char* path, const char* mode) { return OpenStream("fopen", path, mode); }
FILE* fopen64(const char* path, const char* mode) { return OpenStream("fopen64", path, mode); }

size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
    static FreadFn real = NextSymbol<FreadFn>("fread");
    return ReadStream(real, buffer, size, count, stream);
}
size_t fread_unlocked(void* buffer, size_t size, size_t count, FILE* stream) {
    static FreadFn real = NextSymbol<FreadFn>("fread_unlocked");
    return ReadStream(real, buffer, size, count, stream);
}

size_t fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
    static FwriteFn real = NextSymbol<FwriteFn>("fwrite");
    return WriteStream(real, buffer, size, count, stream);
}
size_t fwrite_unlocked(const void* buffer, size_t size, size_t count, FILE* stream) {
    static FwriteFn real = NextSymbol<FwriteFn>("fwrite_unlocked");
    return WriteStream(real, buffer, size, count, stream);
}

int fclose(FILE* stream) {
    static FcloseFn real = NextSymbol<FcloseFn>("fclose");
    bool fail = false;
    {
        Locked locked;
        if (TrackedStream* entry = Find(stream)) {
            fail = entry->failClose;
            *entry = TrackedStream{};
        }
    }
    if (stream != nullptr) ForgetDescriptor(fileno(stream));
    int result = real(stream);
    if (fail && result == 0) {
        errno = EIO;
        return EOF;
    }
    return result;
}

int open(const char* path, int flags, ...) {
    static OpenFn real = NextSymbol<OpenFn>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = TakesMode(flags) ? mode_t(va_arg(args, unsigned)) : 0;
    va_end(args);
    return OpenChecked(real, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    static OpenFn real = NextSymbol<OpenFn>("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = TakesMode(flags) ? mode_t(va_arg(args, unsigned)) : 0;
    va_end(args);
    return OpenChecked(real, path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
    static OpenatFn real = NextSymbol<OpenatFn>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = TakesMode(flags) ? mode_t(va_arg(args, unsigned)) : 0;
    va_end(args);
    if (IsUnnamed(flags) && Setting("FAULTSHIM_NO_TMPFILE") != nullptr) {
        errno = EOPNOTSUPP;
        return -1;
    }
    char full[8192];
    PathAt(directory, path, full, sizeof full);
    if (CreatesOrWrites(flags) && IsReadOnlyPath(full)) {
        errno = EROFS;
        return -1;
    }
    const int descriptor = real(directory, path, flags, mode);
    RememberDescriptor(descriptor, full, flags);
    return descriptor;
}

int openat64(int directory, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = TakesMode(flags) ? mode_t(va_arg(args, unsigned)) : 0;
    va_end(args);
    return openat(directory, path, flags, mode);
}

// Plain writes on descriptors opened for writing share the device of
// FAULTSHIM_WRITE_LIMIT with the streams.
ssize_t write(int descriptor, const void* buffer, size_t count) {
    using WriteFn = ssize_t (*)(int, const void*, size_t);
    static WriteFn real = NextSymbol<WriteFn>("write");
    bool writes = false;
    if (descriptor >= 0 && descriptor < maxDescriptors) {
        Locked locked;
        writes = descriptors[descriptor].writes;
    }
    if (Setting("FAULTSHIM_WRITE_LIMIT") == nullptr || !writes) return real(descriptor, buffer, count);
    const long long taken = Reserve(static_cast<long long>(count));
    if (taken == 0 && count > 0) {
        errno = ENOSPC;
        return -1;
    }
    ssize_t done = real(descriptor, buffer, static_cast<size_t>(taken));
    GiveBack(taken - (done > 0 ? done : 0));
    if (done > 0) {
        Locked locked;
        descriptors[descriptor].bytes += done;
    }
    return done;
}

int close(int descriptor) {
    using CloseFn = int (*)(int);
    static CloseFn real = NextSymbol<CloseFn>("close");
    const bool fail = ForgetDescriptor(descriptor);
    int result = real(descriptor);
    if (fail && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}

// Closes that fail belong to a file system that reports on close (NFS): so
// it is told to whoever asks which file system a directory lies on.
extern "C++" template <typename Buffer>
int StatfsTold(int (*real)(int, Buffer*), int descriptor, Buffer* buffer) {
    const int result = real(descriptor, buffer);
    if (result == 0 && Setting("FAULTSHIM_CLOSE_FAIL") != nullptr) buffer->f_type = NFS_SUPER_MAGIC;
    return result;
}

int fstatfs(int descriptor, struct statfs* buffer) {
    static auto real = NextSymbol<int (*)(int, struct statfs*)>("fstatfs");
    return StatfsTold(real, descriptor, buffer);
}

int fstatfs64(int descriptor, struct statfs64* buffer) {
    static auto real = NextSymbol<int (*)(int, struct statfs64*)>("fstatfs64");
    return StatfsTold(real, descriptor, buffer);
}

int dup(int descriptor) {
    using DupFn = int (*)(int);
    static DupFn real = NextSymbol<DupFn>("dup");
    const int copy = real(descriptor);
    CopyDescriptor(descriptor, copy);
    return copy;
}

}  // extern "C"

namespace {
using FcntlFn = int (*)(int, int, ...);
// Only the duplicating commands are followed; every other goes through as
// given (the argument read as glibc's own fcntl reads it).
int Fcntl(FcntlFn real, int descriptor, int command, void* argument) {
    const int result = real(descriptor, command, argument);
    if (command == F_DUPFD || command == F_DUPFD_CLOEXEC) CopyDescriptor(descriptor, result);
    return result;
}
}  // namespace

extern "C" {

int fcntl(int descriptor, int command, ...) {
    static FcntlFn real = NextSymbol<FcntlFn>("fcntl");
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    return Fcntl(real, descriptor, command, argument);
}

int fcntl64(int descriptor, int command, ...) {
    static FcntlFn real = NextSymbol<FcntlFn>("fcntl64");
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    return Fcntl(real, descriptor, command, argument);
}

int mkdirat(int directory, const char* path, mode_t mode) {
    using MkdiratFn = int (*)(int, const char*, mode_t);
    static MkdiratFn real = NextSymbol<MkdiratFn>("mkdirat");
    if (ReadOnlyAt(directory, path)) return -1;
    return real(directory, path, mode);
}

}  // extern "C"

namespace {
// A rename or a link onto `to`: refused in the read-only directory (EROFS)
// and onto the FAULTSHIM_RENAME_FAIL name (EIO).
bool NamingRefused(int toDirectory, const char* to) {
    if (ReadOnlyAt(toDirectory, to)) return true;
    if (!NameMatches(to, Setting("FAULTSHIM_RENAME_FAIL"))) return false;
    errno = EIO;
    return true;
}
}  // namespace

extern "C" {

int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
    using RenameatFn = int (*)(int, const char*, int, const char*);
    static RenameatFn real = NextSymbol<RenameatFn>("renameat");
    if (NamingRefused(toDirectory, to)) return -1;
    return real(fromDirectory, from, toDirectory, to);
}

// A link is how an unnamed file gets its name: it meets the read-only
// directory and the rename failure as a rename does, and the descriptor
// takes the new name (for FAULTSHIM_CLOSE_FAIL, and to keep its bytes).
int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
    using LinkatFn = int (*)(int, const char*, int, const char*, int);
    static LinkatFn real = NextSymbol<LinkatFn>("linkat");
    const bool emptyPath = (flags & AT_EMPTY_PATH) != 0 && from[0] == '\0';
    if ((emptyPath && Setting("FAULTSHIM_NO_EMPTY_PATH") != nullptr) ||
        (strncmp(from, "/proc/", 6) == 0 && Setting("FAULTSHIM_NO_PROC") != nullptr)) {
        errno = ENOENT;
        return -1;
    }
    if (NamingRefused(toDirectory, to)) return -1;
    const int result = real(fromDirectory, from, toDirectory, to, flags);
    const int linked = LinkedDescriptor(fromDirectory, from, flags);
    if (result == 0 && linked >= 0 && linked < maxDescriptors) {
        char full[8192];
        PathAt(toDirectory, to, full, sizeof full);
        char* copy = strdup(full);
        Locked locked;
        Descriptor& d = descriptors[linked];
        free(d.path);
        d.path = copy;
        d.linked = true;
    }
    return result;
}

int unlinkat(int directory, const char* path, int flags) {
    using UnlinkatFn = int (*)(int, const char*, int);
    static UnlinkatFn real = NextSymbol<UnlinkatFn>("unlinkat");
    if (ReadOnlyAt(directory, path)) return -1;
    return real(directory, path, flags);
}

FILE* fdopen(int descriptor, const char* mode) {
    static FdopenFn real = NextSymbol<FdopenFn>("fdopen");
    FILE* stream = real(descriptor, mode);
    if (stream != nullptr) {
        char* path = nullptr;
        if (descriptor >= 0 && descriptor < maxDescriptors) {
            Locked locked;
            if (descriptors[descriptor].path != nullptr) path = strdup(descriptors[descriptor].path);
        }
        Track(stream, path != nullptr ? path : "", mode);
        free(path);
    }
    return stream;
}

int mkdir(const char* path, mode_t mode) {
    static MkdirFn real = NextSymbol<MkdirFn>("mkdir");
    if (IsReadOnlyPath(path)) {
        errno = EROFS;
        return -1;
    }
    return real(path, mode);
}

// Positioned reads of the FAULTSHIM_READ_FAIL file deliver the bytes before
// its offset (a short read), then fail with EIO.
namespace {
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
ssize_t ReadAt(PreadFn real, int descriptor, void* buffer, size_t count, off_t offset) {
    bool failReads = false;
    long long failAt = 0;
    if (descriptor >= 0 && descriptor < maxDescriptors) {
        Locked locked;
        failReads = descriptors[descriptor].failReads;
        failAt = descriptors[descriptor].failAt;
    }
    if (!failReads || count == 0) return real(descriptor, buffer, count, offset);
    if (static_cast<long long>(offset) + static_cast<long long>(count) <= failAt)
        return real(descriptor, buffer, count, offset);
    if (offset < failAt) return real(descriptor, buffer, static_cast<size_t>(failAt - offset), offset);
    errno = EIO;
    return -1;
}
}  // namespace

ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset) {
    static PreadFn real = NextSymbol<PreadFn>("pread");
    return ReadAt(real, descriptor, buffer, count, offset);
}

ssize_t pread64(int descriptor, void* buffer, size_t count, off_t offset) {
    static PreadFn real = NextSymbol<PreadFn>("pread64");
    return ReadAt(real, descriptor, buffer, count, offset);
}

}  // extern "C"
