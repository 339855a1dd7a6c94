// Extraction targets below a held destination directory.
//
// The destination is opened once; every directory and file of a run is then
// reached from it one component at a time, never following a symbolic link
// below it, so that no link swapped into the tree can redirect a write. A
// file's data goes to a new unnamed file in the target's directory (O_TMPFILE;
// where the file system has none, a hidden temporary file `.devex-*.tmp`
// instead), which gets the target name when the data ends (CommitTarget: a
// link, or a rename over whatever stands there) or goes (AbortTarget).
// Replacing is by name only: whatever stands at the target (a link, a hard
// link, a FIFO, a device) is replaced, never opened. A signal that ends the
// process (SIGINT, SIGTERM, SIGHUP, SIGPIPE) removes every hidden temporary
// file still there before the process dies by that signal; an unnamed file
// needs nothing: it ends with the process, even with one killed outright.
//
// Paths here use the host's '/'. Not thread-safe for one TargetFile; several
// TargetFiles may be written on several threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

// Each of descriptors 0, 1 and 2 that is closed is opened on /dev/null, so
// that nothing opened later (an archive, a target) takes its place. Call it
// first in main, before anything else is opened.
void OpenClosedStandardDescriptors();

// A directory held open; closed by ReleaseDirectory.
struct HeldDirectory {
    int descriptor = -1;
};

// Called after each directory that a walk created, with the length of the
// part of the path that names it (the whole path up to that component).
using DirectoryCreated = std::function<void(std::size_t prefixLength)>;

// Holds the directory `path` as typed (empty: the working directory). Links
// in it are followed: the user named it. With `create`, missing levels are
// made first (each reported through `created`). False when it is not a
// directory that can be opened.
bool HoldDirectory(HeldDirectory& held, std::string_view path, bool create, const DirectoryCreated& created = {});
void ReleaseDirectory(HeldDirectory& held);

// Opens the directory named by the components of `relative` below `base`
// ('/' separated; empty and "." components are passed over), one at a time,
// each without following a link. With `create`, missing components are made
// (reported through `created`, with prefix lengths within `relative`).
// Returns the new descriptor, or -1: a component is a link, is not a
// directory, is "..", or cannot be made (errno tells which).
int OpenDirectoryBelow(int base, std::string_view relative, bool create, const DirectoryCreated& created = {});

// Splits "a/b/c" into the directory part "a/b" and the last component "c".
void SplitLastComponent(std::string_view path, std::string_view& directory, std::string_view& leaf);

// What stands at `leaf` in `directory`, links not followed.
enum class EntryKind { None, Directory, Other };
EntryKind EntryAt(int directory, const std::string& leaf);
// Makes the directory `leaf` in `directory`; an existing directory (not a
// link to one) is fine. `created` tells whether it was made now.
bool MakeDirectoryAt(int directory, const std::string& leaf, bool& created);
// Modification time of a regular file at `leaf` (not through a link).
bool RegularFileTime(int directory, const std::string& leaf, std::time_t& modified);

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

// A target being written: its file, unnamed or under a hidden name, in the
// target's directory.
struct TargetFile {
    int directory = -1;     // the target's directory, held until commit or abort
    std::string name;       // the target's last component
    std::string temporary;  // the file's hidden name in `directory`; empty while it has none
    int descriptor = -1;    // the file, open for writing
    int slot = -1;          // its entry in the table the signal handler reads
    bool unnamed = false;   // the file has no name yet: it gets one by a link
    bool named = false;     // the file has the target name already: the commit only closes it
    bool replaces = false;  // something stood at the target when it was checked
};

// Opens a new unnamed file on the file system of `directory`, for reading and
// writing. -1 with errno when it cannot (EOPNOTSUPP or EISDIR: the file
// system or the kernel has no unnamed files).
int CreateUnnamedFile(int directory);

// Creates the file for target `leaf` in `directory`: unnamed, or where the
// file system refuses unnamed files (or `links` found no way to name one), a
// new hidden temporary file of our own (and installs the signal handlers
// first). `standing` is what the caller found at `leaf` (EntryAt); the
// overload without it looks itself. The target takes over `directory` (it is
// closed by commit or abort, also when this fails). An existing target is
// left untouched. False with errno set: `leaf` is a directory or not a plain
// name, or the file cannot be made.
bool CreateTarget(int directory, const std::string& leaf, TargetFile& target, EntryKind standing,
                  LinkSupport& links);
bool CreateTarget(int directory, const std::string& leaf, TargetFile& target, LinkSupport& links);
// Gives the unnamed file `descriptor`, whose data is complete, the name
// `leaf` in `directory` now, when nothing stands there: it never replaces,
// and the caller keeps the descriptor. Standing: something has the name;
// CrossDevice: the file lies on another file system than `directory`;
// Failed: the name could not be given (errno set; no way to link at all
// also counts as Failed).
enum class EarlyName { Named, Standing, CrossDevice, Failed };
EarlyName NameUnnamedFile(int directory, const std::string& leaf, int descriptor, LinkSupport& links);
// Makes target `leaf` in `directory` of `descriptor`, a file NameUnnamedFile
// has just named so: its commit closes it, its abort removes that name. The
// target takes over both descriptors; when this fails, the name is removed
// and both are closed (errno set).
bool AdoptNamedTarget(int directory, const std::string& leaf, int descriptor, TargetFile& target);
// Puts the unnamed file `descriptor` (complete already) in place of the
// still empty unnamed file of `target`, which CreateTarget has just made, so
// that the commit names it instead. False (nothing changed, the caller keeps
// `descriptor`) when the target is no unnamed file or `descriptor` lies on
// another mount than the target's directory (a link could not reach it).
bool TakeUnnamedFile(TargetFile& target, int descriptor);
// Writes all of `count` bytes; false on a failure (errno set).
bool WriteTarget(TargetFile& target, const void* bytes, std::size_t count);
// The same for any descriptor (an unnamed file written ahead).
bool WriteDescriptor(int descriptor, const void* bytes, std::size_t count);
// Gives the file the target name and closes it: an unnamed file is linked
// onto the name when none stood there, else it is linked to a hidden name
// and renamed onto the target (as a hidden temporary file is). On a failure
// nothing is left under a new name (errno set):
//   CloseFailed   closing the file failed
//   RenameFailed  the name could not be given (a directory took it, ...)
enum class CommitResult { Committed, CloseFailed, RenameFailed };
CommitResult CommitTarget(TargetFile& target, LinkSupport& links);
// Closes the file and removes its hidden name if it has one; nothing is left
// under any name. No effect on a target that is not open.
void AbortTarget(TargetFile& target);
bool TargetOpen(const TargetFile& target);

// Targets created (or taken over named) and neither committed nor aborted yet.
int PendingTargetCount();
// Removes every hidden temporary file still there (the run ends early). Safe to call
// from an exit path; the TargetFile records are left to their owners.
void RemovePendingTargets();

// Installs the handlers of SIGINT, SIGTERM, SIGHUP and SIGPIPE (once; a
// signal ignored at start stays ignored).
void InstallTargetSignalHandlers();
