// Extraction targets below a held destination directory.
//
// The destination is opened once; every directory and file of a run is then
// reached from it one component at a time, never following a symbolic link
// below it, so that no link swapped into the tree can redirect a write. A
// file's data goes to a new hidden temporary file in the target's directory,
// which is renamed onto the target name when the data ends (CommitTarget) or
// removed (AbortTarget). Replacing is by name only: whatever stands at the
// target (a link, a hard link, a FIFO, a device) is replaced, never opened.
// A signal that ends the process (SIGINT, SIGTERM, SIGHUP, SIGPIPE) removes
// every temporary file still open before the process dies by that signal.
//
// Paths here use the host's '/'. Not thread-safe for one TargetFile; several
// TargetFiles may be written on several threads at once.
#pragma once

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

// A target being written: its temporary file in its directory.
struct TargetFile {
    int directory = -1;     // the target's directory, held until commit or abort
    std::string name;       // the target's last component
    std::string temporary;  // the hidden temporary name in `directory`
    int descriptor = -1;    // the temporary file, open for writing
    int slot = -1;          // its entry in the table the signal handler reads
    bool unnamed = false;   // INTERIM: an unnamed file, named by a link at commit
};

// INTERIM (replaced by the unnamed-target work): an unnamed file in `directory`.
int CreateUnnamedFile(int directory);
// INTERIM: takes over `descriptor`, an unnamed file, as the target `leaf` in `directory`.
bool AdoptTarget(int directory, const std::string& leaf, int descriptor, TargetFile& target);

// Creates the temporary file for target `leaf` in `directory`, exclusively,
// under a hidden name of our own (and installs the signal handlers first). The target takes over `directory` (it is
// closed by commit or abort, also when this fails). An existing target is
// left untouched. False with errno set: `leaf` is a directory or not a
// plain name, or the file cannot be made.
bool CreateTarget(int directory, const std::string& leaf, TargetFile& target);
// Writes all of `count` bytes; false on a failure (errno set).
bool WriteTarget(TargetFile& target, const void* bytes, std::size_t count);
// Closes the temporary file and renames it onto the target name. When the
// close or the rename fails, the temporary file is removed (errno set).
enum class CommitResult { Committed, CloseFailed, RenameFailed };
CommitResult CommitTarget(TargetFile& target);
// Removes the temporary file; nothing is left under any name. No effect on a
// target that is not open.
void AbortTarget(TargetFile& target);
bool TargetOpen(const TargetFile& target);

// Temporary files created and neither committed nor aborted yet.
int PendingTargetCount();
// Removes every temporary file still open (the run ends early). Safe to call
// from an exit path; the TargetFile records are left to their owners.
void RemovePendingTargets();

// Installs the handlers of SIGINT, SIGTERM, SIGHUP and SIGPIPE (once; a
// signal ignored at start stays ignored).
void InstallTargetSignalHandlers();
