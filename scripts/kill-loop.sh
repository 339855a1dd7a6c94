#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kill -9 at random moments of extractions that replace earlier ones: RUNS
# runs (default 1000), half with one thread and half with all; counts the
# runs that left a hidden temporary file (.devex-*.tmp) and the targets that
# hold neither their old nor their new bytes (never allowed).
#   scripts/kill-loop.sh [build-dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${2:-1000}
devex=$build/shell/devex
mkvex=$build/tests/tools/mkvex/mkvex
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/a" "$work/src/b"
for i in $(seq 1 150); do
  head -c $((200 + i * 97 % 9000)) /dev/urandom | base64 > "$work/src/$([ $((i % 2)) = 0 ] && echo a || echo b)/f$i.txt"
done
(cd "$work/src" && "$mkvex" "$work/arc.vex" a b >/dev/null)
# Every target's old bytes: an earlier extraction of other files under the same names.
(cd "$work/src" && for f in a/* b/*; do printf 'old %s\n' "$f" > "$f.old"; done)
left=0
mixed=0
for run in $(seq 1 "$runs"); do
  rm -rf "$work/out" && mkdir -p "$work/out/a" "$work/out/b"
  (cd "$work/src" && for f in a/*.txt b/*.txt; do cp "$f.old" "$work/out/$f"; done)
  threads=1
  if [ $((run % 2)) = 0 ]; then threads=15; fi
  "$devex" --threads "$threads" --overwrite x "$work/arc.vex" "$work/out/" >/dev/null 2>&1 &
  pid=$!
  sleep "0.00$((RANDOM % 10))$((RANDOM % 10))"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if find "$work/out" -name '.devex-*.tmp' | grep -q .; then left=$((left + 1)); fi
  for f in $(cd "$work/src" && ls a/*.txt b/*.txt); do
    if ! cmp -s "$work/out/$f" "$work/src/$f" && ! cmp -s "$work/out/$f" "$work/src/$f.old"; then
      mixed=$((mixed + 1))
    fi
  done
done
echo "runs: $runs; runs that left a hidden temporary file: $left; targets with other bytes: $mixed"
[ "$mixed" = 0 ]
