// SPDX-License-Identifier: MIT
// Which file a name or a descriptor stands for: its device and inode. The
// archive layer tells those of the volumes it reads, the output layer those
// of the names it would replace, so that a target never takes the place of
// a volume still to be read.
#pragma once

#include <cstdint>

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity a POSIX `struct stat` (or anything with its st_dev and
// st_ino) tells.
template <typename Stat>
FileIdentity IdentityOfStat(const Stat& st) {
    return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}
