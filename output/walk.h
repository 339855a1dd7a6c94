// SPDX-License-Identifier: MIT
// Directories below a held destination.
//
// The destination is opened once; every directory of a run is then reached
// from it one component at a time, never following a symbolic link below
// it, so that no link swapped into the tree can redirect a write (on Windows,
// win_walk.cpp: no reparse point). Paths here use the host's '/'.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/fileid.h"

// A directory held open; closed by ReleaseDirectory unless it is `lent`: then
// another record (a DirectoryChain) holds it and outlives this one.
struct HeldDirectory {
    int descriptor = -1;
    bool lent = false;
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
// The directory `path` as typed (links followed), or when it is still to be
// made the nearest level of it that stands: a directory made below that lies
// on its file system.
bool HoldStandingLevel(HeldDirectory& held, std::string path);

// Opens the directory named by the components of `relative` below `base`
// ('/' separated; empty and "." components are passed over), one at a time,
// each without following a link. With `create`, missing components are made
// (reported through `created`, with prefix lengths within `relative`).
// Returns the new descriptor, or -1: a component is a link, is not a
// directory, is "..", or cannot be made (errno tells which).
int OpenDirectoryBelow(int base, std::string_view relative, bool create, const DirectoryCreated& created = {});
// The directories of the last walk below a held base, kept open so that the
// next walk through the same levels checks each of them with one call (the
// same directory still has that name, and is no link) instead of opening and
// closing it: files of one directory follow one another in an archive. One
// per run; its descriptors are lent to the run's targets.
struct WalkedLevel {
    std::string name;
    int descriptor = -1;  // -1: given up for want of descriptors
    FileIdentity identity;
};
struct DirectoryChain {
    int base = -1;  // not the chain's
    FileIdentity baseIdentity;
    std::vector<WalkedLevel> levels;
    // The last level was made by the walk that reached it, and these are the
    // names (ASCII case folded) the run has given in it since: any other
    // name is free there as far as the run knows, so a target needs no look
    // before its link (whose EEXIST answers for anyone else).
    bool leafFresh = false;
    std::unordered_set<std::string> leafNames;
    bool resolves = true;  // the system resolves a path beneath a directory in one call
};
// OpenDirectoryBelow through `chain`: the levels it holds that still stand
// where they stood are kept, the rest opened (and made) as there. The
// descriptor is the chain's (lent), valid until its next walk or release;
// for an empty `relative` it is `base` itself. -1 as OpenDirectoryBelow.
int WalkBelow(DirectoryChain& chain, int base, std::string_view relative, bool create,
              const DirectoryCreated& created = {});
void ReleaseChain(DirectoryChain& chain);
// Which directory the last walk returned.
FileIdentity LastWalkIdentity(const DirectoryChain& chain);
// `leaf` is free in the chain's last level (see leafFresh). Names a file
// system may take for another (bytes beyond ASCII, a trailing dot or space,
// a '~' of a short name) are never said to be free.
bool LeafIsFree(const DirectoryChain& chain, const std::string& leaf);
// The run gives `leaf` in the chain's last level (a file or a directory).
void NoteLeafName(DirectoryChain& chain, const std::string& leaf);
// Something may have been put in the last level by other means.
void ForgetFreshness(DirectoryChain& chain);

// A path as typed (a Rename answer): links in its directory part are
// followed, like the typed destination. The directory's descriptor or -1;
// `leaf` receives the last component.
int OpenTypedDirectory(std::string_view path, std::string& leaf);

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
// The file at `leaf` (not through a link) is one of `files`.
bool IsOneOf(int directory, const std::string& leaf, std::span<const FileIdentity> files);
