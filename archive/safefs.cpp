#include "safefs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Targets still open, and the hidden names a signal handler must remove. A
// slot is `claimed` for every open target; it is filled while claimed and
// read by the handler only once `armed`, so the handler never sees half a
// name; std::atomic<int> is lock-free, so reading it there is safe. An
// unnamed file's slot stays claimed only: there is nothing to remove.
enum SlotState : int { freeSlot = 0, claimed = 1, armed = 2 };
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
        if (pending[i].state.compare_exchange_strong(expected, claimed)) return i;
    }
    return -1;
}

void ArmSlot(int slot, int directory, const std::string& name) {
    PendingRemoval& p = pending[slot];
    p.state.store(claimed, std::memory_order_release);
    p.directory = directory;
    std::memcpy(p.name, name.c_str(), name.size() + 1);
    p.state.store(armed, std::memory_order_release);
}

// The name is gone (or was never made): the slot stays the target's.
void DisarmSlot(int slot) { pending[slot].state.store(claimed, std::memory_order_release); }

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

namespace {

// What a file system without unnamed files answers (an old kernel: EISDIR,
// as O_TMPFILE carries O_DIRECTORY).
bool UnnamedRefused(int error) {
    return error == EOPNOTSUPP || error == ENOTSUP || error == EISDIR || error == EINVAL;
}

// The checks every target passes before its file is made or taken over;
// 0 when it may go ahead (its slot claimed), else the errno value.
int ClaimTarget(int directory, const std::string& leaf, EntryKind standing, TargetFile& target) {
    InstallTargetSignalHandlers();
    target = TargetFile{};
    target.directory = directory;
    if (!PlainName(leaf)) return EINVAL;
    if (TooLong(leaf)) return ENAMETOOLONG;  // refused now, not at the link after all the data
    if (standing == EntryKind::Directory) return EISDIR;
    if ((target.slot = ClaimSlot()) < 0) return EMFILE;
    target.name = leaf;
    target.replaces = standing != EntryKind::None;
    return 0;
}

// Gives up a target that is done with or failed: its slot, its file, its
// directory.
void ReleaseTarget(TargetFile& target) {
    FreeSlot(target.slot);
    CloseDescriptor(target.descriptor);
    CloseDescriptor(target.directory);
    target = TargetFile{};
}

bool FailTarget(TargetFile& target, int failure) {
    ReleaseTarget(target);
    errno = failure;
    return false;
}

// A new hidden temporary file of the target, exclusively, under a name of our
// own; 0 or the errno value.
int CreateHiddenFile(TargetFile& target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        target.temporary = TemporaryName();
        // Armed before the file exists: a signal between the two finds
        // nothing to remove, one after it finds the file.
        ArmSlot(target.slot, target.directory, target.temporary);
        target.descriptor = ::openat(target.directory, target.temporary.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (target.descriptor >= 0) return 0;
        if (errno != EEXIST) break;
    }
    const int failure = errno;
    DisarmSlot(target.slot);
    target.temporary.clear();
    return failure;
}

}  // namespace

namespace {

// Learns how unnamed files get a name here before the first one holds any
// data, so that every file of a run takes the same way: a link onto "."
// (which always stands) fails with EEXIST where the way works, and with
// ENOENT or EPERM where it is refused; nothing is named.
void LearnLinkMethod(int descriptor, int directory, LinkSupport& links) {
    if (::linkat(descriptor, "", directory, ".", AT_EMPTY_PATH) != 0 && errno == EEXIST) {
        links.method.store(LinkSupport::EmptyPath, std::memory_order_relaxed);
        return;
    }
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
    const bool proc = ::linkat(AT_FDCWD, path, directory, ".", AT_SYMLINK_FOLLOW) != 0 && errno == EEXIST;
    links.method.store(proc ? LinkSupport::ProcPath : LinkSupport::NamedOnly, std::memory_order_relaxed);
}

}  // namespace

int CreateUnnamedFile(int directory) { return ::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); }

bool CreateTarget(int directory, const std::string& leaf, TargetFile& target, EntryKind standing,
                  LinkSupport& links) {
    int failure = ClaimTarget(directory, leaf, standing, target);
    if (failure == 0 && links.method.load(std::memory_order_relaxed) != LinkSupport::NamedOnly) {
        target.descriptor = CreateUnnamedFile(directory);
        if (target.descriptor >= 0) {
            if (links.method.load(std::memory_order_relaxed) == LinkSupport::Untried)
                LearnLinkMethod(target.descriptor, directory, links);
            target.unnamed = links.method.load(std::memory_order_relaxed) != LinkSupport::NamedOnly;
            if (!target.unnamed) CloseDescriptor(target.descriptor);  // no way to name it: a hidden file instead
        } else if (!UnnamedRefused(errno)) {
            failure = errno;
        }
    }
    if (failure == 0 && target.descriptor < 0) failure = CreateHiddenFile(target);
    return failure == 0 || FailTarget(target, failure);
}

bool CreateTarget(int directory, const std::string& leaf, TargetFile& target, LinkSupport& links) {
    const bool lookable = PlainName(leaf) && !TooLong(leaf);
    return CreateTarget(directory, leaf, target, lookable ? EntryAt(directory, leaf) : EntryKind::None, links);
}

bool WriteTarget(TargetFile& target, const void* bytes, std::size_t count) {
    return WriteDescriptor(target.descriptor, bytes, count);
}

bool WriteDescriptor(int descriptor, const void* bytes, std::size_t count) {
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t done = ::write(descriptor, p, count);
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

namespace {

// Links the unnamed file of `descriptor` to `name` in `directory` the way
// `links` knows to work, learned first when not yet known. False with errno
// set; ENOTSUP when no way works here.
bool LinkUnnamed(int descriptor, int directory, const char* name, LinkSupport& links) {
    if (links.method.load(std::memory_order_relaxed) == LinkSupport::Untried)
        LearnLinkMethod(descriptor, directory, links);
    switch (links.method.load(std::memory_order_relaxed)) {
        case LinkSupport::EmptyPath: return ::linkat(descriptor, "", directory, name, AT_EMPTY_PATH) == 0;
        case LinkSupport::ProcPath: {
            char path[32];
            std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
            return ::linkat(AT_FDCWD, path, directory, name, AT_SYMLINK_FOLLOW) == 0;
        }
        default: errno = ENOTSUP; return false;
    }
}

// A failed commit: nothing stays under a new name; errno is kept.
CommitResult FailCommit(TargetFile& target, CommitResult result) {
    const int saved = errno;
    AbortTarget(target);
    errno = saved;
    return result;
}

// A file with a hidden name: closed, then renamed onto the target.
CommitResult CommitHidden(TargetFile& target) {
    const int descriptor = target.descriptor;
    target.descriptor = -1;
    if (::close(descriptor) != 0) return FailCommit(target, CommitResult::CloseFailed);
    if (::renameat(target.directory, target.temporary.c_str(), target.directory, target.name.c_str()) != 0)
        return FailCommit(target, CommitResult::RenameFailed);
    ReleaseTarget(target);
    return CommitResult::Committed;
}

// An unnamed file: linked onto the target name when nothing stands there,
// else to a hidden name first and then renamed over what stands.
CommitResult CommitUnnamed(TargetFile& target, LinkSupport& links) {
    if (!target.replaces) {
        if (LinkUnnamed(target.descriptor, target.directory, target.name.c_str(), links)) {
            const int descriptor = target.descriptor;
            target.descriptor = -1;
            if (::close(descriptor) != 0) {
                const int saved = errno;
                ::unlinkat(target.directory, target.name.c_str(), 0);
                errno = saved;
                return FailCommit(target, CommitResult::CloseFailed);
            }
            ReleaseTarget(target);
            return CommitResult::Committed;
        }
        if (errno != EEXIST) return FailCommit(target, CommitResult::RenameFailed);
        // One appeared meanwhile: replaced by name as well.
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        target.temporary = TemporaryName();
        // Armed before the name exists, as for a hidden file made so.
        ArmSlot(target.slot, target.directory, target.temporary);
        if (LinkUnnamed(target.descriptor, target.directory, target.temporary.c_str(), links)) {
            target.unnamed = false;
            return CommitHidden(target);
        }
        if (errno != EEXIST) break;
    }
    const int failure = errno;
    DisarmSlot(target.slot);
    target.temporary.clear();
    errno = failure;
    return FailCommit(target, CommitResult::RenameFailed);
}

}  // namespace

EarlyName NameUnnamedFile(int directory, const std::string& leaf, int descriptor, LinkSupport& links) {
    if (LinkUnnamed(descriptor, directory, leaf.c_str(), links)) return EarlyName::Named;
    if (errno == EEXIST) return EarlyName::Standing;
    if (errno == EXDEV) return EarlyName::CrossDevice;
    return EarlyName::Failed;
}

namespace {

// Both descriptors lie on one mount (what a link needs); false when the
// system cannot tell.
bool SameMount(int a, int b) {
    struct statx sa {}, sb {};
    if (::statx(a, "", AT_EMPTY_PATH, STATX_MNT_ID, &sa) != 0 || ::statx(b, "", AT_EMPTY_PATH, STATX_MNT_ID, &sb) != 0)
        return false;
    if (!(sa.stx_mask & STATX_MNT_ID) || !(sb.stx_mask & STATX_MNT_ID)) return false;
    return sa.stx_mnt_id == sb.stx_mnt_id;
}

}  // namespace

bool TakeUnnamedFile(TargetFile& target, int descriptor) {
    if (!TargetOpen(target) || !target.unnamed || descriptor < 0 || !SameMount(descriptor, target.directory))
        return false;
    ::close(target.descriptor);  // empty and unnamed: nothing is left of it
    target.descriptor = descriptor;
    return true;
}

bool AdoptNamedTarget(int directory, const std::string& leaf, int descriptor, TargetFile& target) {
    const int failure = ClaimTarget(directory, leaf, EntryKind::None, target);
    target.descriptor = descriptor;
    if (failure != 0) {
        ::unlinkat(directory, leaf.c_str(), 0);
        return FailTarget(target, failure);
    }
    target.named = true;
    return true;
}

namespace {

// A file that has its name: only closed; a failed close takes the name away.
CommitResult CommitNamed(TargetFile& target) {
    const int descriptor = target.descriptor;
    target.descriptor = -1;
    if (::close(descriptor) != 0) return FailCommit(target, CommitResult::CloseFailed);
    ReleaseTarget(target);
    return CommitResult::Committed;
}

}  // namespace

CommitResult CommitTarget(TargetFile& target, LinkSupport& links) {
    if (!TargetOpen(target)) {
        errno = EBADF;
        return CommitResult::CloseFailed;
    }
    if (target.named) return CommitNamed(target);
    return target.unnamed ? CommitUnnamed(target, links) : CommitHidden(target);
}

void AbortTarget(TargetFile& target) {
    if (target.directory < 0) return;
    CloseDescriptor(target.descriptor);
    // Removed before the slot is freed: a signal in between removes nothing more.
    if (!target.temporary.empty()) ::unlinkat(target.directory, target.temporary.c_str(), 0);
    // A name given ahead of the commit is taken back.
    if (target.named) ::unlinkat(target.directory, target.name.c_str(), 0);
    ReleaseTarget(target);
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
