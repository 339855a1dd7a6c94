#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shortest way to see devex work: installs only a C++ compiler, CMake and
# Ninja if they are missing, builds devex alone in build-demo/ and extracts the
# bundled sample archive into sample-out/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --minimal
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DDEVEX_TESTS=OFF -DDEVEX_WIN=OFF -DDEVEX_BENCH=OFF -DDEVEX_FUZZ=OFF >/dev/null
cmake --build build-demo --target devex
rm -rf sample-out
build-demo/shell/devex x examples/sample.vex sample-out/
echo
find sample-out | sort
