#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the Windows program: build-windows/devex.exe (64-bit, mingw-w64
# with posix threads, statically linked: no DLL beside it), and the unit tests
# that run under wine (`ctest --test-dir build-windows`). Installs the cross compiler and wine first when they
# are missing, as root or through sudo (scripts/setup.sh --windows).
#   scripts/build-windows.sh           build-windows/devex.exe
#   scripts/build-windows.sh --zip     and the release zip devex-<version>-win64.zip
# JOBS=N sets the parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --windows
cmake --no-warn-unused-cli -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DDEVEX_TESTS=ON -DDEVEX_WIN=OFF -DDEVEX_BENCH=OFF >/dev/null
cmake --build build-windows -j "${JOBS:-$(nproc)}"
cp build-windows/shell/devex.exe build-windows/devex.exe
# The tests' wine prefix is made once, here: tests started side by side on a
# prefix still being made fail to start.
wine=$(command -v wine64 || command -v wine || true)
[ -n "$wine" ] || [ ! -x /usr/lib/wine/wine64 ] || wine=/usr/lib/wine/wine64
if [ -n "$wine" ]; then
  WINEDEBUG=-all WINEPREFIX="$PWD/build-windows/wineprefix" "$wine" build-windows/devex.exe --version >/dev/null
  server=$(command -v wineserver || true)
  [ -n "$server" ] || [ ! -x /usr/lib/wine/wineserver ] || server=/usr/lib/wine/wineserver
  if [ -n "$server" ]; then WINEPREFIX="$PWD/build-windows/wineprefix" "$server" -w || true; fi
fi
if [ "${1:-}" = "--zip" ]; then
  (cd build-windows && cpack -G ZIP >/dev/null)
  ls build-windows/devex-*-win64.zip
fi
