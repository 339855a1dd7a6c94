#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs devexwin's window tests (offscreen, and under Xvfb with openbox where
# both are installed) again and again with CPU load beside them, to
# show that they do not depend on timing: one busy loop per core (or LOAD
# loops) competes with every run, and the first failing run stops the script.
#   scripts/repeat-win-tests.sh [runs] [build directory]   (defaults: 100, build)
#   LOAD=16 scripts/repeat-win-tests.sh                       (number of busy loops)
# The build directory must hold a built devexwin_tests (scripts/build.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-100}
build=$(cd "${2:-$root/build}" && pwd)
load=${LOAD:-$(nproc)}
tests=$build/tests/win/devexwin_tests
devex=$build/shell/devex
[ -x "$tests" ] || { echo "no $tests: build first" >&2; exit 2; }
export QT_QPA_PLATFORM=offscreen
[ -x "$devex" ] && export DEVEX_BINARY=$devex
[ -x "$build/shell/win/devexwin" ] && export DEVEXWIN_BINARY=$build/shell/win/devexwin

loops=()
stop_load() {
    for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_load EXIT
for ((i = 0; i < load; ++i)); do
    ( while :; do :; done ) &
    loops+=("$!")
done

# The placement tests need Xvfb and openbox; without them only the offscreen
# tests run.
programs=("$tests")
placement=$build/tests/win/devexwin_placement_tests
if [ -x "$placement" ] && command -v Xvfb >/dev/null && command -v openbox >/dev/null; then
    programs+=("$root/scripts/with-openbox.sh $placement")
fi

log=$(mktemp)
for ((run = 1; run <= runs; ++run)); do
    for program in "${programs[@]}"; do
        # A hang is a failure too: ctest's limit for these tests is 300 s.
        # shellcheck disable=SC2086
        if ! timeout 300 $program </dev/null >"$log" 2>&1; then
            grep -E '^(FAIL|QFATAL)|Loc:|Received signal' "$log" | head -20 || true
            echo "$(basename "${program##* }") failed in run $run of $runs (after $((run - 1)) in a row) with $load busy loops; output: $log"
            exit 1
        fi
    done
done
rm -f "$log"
names=$(for program in "${programs[@]}"; do basename "${program##* }"; done | paste -sd' ')
echo "$names passed $runs runs in a row with $load busy loops beside them"
