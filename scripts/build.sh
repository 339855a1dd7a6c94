#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds the release tree in build/ (programs, tests, benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
