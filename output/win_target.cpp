// SPDX-License-Identifier: MIT
// Targets on Windows; see target.h for the life cycle.
//
// Windows has no unnamed files: every file target is Hidden, a hidden
// temporary `.devex-*.tmp` made exclusively in the target's directory
// (relative to its handle, reparse points not followed), renamed onto the
// name by its handle at the commit, replacing what stands there. Ctrl+C,
// Ctrl+Break and closing the console run the handler installed here, which
// deletes every temporary still there (by its handle) before the process
// ends as the system ends it. Work ahead keeps its files in memory.
#include "output/target.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "output/hostfs.h"
#include "output/win_host.h"
#include "output/win_names.h"

namespace {

// Targets still open, and the temporaries the console handler must delete.
// The handler runs on a thread of its own: it takes `removalLock` and never
// gives it back, so no temporary is made, renamed or armed after it has
// looked, and none it deletes has taken its name already.
enum SlotState : int { freeSlot = 0, claimed = 1, armed = 2 };
constexpr int kSlots = 256;

struct PendingRemoval {
    std::atomic<int> state{freeSlot};
    HANDLE file = INVALID_HANDLE_VALUE;
};

PendingRemoval pending[kSlots];
std::mutex removalLock;

int ClaimSlot() {
    for (int i = 0; i < kSlots; ++i) {
        int expected = freeSlot;
        if (pending[i].state.compare_exchange_strong(expected, claimed)) return i;
    }
    return -1;
}

// Called with removalLock held.
void ArmSlot(int slot, HANDLE file) {
    pending[slot].file = file;
    pending[slot].state.store(armed, std::memory_order_release);
}
void DisarmSlot(int slot) {
    pending[slot].state.store(claimed, std::memory_order_release);
    pending[slot].file = INVALID_HANDLE_VALUE;
}

void FreeSlot(int& slot) {
    if (slot >= 0) pending[slot].state.store(freeSlot, std::memory_order_release);
    slot = -1;
}

// Marks the open file for deletion: it goes when its last handle closes,
// at the latest when the process ends.
bool DeleteByHandle(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Called with removalLock held.
void RemoveArmed() {
    for (PendingRemoval& p : pending)
        if (p.state.load(std::memory_order_acquire) == armed) DeleteByHandle(p.file);
}

BOOL WINAPI RemoveOnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            removalLock.lock();  // kept: the process is ending
            RemoveArmed();
            return FALSE;  // the next handler, the system's, ends the process
        default: return FALSE;
    }
}

std::string TemporaryName() {
    static std::atomic<uint64_t> counter{0};
    uint64_t x = uint64_t(GetCurrentProcessId()) << 32 ^ counter.fetch_add(1) ^
                 uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    static const char hex[] = "0123456789abcdef";
    std::string name = ".devex-";
    for (int i = 0; i < 12; ++i) name += hex[(x >> (4 * i)) & 0xF];
    return name + ".tmp";
}

void CloseDescriptor(int& descriptor) {
    if (descriptor >= 0) _close(descriptor);
    descriptor = -1;
}

bool WriteDescriptor(int descriptor, const void* bytes, std::size_t count) {
    HANDLE h = win::HandleOf(descriptor);
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        const DWORD chunk = count > (1u << 30) ? DWORD(1u << 30) : DWORD(count);
        DWORD done = 0;
        if (!WriteFile(h, p, chunk, &done, nullptr)) {
            errno = win::ErrnoOf(GetLastError());
            return false;
        }
        if (done == 0) {
            errno = EIO;
            return false;
        }
        p += done;
        count -= done;
    }
    return true;
}

// The checks every target passes before its file is made; 0 when it may go
// ahead (its slot claimed), else the errno value. The target holds
// `directory` from here on.
int ClaimTarget(TargetPlace directory, const std::string& leaf, EntryKind standing, Target& target) {
    InstallTargetSignalHandlers();
    target = Target{};
    target.directory = directory.descriptor;
    target.directoryLent = directory.lent;
    if (WindowsNameProblem(leaf)) return EINVAL;  // the console's reason says which rule
    // Refused now, not at the rename after all the data: a name that is not
    // UTF-8 (from a host that stored other bytes) has no UTF-16 form.
    if (std::wstring wide; !win::Wide(leaf, wide)) return EILSEQ;
    if (standing == EntryKind::Directory) return EISDIR;
    if ((target.slot = ClaimSlot()) < 0) return EMFILE;
    target.name = leaf;
    target.replaces = standing != EntryKind::None;
    return 0;
}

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

// A new hidden temporary file of the target, made exclusively, armed for
// the console handler in the same step; 0 or the errno value.
int CreateHiddenFile(Target& target) {
    const HANDLE directory = win::HandleOf(target.directory);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = TemporaryName();
        std::wstring wide;
        win::Wide(temporary, wide);
        std::lock_guard<std::mutex> guard(removalLock);
        HANDLE h = win::OpenBelow(directory, wide, GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                  FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT,
                                  FILE_ATTRIBUTE_HIDDEN);
        if (h == INVALID_HANDLE_VALUE) {
            if (errno == EEXIST) continue;
            return errno;
        }
        target.descriptor = win::AdoptHandle(h);
        if (target.descriptor < 0) return errno;
        target.temporary = temporary;
        target.kind = TargetKind::Hidden;
        ArmSlot(target.slot, h);
        return 0;
    }
    return EEXIST;
}

CommitResult FailCommit(Target& target, CommitResult result) {
    const int saved = errno;
    AbortTarget(target);
    errno = saved;
    return result;
}

// Renames the open file onto `name` in the directory of `root`, replacing a
// file that stands there.
bool RenameByHandle(HANDLE file, HANDLE root, const std::string& name) {
    std::wstring wide;
    if (!win::Wide(name, wide)) return false;
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + wide.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = root;
    info->FileNameLength = DWORD(wide.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, wide.data(), wide.size() * sizeof(wchar_t));
    constexpr int kFileRenameInformation = 10;
    const NTSTATUS result = win::SetInformation(file, info, ULONG(buffer.size()), kFileRenameInformation);
    if (result < 0) {
        errno = win::ErrnoOfStatus(result);
        return false;
    }
    return true;
}

// A hidden file: shown again, renamed onto the target, then closed.
CommitResult CommitHidden(Target& target) {
    HANDLE h = win::HandleOf(target.descriptor);
    FILE_BASIC_INFO basic{};  // times left as they are
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
        errno = win::ErrnoOf(GetLastError());
        return FailCommit(target, CommitResult::CloseFailed);
    }
    bool renamed;
    {
        std::lock_guard<std::mutex> guard(removalLock);
        renamed = RenameByHandle(h, win::HandleOf(target.directory), target.name);
        if (renamed) DisarmSlot(target.slot);
    }
    if (!renamed) return FailCommit(target, CommitResult::RenameFailed);
    target.temporary.clear();
    const int descriptor = target.descriptor;
    target.descriptor = -1;
    if (_close(descriptor) != 0) {
        ReleaseTarget(target);
        errno = EIO;
        return CommitResult::CloseFailed;
    }
    ReleaseTarget(target);
    return CommitResult::Committed;
}

}  // namespace

void OpenClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) >= 0) continue;
        const int opened = _open("NUL", _O_RDWR | _O_BINARY);
        if (opened >= 0 && opened != fd) {
            _dup2(opened, fd);
            _close(opened);
        }
    }
}

AheadFile& AheadFile::operator=(AheadFile&& other) noexcept {
    if (this != &other) {
        Close();
        descriptor_ = other.descriptor_;
        other.descriptor_ = -1;
    }
    return *this;
}

// No unnamed files here: work ahead keeps its data in memory.
bool AheadFile::Make(int) {
    Close();
    errno = EOPNOTSUPP;
    return false;
}

bool AheadFile::Write(const void* bytes, std::size_t count) { return WriteDescriptor(descriptor_, bytes, count); }

void AheadFile::Close() { CloseDescriptor(descriptor_); }

// There are no unnamed files here: the stock never starts.
struct UnnamedStock::State {};
UnnamedStock::UnnamedStock() : state_(std::make_unique<State>()) {}
UnnamedStock::~UnnamedStock() = default;
bool UnnamedStock::Start(bool) { return false; }
void UnnamedStock::Aim(int, const FileIdentity&) {}
bool UnnamedStock::Take(const FileIdentity&, AheadFile&) { return false; }
bool UnnamedStock::AimedAt(const FileIdentity&) const { return false; }
bool UnnamedStock::CloseLater(int) { return false; }
void UnnamedStock::Stop() {}

void Spool::Offer(int directory) {
    if (settled_ || directory < 0) return;
    settled_ = true;  // no unnamed files: no directory is taken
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
                  AheadFile*) {
    links.method.store(LinkSupport::NamedOnly, std::memory_order_relaxed);
    int failure = ClaimTarget(directory, leaf, standing, target);
    if (failure == 0) failure = CreateHiddenFile(target);
    return failure == 0 || FailTarget(target, failure);
}

bool CreateTarget(TargetPlace directory, const std::string& leaf, Target& target, LinkSupport& links) {
    const bool lookable = WindowsNameProblem(leaf) == nullptr;
    return CreateTarget(directory, leaf, target, lookable ? EntryAt(directory.descriptor, leaf) : EntryKind::None,
                        links);
}

AheadName NameAheadTarget(TargetPlace, const std::string&, AheadFile&, LinkSupport&, Target& target) {
    target = Target{};
    errno = ENOTSUP;
    return AheadName::Failed;
}

bool TakeAheadFile(Target&, AheadFile&) { return false; }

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

CommitResult CommitTarget(Target& target, LinkSupport&, UnnamedStock*) {
    switch (target.kind) {
        case TargetKind::None:
        case TargetKind::Sink: target = Target{}; return CommitResult::Committed;
        default: break;
    }
    if (!TargetOpen(target)) {
        errno = EBADF;
        return CommitResult::CloseFailed;
    }
    return CommitHidden(target);
}

void AbortTarget(Target& target) {
    if (target.directory < 0) {
        target = Target{};
        return;
    }
    if (target.descriptor >= 0 && !target.temporary.empty()) {
        std::lock_guard<std::mutex> guard(removalLock);
        DeleteByHandle(win::HandleOf(target.descriptor));
        if (target.slot >= 0) DisarmSlot(target.slot);
    }
    CloseDescriptor(target.descriptor);
    ReleaseTarget(target);
}

bool TargetOpen(const Target& target) { return target.directory >= 0 && target.descriptor >= 0; }

// The runtime's descriptor table holds 2048; the run's own thread keeps a
// share of it. No work ahead holds files here, so a plain estimate does.
int SpareDescriptors(int reserve) {
    const int spare = 2048 - 64 - reserve;
    return spare > 0 ? spare : 0;
}

int PendingTargetCount() {
    int n = 0;
    for (const PendingRemoval& p : pending)
        if (p.state.load(std::memory_order_acquire) != freeSlot) ++n;
    return n;
}

void RemovePendingTargets() {
    std::lock_guard<std::mutex> guard(removalLock);
    RemoveArmed();
}

void InstallTargetSignalHandlers() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    SetConsoleCtrlHandler(RemoveOnConsoleEvent, TRUE);
}
