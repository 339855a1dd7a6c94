#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Set-up, then the whole test suite twice: a release build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build; the Windows build and
# the end-to-end tests against it under wine; the concurrency tests under
# ThreadSanitizer; the Debian packages, checked by lintian; then a short run of every
# fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export QT_QPA_PLATFORM=offscreen

scripts/build.sh
# The release suite includes python.package: the Python package installed by
# `pip install --no-build-isolation .` into a fresh virtual environment, its
# pytest suite, and the Dask example on a small tree with 2 workers.
ctest --test-dir build --output-on-failure -j "$(nproc)" -LE wine

# The Windows program: cross-built (with its release zip) and its unit tests
# under wine, then the end-to-end tests, built here, run against it under
# wine, with the same expectations.
scripts/build-windows.sh --zip
ctest --test-dir build-windows --output-on-failure -j "$(nproc)"
cmake -S . -B build -DDEVEX_WINDOWS_EXE="$PWD/build-windows/devex.exe" >/dev/null
cmake --build build -j "$(nproc)" --target e2e_wine_tests
ctest --test-dir build --output-on-failure -j "$(nproc)" -L wine

cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEVEX_SANITIZE=ON -DDEVEX_BENCH=OFF >/dev/null
cmake --build build-san -j "$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-san --output-on-failure -j "$(nproc)"

# ThreadSanitizer over the tests that run the core on several threads at once:
# driver runs side by side, two archives read through the library interface,
# and the decoding workers and writer thread of one run (the parallel table and
# the end-to-end tests).
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEVEX_TSAN=ON -DDEVEX_WIN=OFF -DDEVEX_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$(nproc)" --target core_tests api_tests devex faultshim faults_tests e2e_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure --no-tests=error \
  -R 'ConcurrentRuns|ApiThreads|ApiPull|ApiCallbacks|ApiSolid|Parallel|^e2e\.'

scripts/package.sh

if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh --smoke
fi
echo "all tests passed"
