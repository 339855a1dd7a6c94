// SPDX-License-Identifier: MIT
// Targets: where one file's plain bytes go, from its making to its commit
// or abort. There is one type with one life cycle (make, write, commit or
// abort); its kind says how the bytes reach a name:
//
//   None        nothing is kept (a test, a file of the solid chain not wanted)
//   Sink        a caller's function takes the bytes (the library)
//   Unnamed     an unnamed file (O_TMPFILE) in the target's directory, linked
//               onto the name at the commit; where something stands there
//               it is linked to a hidden name and renamed over it. Its file
//               may have been written ahead by a worker (TakeAheadFile).
//   Hidden      a hidden temporary file `.devex-*.tmp` (a file system without
//               unnamed files), renamed onto the name at the commit
//   NamedAhead  a file written ahead that took its name at once, where none
//               stood: the commit only closes it, an abort takes the name back
//
// Replacing is by name only: whatever stands at the target (a link, a hard
// link, a FIFO, a device) is replaced, never opened. A signal that ends the
// process (SIGINT, SIGTERM, SIGHUP, SIGPIPE) removes every hidden name still
// there before the process dies by that signal; an unnamed file needs
// nothing: it ends with the process, even with one killed outright.
//
// On Windows (win_target.cpp) there are no unnamed files: every file target
// is Hidden, renamed by its handle, and Ctrl+C, Ctrl+Break and closing the
// console take the place of the signals.
//
// Paths here use the host's '/'. Not thread-safe for one Target; several
// Targets may be written on several threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "output/walk.h"

// Each of descriptors 0, 1 and 2 that is closed is opened on /dev/null, so
// that nothing opened later (an archive, a target) takes its place. Call it
// first in main, before anything else is opened.
void OpenClosedStandardDescriptors();

// How unnamed files get a name on this system, learned once per run, before
// the first unnamed file holds data or is named, so that every file of the
// run takes the same way and no refused call is retried: a link from the
// descriptor itself (AT_EMPTY_PATH, which needs a capability on some
// kernels), through /proc/self/fd, or neither (the run's targets are then
// hidden temporary files). Owned by the caller, one per run; commits on
// several threads may share one.
struct LinkSupport {
    enum Method : int { Untried, EmptyPath, ProcPath, NamedOnly };
    std::atomic<int> method{Untried};
    LinkSupport() = default;
    LinkSupport(const LinkSupport& other) : method(other.method.load(std::memory_order_relaxed)) {}
    LinkSupport& operator=(const LinkSupport& other) {
        method.store(other.method.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
};

// A file written ahead of its turn on a worker thread: unnamed, on the file
// system of the directory it was made in. It goes with this record unless a
// target takes it.
class AheadFile {
public:
    AheadFile() = default;
    AheadFile(AheadFile&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }
    AheadFile& operator=(AheadFile&& other) noexcept;
    AheadFile(const AheadFile&) = delete;
    AheadFile& operator=(const AheadFile&) = delete;
    ~AheadFile() { Close(); }

    // A new unnamed file in `directory`; false with errno set (EOPNOTSUPP or
    // EISDIR: the file system or the kernel has no unnamed files).
    bool Make(int directory);
    // Writes all of `count` bytes; false on a failure (errno set).
    bool Write(const void* bytes, std::size_t count);
    bool Open() const { return descriptor_ >= 0; }
    int Descriptor() const { return descriptor_; }
    // The descriptor, now the caller's to close.
    int Release() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }
    void Close();
    // Takes over `descriptor`, an unnamed file open for writing.
    void Adopt(int descriptor) {
        Close();
        descriptor_ = descriptor;
    }

private:
    int descriptor_ = -1;
};

// Empty unnamed files made on a thread of their own in the directory the
// run's thread writes in now, so that it takes one for its next target
// instead of making it: making an unnamed file is the largest part of what
// a small file costs the file system. Made in the target's own directory,
// a file is what the run's thread would have made there itself (its
// permissions, group and mount); where none can be made the run's thread
// meets the failure itself. A few are held at a time, never more than the
// descriptors the process can spare.
class UnnamedStock {
public:
    UnnamedStock();
    UnnamedStock(const UnnamedStock&) = delete;
    UnnamedStock& operator=(const UnnamedStock&) = delete;
    ~UnnamedStock();
    // Starts the thread; false when it cannot start or no descriptor can be
    // spared. Without `makesFiles` it only closes (CloseLater): files come
    // from elsewhere.
    bool Start(bool makesFiles = true);
    // Files are made in `directory` (duplicated, not taken over), which is
    // `identity`, from now on; those made elsewhere are dropped.
    void Aim(int directory, const FileIdentity& identity);
    // One file made in the directory `identity`, when one is ready now;
    // never waits (the caller then makes its own).
    bool Take(const FileIdentity& identity, AheadFile& file);
    // The stock is aimed at the directory `identity`.
    bool AimedAt(const FileIdentity& identity) const;
    // Closes `descriptor`, a committed file of the directory aimed at, on
    // the stock's thread where that file system's close reports nothing;
    // false when the caller is to close it.
    bool CloseLater(int descriptor);
    // Ends the thread and closes the files not taken (and those left to close).
    void Stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The directory files written ahead are made in: one on the destination's
// file system that takes unnamed files. Settled by the first offer.
class Spool {
public:
    Spool() = default;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool() { Close(); }
    // Offers `directory` (not taken over): taken once, when a trial unnamed
    // file can be made there; later offers change nothing.
    void Offer(int directory);
    bool Settled() const { return settled_; }
    // -1 while no directory was taken.
    int Directory() const { return directory_; }
    void Close();

private:
    int directory_ = -1;
    bool settled_ = false;
};

enum class TargetKind { None, Sink, Unnamed, Hidden, NamedAhead };

struct Target {
    TargetKind kind = TargetKind::None;
    int directory = -1;     // the target's directory, held until commit or abort
    bool directoryLent = false;  // `directory` is a walk's: left open at the end
    std::string name;       // the target's last component
    std::string temporary;  // the file's hidden name in `directory`; empty while it has none
    int descriptor = -1;    // the file, open for writing
    int slot = -1;          // its entry in the table the signal handler reads
    bool replaces = false;  // something stood at the target when it was checked
    std::function<bool(const uint8_t* bytes, std::size_t count)> sink;  // Sink: false when it refuses the bytes
};

// The directory a target is made in: taken over by the target (closed at its
// commit or abort), or lent by a walk that keeps it open (HeldDirectory::lent).
struct TargetPlace {
    int descriptor = -1;
    bool lent = false;
    TargetPlace(int taken) : descriptor(taken) {}
    TargetPlace(const HeldDirectory& held) : descriptor(held.descriptor), lent(held.lent) {}
};

// Makes `target` a Sink for `sink`, or (an empty function) None.
void MakeSinkTarget(Target& target, std::function<bool(const uint8_t*, std::size_t)> sink = {});
// Makes the file for target `leaf` in `directory`: Unnamed, or where the
// file system refuses unnamed files (or `links` found no way to name one)
// Hidden (and installs the signal handlers first). `standing` is what the
// caller found at `leaf` (EntryAt); the overload without it looks itself.
// The target takes over `directory` (it is closed by commit or abort, also
// when this fails). An existing target is left untouched. False with errno
// set: `leaf` is a directory or not a plain name, or the file cannot be made.
// With `stocked` (an empty unnamed file made in `directory`, by an
// UnnamedStock) the target takes that file instead of making one.
bool CreateTarget(TargetPlace directory, const std::string& leaf, Target& target, EntryKind standing, LinkSupport& links,
                  AheadFile* stocked = nullptr);
bool CreateTarget(TargetPlace directory, const std::string& leaf, Target& target, LinkSupport& links);
// Gives `file`, whose data is complete, the name `leaf` in `directory` now,
// when nothing stands there: it never replaces. Named: `target` is made
// (NamedAhead) and has taken `file` and `directory`. Otherwise the caller
// keeps both: Standing, something has the name; CrossDevice, the file lies
// on another file system than `directory`; Failed, the name could not be
// given (errno set; no way to link at all also counts as Failed).
enum class AheadName { Named, Standing, CrossDevice, Failed };
AheadName NameAheadTarget(TargetPlace directory, const std::string& leaf, AheadFile& file, LinkSupport& links, Target& target);
// Puts `file` (complete already) in place of the still empty unnamed file of
// `target`, which CreateTarget has just made, so that the commit names it
// instead. False (nothing changed, the caller keeps `file`) when the target
// is not Unnamed or `file` lies on another mount than the target's
// directory (a link could not reach it).
bool TakeAheadFile(Target& target, AheadFile& file);
// Hands `count` bytes to the target: nothing for None, the caller's function
// for a Sink, all of them written for a file. False on a failure (errno set
// for a file).
bool WriteTarget(Target& target, const void* bytes, std::size_t count);
// The descriptor plain bytes may be written to directly (the writer thread),
// -1 when the target has no file.
int TargetDescriptor(const Target& target);
// Dates the target's file with a DOS date and time (local time).
bool DateTarget(Target& target, uint32_t dosDateTime);
// Gives the file the target name and closes it (see the kinds above); a
// None or Sink target is only reset. On a failure nothing is left under a
// new name (errno set):
//   CloseFailed   closing the file failed
//   RenameFailed  the name could not be given (a directory took it, ...)
enum class CommitResult { Committed, CloseFailed, RenameFailed };
// With `closer`, the file's close may be left to that stock (CloseLater).
CommitResult CommitTarget(Target& target, LinkSupport& links, UnnamedStock* closer = nullptr);
// Closes the file and removes its hidden name if it has one, and a name
// given ahead; nothing is left under any name. A target without a file is
// only reset.
void AbortTarget(Target& target);
// The target has a file open.
bool TargetOpen(const Target& target);

// Targets made (or named ahead) and neither committed nor aborted yet.
int PendingTargetCount();
// Removes every hidden temporary file still there (the run ends early). Safe
// to call from an exit path; the Target records are left to their owners.
void RemovePendingTargets();

// Installs the handlers of SIGINT, SIGTERM, SIGHUP and SIGPIPE (once; a
// signal ignored at start stays ignored), and ignores SIGXFSZ: a write past
// the file-size limit then fails (EFBIG) as a write error, instead of ending
// the process with its console text and temporary files left behind.
void InstallTargetSignalHandlers();

// Descriptors the process may still open beyond `reserve`: its limit less
// those open now. Work ahead holds no more files than this, so that the
// run's own thread always has what it needs.
int SpareDescriptors(int reserve);
