#include "safefs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>

namespace {

// Temporary files a signal handler must remove. A slot is filled while it is
// `filling` and read by the handler only once `armed`, so the handler never
// sees half a name; std::atomic<int> is lock-free, so reading it there is safe.
enum SlotState : int { freeSlot = 0, filling = 1, armed = 2 };
constexpr int kSlots = 256;
constexpr std::size_t kNameSize = 32;

struct PendingRemoval {
    std::atomic<int> state{freeSlot};
    int directory = -1;
    char name[kNameSize] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

PendingRemoval pending[kSlots];

int ClaimSlot() {
    for (int i = 0; i < kSlots; ++i) {
        int expected = freeSlot;
        if (pending[i].state.compare_exchange_strong(expected, filling)) return i;
    }
    return -1;
}

void ArmSlot(int slot, int directory, const std::string& name) {
    PendingRemoval& p = pending[slot];
    p.state.store(filling, std::memory_order_release);
    p.directory = directory;
    std::memcpy(p.name, name.c_str(), name.size() + 1);
    p.state.store(armed, std::memory_order_release);
}

void FreeSlot(int& slot) {
    if (slot >= 0) pending[slot].state.store(freeSlot, std::memory_order_release);
    slot = -1;
}

// Only unlinkat, sigaction and raise: all async-signal-safe. The handler is
// installed with SA_RESETHAND and SA_NODEFER, so the raise meets the default
// action at once and the process ends by the signal it received.
void RemoveOnSignal(int signalNumber) {
    int savedErrno = errno;
    for (PendingRemoval& p : pending)
        if (p.state.load(std::memory_order_acquire) == armed) ::unlinkat(p.directory, p.name, 0);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signalNumber, &byDefault, nullptr);
    ::raise(signalNumber);
    errno = savedErrno;
}

// A hidden name of our own, different for every call in this process and
// unlikely to meet one of another process.
std::string TemporaryName() {
    static std::atomic<uint64_t> counter{0};
    uint64_t x = uint64_t(::getpid()) << 32 ^ counter.fetch_add(1) ^
                 uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    static const char hex[] = "0123456789abcdef";
    std::string name = ".devex-";
    for (int i = 0; i < 12; ++i) name += hex[(x >> (4 * i)) & 0xF];
    return name + ".tmp";
}

bool PlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Longer than the file systems take (NAME_MAX on Linux, 255 bytes).
bool TooLong(const std::string& name) { return name.size() > NAME_MAX; }

void CloseDescriptor(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

}  // namespace

void OpenClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is `fd` itself, since those below are open.
        int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

bool HoldDirectory(HeldDirectory& held, std::string_view path, bool create, const DirectoryCreated& created) {
    ReleaseDirectory(held);
    std::string text(path);
    int makeFailure = 0;  // why a missing level could not be made, if one could not
    if (create) {
        for (std::size_t i = 1; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != '/') continue;
            if (text[i - 1] == '/') continue;
            std::string prefix = text.substr(0, i);
            if (::mkdir(prefix.c_str(), 0777) == 0) {
                if (created) created(i);
            } else if (errno != EEXIST) {
                makeFailure = errno;
            }
        }
    }
    held.descriptor = ::open(text.empty() ? "." : text.c_str(), kDirectoryFlags);
    if (held.descriptor < 0 && errno == ENOENT && makeFailure != 0) errno = makeFailure;
    return held.descriptor >= 0;
}

void ReleaseDirectory(HeldDirectory& held) { CloseDescriptor(held.descriptor); }

int OpenDirectoryBelow(int base, std::string_view relative, bool create, const DirectoryCreated& created) {
    int current = base;
    std::size_t pos = 0;
    while (pos < relative.size()) {
        std::size_t end = relative.find('/', pos);
        if (end == std::string_view::npos) end = relative.size();
        std::string component(relative.substr(pos, end - pos));
        pos = end + 1;
        if (component.empty() || component == ".") continue;
        int next = -1;
        if (component == "..") {
            errno = EINVAL;
        } else {
            // O_NOFOLLOW with O_DIRECTORY: a link here fails (ENOTDIR), even
            // one that points to a directory. A missing one is made, then
            // opened the same way (whatever took its place meanwhile).
            next = ::openat(current, component.c_str(), kDirectoryFlags | O_NOFOLLOW);
            if (next < 0 && errno == ENOENT && create) {
                if (::mkdirat(current, component.c_str(), 0777) == 0) {
                    if (created) created(end);
                    next = ::openat(current, component.c_str(), kDirectoryFlags | O_NOFOLLOW);
                } else if (errno == EEXIST) {
                    next = ::openat(current, component.c_str(), kDirectoryFlags | O_NOFOLLOW);
                }
            }
        }
        int saved = errno;
        if (current != base) ::close(current);
        errno = saved;
        if (next < 0) return -1;
        current = next;
    }
    if (current == base) return ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    return current;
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
    struct stat st;
    if (::fstatat(directory, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)  // a name that cannot be there is not
        return errno == ENOENT || errno == ENAMETOOLONG ? EntryKind::None : EntryKind::Other;
    return S_ISDIR(st.st_mode) ? EntryKind::Directory : EntryKind::Other;
}

bool MakeDirectoryAt(int directory, const std::string& leaf, bool& created) {
    created = false;
    if (!PlainName(leaf)) {
        errno = EINVAL;
        return false;
    }
    if (::mkdirat(directory, leaf.c_str(), 0777) == 0) {
        created = true;
        return true;
    }
    if (errno != EEXIST) return false;
    if (EntryAt(directory, leaf) == EntryKind::Directory) return true;
    errno = ENOTDIR;  // a link or a file holds the name
    return false;
}

bool RegularFileTime(int directory, const std::string& leaf, std::time_t& modified) {
    struct stat st;
    if (::fstatat(directory, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    modified = st.st_mtime;
    return true;
}

bool CreateTarget(int directory, const std::string& leaf, TargetFile& target) {
    InstallTargetSignalHandlers();
    target = TargetFile{};
    target.directory = directory;
    int failure = 0;
    if (!PlainName(leaf)) {
        failure = EINVAL;
    } else if (TooLong(leaf)) {
        failure = ENAMETOOLONG;  // refused now, not at the rename after all the data
    } else if (EntryAt(directory, leaf) == EntryKind::Directory) {
        failure = EISDIR;
    } else if ((target.slot = ClaimSlot()) < 0) {
        failure = EMFILE;
    } else {
        target.name = leaf;
        for (int attempt = 0; attempt < 100 && target.descriptor < 0; ++attempt) {
            target.temporary = TemporaryName();
            // Armed before the file exists: a signal between the two finds
            // nothing to remove, one after it finds the file.
            ArmSlot(target.slot, directory, target.temporary);
            target.descriptor = ::openat(directory, target.temporary.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (target.descriptor < 0 && errno != EEXIST) break;
        }
        if (target.descriptor < 0) failure = errno;
    }
    if (failure == 0) return true;
    FreeSlot(target.slot);
    CloseDescriptor(target.directory);
    target = TargetFile{};
    errno = failure;
    return false;
}

int CreateUnnamedFile(int directory) { return ::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); }

bool AdoptTarget(int directory, const std::string& leaf, int descriptor, TargetFile& target) {
    target = TargetFile{};
    target.directory = directory;
    target.descriptor = descriptor;
    target.name = leaf;
    target.unnamed = true;
    target.slot = ClaimSlot();
    if (!PlainName(leaf) || target.slot < 0) {
        ::close(descriptor);
        FreeSlot(target.slot);
        CloseDescriptor(target.directory);
        target = TargetFile{};
        errno = EINVAL;
        return false;
    }
    return true;
}

bool WriteTarget(TargetFile& target, const void* bytes, std::size_t count) {
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t done = ::write(target.descriptor, p, count);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (done == 0) {
            errno = EIO;
            return false;
        }
        p += done;
        count -= std::size_t(done);
    }
    return true;
}

CommitResult CommitTarget(TargetFile& target) {
    if (!TargetOpen(target)) {
        errno = EBADF;
        return CommitResult::CloseFailed;
    }
    if (target.unnamed) {
        if (::linkat(target.descriptor, "", target.directory, target.name.c_str(), AT_EMPTY_PATH) == 0) {
            ::close(target.descriptor);
            FreeSlot(target.slot);
            CloseDescriptor(target.directory);
            target = TargetFile{};
            return CommitResult::Committed;
        }
        // INTERIM: anything else through a named temporary
        target.temporary = TemporaryName();
        ArmSlot(target.slot, target.directory, target.temporary);
        if (::linkat(target.descriptor, "", target.directory, target.temporary.c_str(), AT_EMPTY_PATH) != 0) {
            AbortTarget(target);
            return CommitResult::RenameFailed;
        }
        target.unnamed = false;
    }
    int descriptor = target.descriptor;
    target.descriptor = -1;
    CommitResult result = CommitResult::Committed;
    if (::close(descriptor) != 0)
        result = CommitResult::CloseFailed;
    else if (::renameat(target.directory, target.temporary.c_str(), target.directory, target.name.c_str()) != 0)
        result = CommitResult::RenameFailed;
    if (result != CommitResult::Committed) {
        int saved = errno;
        AbortTarget(target);
        errno = saved;
        return result;
    }
    FreeSlot(target.slot);
    CloseDescriptor(target.directory);
    target = TargetFile{};
    return result;
}

void AbortTarget(TargetFile& target) {
    if (target.directory < 0) return;
    CloseDescriptor(target.descriptor);
    // Removed before the slot is freed: a signal in between removes nothing more.
    ::unlinkat(target.directory, target.temporary.c_str(), 0);
    FreeSlot(target.slot);
    CloseDescriptor(target.directory);
    target = TargetFile{};
}

bool TargetOpen(const TargetFile& target) { return target.directory >= 0 && target.descriptor >= 0; }

int PendingTargetCount() {
    int n = 0;
    for (const PendingRemoval& p : pending)
        if (p.state.load(std::memory_order_acquire) != freeSlot) ++n;
    return n;
}

void RemovePendingTargets() {
    for (PendingRemoval& p : pending)
        if (p.state.load(std::memory_order_acquire) == armed) ::unlinkat(p.directory, p.name, 0);
}

void InstallTargetSignalHandlers() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction previous {};
        if (::sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = RemoveOnSignal;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction(signalNumber, &handler, nullptr);
    }
}
