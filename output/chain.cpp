// SPDX-License-Identifier: MIT
// The names a run has given in the last directory of its walk, where that
// directory is one the run made; see DirectoryChain in walk.h. The same on
// every system.
#include "output/walk.h"

#include "base/text.h"

namespace {

// The name as a case-insensitive file system would compare it, or empty
// where it might take it for another in ways beyond ASCII case.
std::string FoldedName(const std::string& leaf) {
    if (leaf.empty() || leaf.back() == '.' || leaf.back() == ' ') return {};
    std::string folded(leaf);
    for (char& c : folded) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80 || u == '~') return {};
        c = AsciiLower(c);
    }
    return folded;
}

// Past this many names the last level is looked at again: the record stays small.
constexpr std::size_t kMostFreshNames = 4096;

}  // namespace

bool LeafIsFree(const DirectoryChain& chain, const std::string& leaf) {
    if (!chain.leafFresh) return false;
    const std::string folded = FoldedName(leaf);
    return !folded.empty() && !chain.leafNames.contains(folded);
}

void NoteLeafName(DirectoryChain& chain, const std::string& leaf) {
    if (!chain.leafFresh) return;
    std::string folded = FoldedName(leaf);
    if (folded.empty() || chain.leafNames.size() >= kMostFreshNames) {
        ForgetFreshness(chain);
        return;
    }
    chain.leafNames.insert(std::move(folded));
}

void ForgetFreshness(DirectoryChain& chain) {
    chain.leafFresh = false;
    chain.leafNames.clear();
}
