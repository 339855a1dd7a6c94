// SPDX-License-Identifier: MIT
// Directories below a held destination; see walk.h.
#include "output/walk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

bool PlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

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

void ReleaseDirectory(HeldDirectory& held) {
    if (held.descriptor >= 0 && !held.lent) ::close(held.descriptor);
    held = HeldDirectory{};
}

bool HoldStandingLevel(HeldDirectory& held, std::string path) {
    for (;;) {
        if (HoldDirectory(held, path, false)) return true;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (path.empty() || path == "/") return false;  // nothing above
        std::string_view above, leaf;
        SplitLastComponent(path, above, leaf);  // "a" lies in "", "/a" in "/"
        path = std::string(above);
    }
}

namespace {

// The next component of a '/' separated path from `pos` on, empty and "."
// components passed over; false at the end. `end` is where it ends in `path`.
bool NextComponent(std::string_view path, std::size_t& pos, std::string_view& component, std::size_t& end) {
    while (pos < path.size()) {
        end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        component = path.substr(pos, end - pos);
        pos = end + 1;
        if (!component.empty() && component != ".") return true;
    }
    return false;
}

// The next level of a walk: `component` in `parent`, never through a link
// (O_NOFOLLOW with O_DIRECTORY: a link fails with ENOTDIR, even one to a
// directory); a missing one is made, then opened the same way (whatever
// took its place meanwhile). -1 with errno set.
int OpenLevel(int parent, const std::string& component, bool create, bool& made) {
    made = false;
    if (component == "..") {
        errno = EINVAL;
        return -1;
    }
    int next = ::openat(parent, component.c_str(), kDirectoryFlags | O_NOFOLLOW);
    if (next < 0 && errno == ENOENT && create) {
        if (::mkdirat(parent, component.c_str(), 0777) == 0) {
            made = true;
            next = ::openat(parent, component.c_str(), kDirectoryFlags | O_NOFOLLOW);
        } else if (errno == EEXIST) {
            next = ::openat(parent, component.c_str(), kDirectoryFlags | O_NOFOLLOW);
        }
    }
    return next;
}

// The level still has its name in `parent`: the same directory, not a link
// put in its place.
bool StillStands(int parent, const WalkedLevel& level) {
    struct stat st;
    return level.descriptor >= 0 && ::fstatat(parent, level.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode) && IdentityOfStat(st) == level.identity;
}

// Which directory `descriptor` is; false when it cannot be told.
bool IdentityOf(int descriptor, FileIdentity& identity) {
    struct stat st;
    if (::fstat(descriptor, &st) != 0) return false;
    identity = IdentityOfStat(st);
    return true;
}

// The chain holds every level of `relative` and nothing below, and the last
// of them still is the directory `relative` names beneath the base without
// any link: one call resolves all levels (RESOLVE_BENEATH, no links), one
// look tells which directory it met, in place of a look at each level.
// Worth it from a few levels on; false where the system has no such call.
constexpr std::size_t kResolvedFrom = 4;

bool HoldsWhole(DirectoryChain& chain, int base, std::string_view relative) {
#ifdef SYS_openat2
    if (chain.levels.size() < kResolvedFrom || !chain.resolves) return false;
    std::string path;
    std::size_t depth = 0;
    std::string_view component;
    for (std::size_t pos = 0, end = 0; NextComponent(relative, pos, component, end);) {
        if (depth >= chain.levels.size() || chain.levels[depth].name != component ||
            chain.levels[depth].descriptor < 0)
            return false;
        if (depth++ > 0) path += '/';
        path += component;
    }
    if (depth != chain.levels.size()) return false;
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int met = int(::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how));
    if (met < 0) {
        if (errno == ENOSYS || errno == EPERM) chain.resolves = false;  // an old kernel, or a filter that refuses it
        return false;
    }
    FileIdentity identity;
    const bool same = IdentityOf(met, identity) && identity == chain.levels.back().identity;
    ::close(met);
    return same;
#else
    (void)chain, (void)base, (void)relative;
    return false;
#endif
}

void DropLevels(DirectoryChain& chain, std::size_t keep) {
    if (chain.levels.size() > keep) ForgetFreshness(chain);
    while (chain.levels.size() > keep) {
        if (chain.levels.back().descriptor >= 0) ::close(chain.levels.back().descriptor);
        chain.levels.pop_back();
    }
}

}  // namespace

int WalkBelow(DirectoryChain& chain, int base, std::string_view relative, bool create, const DirectoryCreated& created) {
    if (chain.base != base) {
        ReleaseChain(chain);
        chain.base = base;
        if (!IdentityOf(base, chain.baseIdentity)) chain.baseIdentity = {};
    }
    if (HoldsWhole(chain, base, relative)) return chain.levels.back().descriptor;
    std::size_t depth = 0;  // levels of `relative` met so far
    bool kept = true;       // every level so far is one the chain held
    std::string_view component;
    for (std::size_t pos = 0, end = 0; NextComponent(relative, pos, component, end);) {
        const int parent = depth == 0 ? base : chain.levels[depth - 1].descriptor;
        if (kept && depth < chain.levels.size() && chain.levels[depth].name == component &&
            StillStands(parent, chain.levels[depth])) {
            ++depth;
            continue;
        }
        kept = false;
        DropLevels(chain, depth);
        WalkedLevel level{std::string(component), -1, {}};
        bool made = false;
        level.descriptor = OpenLevel(parent, level.name, create, made);
        if (level.descriptor < 0 && (errno == EMFILE || errno == ENFILE) && depth > 1) {
            // Short of descriptors: the levels above the parent are given up
            // (the next walk opens them again), as a walk without the chain
            // holds only the parent.
            for (std::size_t i = 0; i + 1 < depth; ++i) {
                if (chain.levels[i].descriptor >= 0) ::close(chain.levels[i].descriptor);
                chain.levels[i].descriptor = -1;
            }
            level.descriptor = OpenLevel(parent, level.name, create, made);
        }
        if (made && created) created(end);
        if (level.descriptor >= 0 && !IdentityOf(level.descriptor, level.identity)) {
            const int failure = errno;
            ::close(level.descriptor);
            errno = failure;
            level.descriptor = -1;
        }
        if (level.descriptor < 0) {
            const int failure = errno;
            DropLevels(chain, depth);
            errno = failure;
            return -1;
        }
        ForgetFreshness(chain);
        chain.levels.push_back(std::move(level));
        chain.leafFresh = made;
        ++depth;
    }
    DropLevels(chain, depth);
    return depth == 0 ? base : chain.levels.back().descriptor;
}

void ReleaseChain(DirectoryChain& chain) {
    DropLevels(chain, 0);
    chain.base = -1;
    chain.baseIdentity = {};
}

FileIdentity LastWalkIdentity(const DirectoryChain& chain) {
    return chain.levels.empty() ? chain.baseIdentity : chain.levels.back().identity;
}

int OpenDirectoryBelow(int base, std::string_view relative, bool create, const DirectoryCreated& created) {
    int current = base;
    std::string_view component;
    for (std::size_t pos = 0, end = 0; NextComponent(relative, pos, component, end);) {
        bool made = false;
        const int next = OpenLevel(current, std::string(component), create, made);
        if (made && created) created(end);
        int saved = errno;
        if (current != base) ::close(current);
        errno = saved;
        if (next < 0) return -1;
        current = next;
    }
    if (current == base) return ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    return current;
}

int OpenTypedDirectory(std::string_view path, std::string& leaf) {
    std::string_view directory, name;
    SplitLastComponent(path, directory, name);
    leaf = std::string(name);
    HeldDirectory held;
    HoldDirectory(held, directory, false);
    return held.descriptor;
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

bool IsOneOf(int directory, const std::string& leaf, std::span<const FileIdentity> files) {
    struct stat st;
    if (files.empty() || ::fstatat(directory, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return std::find(files.begin(), files.end(), IdentityOfStat(st)) != files.end();
}
