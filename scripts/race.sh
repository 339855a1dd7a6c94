#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The race test at length: links swapped into the destination while devex
# runs and while its conflict prompt waits, RUNS runs of each kind (default
# 1000). Fails on the first run that writes outside the destination.
#   scripts/race.sh [build-dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-1000}
cmake --build "$build" --target race_tests devex >/dev/null
DEVEX_RACE_RUNS=$runs "$build/tests/e2e/race_tests"
