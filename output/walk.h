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

#include "base/fileid.h"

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
