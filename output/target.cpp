// SPDX-License-Identifier: MIT
#include "output/target.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "output/hostfs.h"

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

namespace {

// What a file system without unnamed files answers (an old kernel: EISDIR,
// as O_TMPFILE carries O_DIRECTORY).
bool UnnamedRefused(int error) {
    return error == EOPNOTSUPP || error == ENOTSUP || error == EISDIR || error == EINVAL;
}

int CreateUnnamedFile(int directory) { return ::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); }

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

// The checks every target passes before its file is made or taken over;
// 0 when it may go ahead (its slot claimed), else the errno value. The
// target holds `directory` from here on.
int ClaimTarget(TargetPlace directory, const std::string& leaf, EntryKind standing, Target& target) {
    InstallTargetSignalHandlers();
    target = Target{};
    target.directory = directory.descriptor;
    target.directoryLent = directory.lent;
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
void ReleaseTarget(Target& target) {
    FreeSlot(target.slot);
    CloseDescriptor(target.descriptor);
    if (!target.directoryLent) CloseDescriptor(target.directory);
    target = Target{};
}

bool FailTarget(Target& target, int failure) {
    ReleaseTarget(target);
    errno = failure;
    return false;
}

// A new hidden temporary file of the target, exclusively, under a name of our
// own; 0 or the errno value.
int CreateHiddenFile(Target& target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        target.temporary = TemporaryName();
        // Armed before the file exists: a signal between the two finds
        // nothing to remove, one after it finds the file.
        ArmSlot(target.slot, target.directory, target.temporary);
        target.descriptor = ::openat(target.directory, target.temporary.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (target.descriptor >= 0) {
            target.kind = TargetKind::Hidden;
            return 0;
        }
        if (errno != EEXIST) break;
    }
    const int failure = errno;
    DisarmSlot(target.slot);
    target.temporary.clear();
    return failure;
}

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
CommitResult FailCommit(Target& target, CommitResult result) {
    const int saved = errno;
    AbortTarget(target);
    errno = saved;
    return result;
}

// A file with a hidden name: closed, then renamed onto the target.
CommitResult CommitHidden(Target& target) {
    const int descriptor = target.descriptor;
    target.descriptor = -1;
    if (::close(descriptor) != 0) return FailCommit(target, CommitResult::CloseFailed);
    if (::renameat(target.directory, target.temporary.c_str(), target.directory, target.name.c_str()) != 0)
        return FailCommit(target, CommitResult::RenameFailed);
    ReleaseTarget(target);
    return CommitResult::Committed;
}

// A file that has its name: only closed; a failed close takes the name away.
CommitResult CommitNamed(Target& target, UnnamedStock* closer = nullptr) {
    const int descriptor = target.descriptor;
    target.descriptor = -1;
    if (!(closer && closer->CloseLater(descriptor)) && ::close(descriptor) != 0)
        return FailCommit(target, CommitResult::CloseFailed);
    ReleaseTarget(target);
    return CommitResult::Committed;
}

// An unnamed file: linked onto the target name when nothing stands there,
// else to a hidden name first and then renamed over what stands.
CommitResult CommitUnnamed(Target& target, LinkSupport& links, UnnamedStock* closer) {
    if (!target.replaces) {
        if (LinkUnnamed(target.descriptor, target.directory, target.name.c_str(), links)) {
            target.kind = TargetKind::NamedAhead;  // a failed close takes the name away
            return CommitNamed(target, closer);
        }
        if (errno != EEXIST) return FailCommit(target, CommitResult::RenameFailed);
        // One appeared meanwhile: replaced by name as well.
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        target.temporary = TemporaryName();
        // Armed before the name exists, as for a hidden file made so.
        ArmSlot(target.slot, target.directory, target.temporary);
        if (LinkUnnamed(target.descriptor, target.directory, target.temporary.c_str(), links)) {
            target.kind = TargetKind::Hidden;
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

AheadFile& AheadFile::operator=(AheadFile&& other) noexcept {
    if (this != &other) {
        Close();
        descriptor_ = other.descriptor_;
        other.descriptor_ = -1;
    }
    return *this;
}

bool AheadFile::Make(int directory) {
    Close();
    descriptor_ = CreateUnnamedFile(directory);
    return descriptor_ >= 0;
}

bool AheadFile::Write(const void* bytes, std::size_t count) { return WriteDescriptor(descriptor_, bytes, count); }

void AheadFile::Close() { CloseDescriptor(descriptor_); }  // unnamed: nothing is left of it

// File systems whose close of a file reports nothing (they have no flush
// step): ext2/3/4, XFS, Btrfs, tmpfs, F2FS. On others (NFS, FUSE, SMB) a
// close may be the first to report a failed write, so it stays the run's.
bool ClosesQuietly(int directory) {
    struct statfs fs {};
    if (::fstatfs(directory, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC: return true;
        default: return false;
    }
}

// How many empty files the stock holds at most: enough to cover the run's
// thread's bursts of small files, few enough that those left unused when the
// run moves to another directory cost little.
constexpr std::size_t kStockedFiles = 16;
// What the run's thread keeps for itself before the stock takes any (as the
// work ahead keeps it).
constexpr int kRunsOwnDescriptors = 16;

struct UnnamedStock::State {
    std::mutex lock;
    std::condition_variable wanted;  // files were taken, the stock was aimed elsewhere, or it stops
    int directory = -1;              // where files are made now (the stock's own descriptor)
    FileIdentity aim;                // which directory that is
    uint64_t generation = 0;         // counts the aims
    std::vector<int> ready;          // made in `directory`
    std::vector<int> stale;          // files and directories of earlier aims, closed by the maker
    std::size_t most = 0;
    bool failed = false;       // no file could be made in this directory: no more are tried there
    bool quietClose = false;   // a close on its file system reports nothing: it may come later
    bool makes = true;         // files are made (else the thread only closes)
    bool aimed = false;
    bool stopping = false;
    std::thread maker;

    // Only the maker closes what an aim left behind: a directory it may be
    // making a file in is never closed (and its number never reused) under it.
    void MakeFiles() {
        std::unique_lock<std::mutex> guard(lock);
        while (!stopping) {
            if (!stale.empty()) {
                std::vector<int> closing;
                closing.swap(stale);
                guard.unlock();
                for (int& descriptor : closing) CloseDescriptor(descriptor);
                guard.lock();
                continue;
            }
            if (directory < 0 || failed || ready.size() >= most) {
                wanted.wait(guard, [&] {
                    return stopping || !stale.empty() || (directory >= 0 && !failed && ready.size() <= most / 2);
                });
                continue;
            }
            const int in = directory;
            const uint64_t made = generation;
            guard.unlock();
            const int descriptor = CreateUnnamedFile(in);
            guard.lock();
            if (made != generation) {
                if (descriptor >= 0) stale.push_back(descriptor);
            } else if (descriptor < 0) {
                failed = true;
            } else {
                ready.push_back(descriptor);
            }
        }
        for (int& descriptor : stale) CloseDescriptor(descriptor);
        stale.clear();
    }
};

UnnamedStock::UnnamedStock() : state_(std::make_unique<State>()) {}

UnnamedStock::~UnnamedStock() { Stop(); }

bool UnnamedStock::Start(bool makesFiles) {
    State& p = *state_;
    if (p.maker.joinable()) return true;
    p.makes = makesFiles;
    // Half of what can be spared beyond the run's own needs: the run's
    // thread never runs short of descriptors because of the stock.
    p.most = std::min<std::size_t>(kStockedFiles, std::size_t(SpareDescriptors(kRunsOwnDescriptors)) / 2);
    if (p.most == 0) return false;
    try {
        p.maker = std::thread(&State::MakeFiles, &p);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void UnnamedStock::Aim(int directory, const FileIdentity& identity) {
    State& p = *state_;
    if (AimedAt(identity)) return;
    const int own = p.makes ? ::fcntl(directory, F_DUPFD_CLOEXEC, 0) : -1;
    const bool quiet = ClosesQuietly(directory);
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (p.directory >= 0) p.stale.push_back(p.directory);
        p.stale.insert(p.stale.end(), p.ready.begin(), p.ready.end());
        p.ready.clear();
        p.directory = own;
        p.aim = identity;
        p.generation += 1;
        p.failed = own < 0;
        p.quietClose = quiet;
        p.aimed = true;
    }
    p.wanted.notify_one();
}

bool UnnamedStock::Take(const FileIdentity& identity, AheadFile& file) {
    State& p = *state_;
    int descriptor = -1;
    bool refill = false;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (p.ready.empty() || !(p.aim == identity)) return false;
        descriptor = p.ready.back();
        p.ready.pop_back();
        // Woken at half: the maker fills up in one go, and the run's thread
        // pays for one wake-up every few files, not for each.
        refill = p.ready.size() == p.most / 2;
    }
    if (refill) p.wanted.notify_one();
    file.Adopt(descriptor);
    return true;
}

bool UnnamedStock::AimedAt(const FileIdentity& identity) const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->aimed && state_->aim == identity;
}

bool UnnamedStock::CloseLater(int descriptor) {
    State& p = *state_;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (!p.quietClose || p.stopping || p.stale.size() >= p.most) return false;
        p.stale.push_back(descriptor);
        wake = p.stale.size() == p.most / 2;
    }
    if (wake) p.wanted.notify_one();
    return true;
}

void UnnamedStock::Stop() {
    State& p = *state_;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.stopping = true;
    }
    p.wanted.notify_one();
    if (p.maker.joinable()) p.maker.join();
    for (int& descriptor : p.ready) CloseDescriptor(descriptor);
    for (int& descriptor : p.stale) CloseDescriptor(descriptor);
    p.ready.clear();
    p.stale.clear();
    CloseDescriptor(p.directory);
}

void Spool::Offer(int directory) {
    if (settled_ || directory < 0) return;
    settled_ = true;
    // A trial file first: a file system that refuses unnamed files is not used.
    AheadFile trial;
    if (!trial.Make(directory)) return;
    directory_ = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
}

void Spool::Close() { CloseDescriptor(directory_); }

void MakeSinkTarget(Target& target, std::function<bool(const uint8_t*, std::size_t)> sink) {
    AbortTarget(target);
    if (sink) {
        target.kind = TargetKind::Sink;
        target.sink = std::move(sink);
    }
}

bool CreateTarget(TargetPlace directory, const std::string& leaf, Target& target, EntryKind standing, LinkSupport& links,
                  AheadFile* stocked) {
    int failure = ClaimTarget(directory, leaf, standing, target);
    if (failure == 0 && links.method.load(std::memory_order_relaxed) != LinkSupport::NamedOnly) {
        target.descriptor = stocked && stocked->Open() ? stocked->Release() : CreateUnnamedFile(directory.descriptor);
        if (target.descriptor >= 0) {
            if (links.method.load(std::memory_order_relaxed) == LinkSupport::Untried)
                LearnLinkMethod(target.descriptor, directory.descriptor, links);
            if (links.method.load(std::memory_order_relaxed) != LinkSupport::NamedOnly)
                target.kind = TargetKind::Unnamed;
            else
                CloseDescriptor(target.descriptor);  // no way to name it: a hidden file instead
        } else if (!UnnamedRefused(errno)) {
            failure = errno;
        }
    }
    if (failure == 0 && target.descriptor < 0) failure = CreateHiddenFile(target);
    return failure == 0 || FailTarget(target, failure);
}

bool CreateTarget(TargetPlace directory, const std::string& leaf, Target& target, LinkSupport& links) {
    const bool lookable = PlainName(leaf) && !TooLong(leaf);
    return CreateTarget(directory, leaf, target, lookable ? EntryAt(directory.descriptor, leaf) : EntryKind::None,
                        links);
}

AheadName NameAheadTarget(TargetPlace directory, const std::string& leaf, AheadFile& file, LinkSupport& links,
                          Target& target) {
    // The target's checks come first; a name they refuse is not given.
    if (const int failure = ClaimTarget(directory, leaf, EntryKind::None, target); failure != 0) {
        target.directory = -1;  // still the caller's
        FreeSlot(target.slot);
        target = Target{};
        errno = failure;
        return AheadName::Failed;
    }
    if (LinkUnnamed(file.Descriptor(), directory.descriptor, leaf.c_str(), links)) {
        target.kind = TargetKind::NamedAhead;
        target.descriptor = file.Release();
        return AheadName::Named;
    }
    const int failure = errno;
    FreeSlot(target.slot);
    target = Target{};
    errno = failure;
    if (failure == EEXIST) return AheadName::Standing;
    if (failure == EXDEV) return AheadName::CrossDevice;
    return AheadName::Failed;
}

namespace {

// The mount `directory` lies on (statx), 0 when the system cannot tell.
uint64_t MountOf(int directory) {
    struct statx st {};
    if (::statx(directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &st) != 0 || !(st.stx_mask & STATX_MNT_ID)) return 0;
    return st.stx_mnt_id;
}

// Both descriptors lie on one mount (what a link needs); false when the
// system cannot tell.
bool SameMount(int a, int b) {
    const uint64_t mount = MountOf(a);
    return mount != 0 && mount == MountOf(b);
}

}  // namespace

bool TakeAheadFile(Target& target, AheadFile& file) {
    if (!TargetOpen(target) || target.kind != TargetKind::Unnamed || !file.Open() ||
        !SameMount(file.Descriptor(), target.directory))
        return false;
    ::close(target.descriptor);  // empty and unnamed: nothing is left of it
    target.descriptor = file.Release();
    return true;
}

bool WriteTarget(Target& target, const void* bytes, std::size_t count) {
    switch (target.kind) {
        case TargetKind::None: return true;
        case TargetKind::Sink: return target.sink(static_cast<const uint8_t*>(bytes), count);
        default: return WriteDescriptor(target.descriptor, bytes, count);
    }
}

int TargetDescriptor(const Target& target) {
    return target.kind == TargetKind::None || target.kind == TargetKind::Sink ? -1 : target.descriptor;
}

bool DateTarget(Target& target, uint32_t dosDateTime) {
    return TargetOpen(target) && SetDescriptorDosStamp(target.descriptor, dosDateTime);
}

CommitResult CommitTarget(Target& target, LinkSupport& links, UnnamedStock* closer) {
    switch (target.kind) {
        case TargetKind::None:
        case TargetKind::Sink: target = Target{}; return CommitResult::Committed;
        default: break;
    }
    if (!TargetOpen(target)) {
        errno = EBADF;
        return CommitResult::CloseFailed;
    }
    switch (target.kind) {
        case TargetKind::NamedAhead: return CommitNamed(target, closer);
        case TargetKind::Unnamed: return CommitUnnamed(target, links, closer);
        default: return CommitHidden(target);
    }
}

void AbortTarget(Target& target) {
    if (target.directory < 0) {
        target = Target{};
        return;
    }
    CloseDescriptor(target.descriptor);
    // Removed before the slot is freed: a signal in between removes nothing more.
    if (!target.temporary.empty()) ::unlinkat(target.directory, target.temporary.c_str(), 0);
    // A name given ahead of the commit is taken back.
    if (target.kind == TargetKind::NamedAhead) ::unlinkat(target.directory, target.name.c_str(), 0);
    ReleaseTarget(target);
}

bool TargetOpen(const Target& target) { return target.directory >= 0 && target.descriptor >= 0; }

int SpareDescriptors(int reserve) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const long long most = limit.rlim_cur == RLIM_INFINITY ? INT_MAX : (long long)limit.rlim_cur;
    // Those open now, as the kernel lists them (the listing's own one aside);
    // without /proc a generous guess.
    long long open = 64;
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        open = -1;
        while (const dirent* entry = ::readdir(listing))
            if (entry->d_name[0] != '.') ++open;
        ::closedir(listing);
    }
    const long long spare = most - open - reserve;
    return spare <= 0 ? 0 : spare > INT_MAX ? INT_MAX : int(spare);
}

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
    ::signal(SIGXFSZ, SIG_IGN);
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
