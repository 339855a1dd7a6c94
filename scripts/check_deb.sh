#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the packages that scripts/package.sh made with apt-get, checks what a
# user gets on this machine (programs on the PATH, manual pages, completion,
# desktop entry and MIME type known to the system, the core found by another
# CMake project and by pkg-config, the Python package), then purges them again.
# Changes the system: run it as root on a machine where that is fine.
#   scripts/check_deb.sh [--keep]     --keep leaves the packages installed
set -euo pipefail
cd "$(dirname "$0")/.."
keep=0
[ "${1:-}" = --keep ] && keep=1
[ "$(id -u)" -eq 0 ] || { echo "$0: run as root (it installs packages)" >&2; exit 1; }
debs=(build-deb/devex_*_amd64.deb)
[ -e "${debs[0]}" ] || { echo "$0: no package in build-deb/; run scripts/package.sh first" >&2; exit 1; }
win=(build-deb/devexwin_*_amd64.deb)
lib=(build-deb/libdevex0_*_amd64.deb)
dev=(build-deb/libdevex-dev_*_amd64.deb)
py=(build-deb/python3-devex_*_amd64.deb)

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then echo "  ok: $what"; else echo "  FAILED: $what"; failures=$((failures + 1)); fi
}

echo "apt-get install ./${debs[0]}"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./${debs[0]}" </dev/null | tail -n 3
check "devex is /usr/bin/devex on the PATH" test "$(command -v devex)" = /usr/bin/devex
version=$(sed -n 's/^project(devex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
echo "  devex --version: $(devex --version 2>&1 | head -n 3)"
check "devex --version from the PATH says devex $version" test "$(devex --version)" = "devex $version"
check "devex tests the sample" devex t examples/sample.vex
check "man finds devex(1) at /usr/share/man/man1/devex.1.gz" test "$(man -w devex)" = /usr/share/man/man1/devex.1.gz
check "devex(1) renders without warnings" test -z "$(MANWIDTH=80 man --warnings devex 2>&1 >/dev/null)"
check "the completion registers for devex" \
  bash -c 'source /usr/share/bash-completion/completions/devex && complete -p devex | grep -q _devex'

if [ -e "${win[0]}" ]; then
  echo "apt-get install ./${win[0]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./${win[0]}" </dev/null | tail -n 3
  check "devexwin is /usr/bin/devexwin" test "$(command -v devexwin)" = /usr/bin/devexwin
  check "man finds devexwin(1)" test "$(man -w devexwin)" = /usr/share/man/man1/devexwin.1.gz
  check "the desktop entry is valid" desktop-file-validate /usr/share/applications/devexwin.desktop
  check "the system MIME database knows *.vex" grep -qx '[0-9]*:application/x-vex:\*\.vex' /usr/share/mime/globs2
  check "the system MIME database knows the marker" grep -q 'application/x-vex' /usr/share/mime/magic
  check "the 256 px icon is in hicolor" test -f /usr/share/icons/hicolor/256x256/apps/devexwin.png
  out=$(mktemp -d)
  check "devexwin extracts the sample (offscreen)" \
    env QT_QPA_PLATFORM=offscreen timeout 60 devexwin x examples/sample.vex "$out/"
  check "devexwin wrote the sample's files" test -f "$out/docs/usage.txt"
  rm -rf "$out"
fi

if [ -e "${dev[0]}" ]; then
  echo "apt-get install ./${lib[0]} ./${dev[0]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./${lib[0]}" "./${dev[0]}" </dev/null | tail -n 3
  check "the dynamic linker knows libdevex.so.0" bash -c 'ldconfig -p | grep -q "libdevex.so.0 "'
  example=$(mktemp -d)
  check "pkg-config builds the example against libdevex.so.0" \
    bash -c "c++ -std=c++20 examples/devex_list.cpp -o '$example/devex_list' \$(pkg-config --cflags --libs devex)"
  check "that program lists the sample" "$example/devex_list" examples/sample.vex
  rm -rf "$example"
  consumer=$(mktemp -d)
  check "another project finds the installed core (find_package(devex)) and builds" \
    bash -c "cmake -S tests/install/consumer -B '$consumer' -G Ninja >/dev/null && cmake --build '$consumer' >/dev/null"
  check "that program tests the sample as devex does" \
    test "$("$consumer/devex_consumer" t examples/sample.vex)" = "$(devex t examples/sample.vex; echo "exit code $?")"
  rm -rf "$consumer"
fi

if [ -e "${py[0]}" ]; then
  echo "apt-get install ./${py[0]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./${py[0]}" </dev/null | tail -n 3
  check "the system's python3 imports devex from the package" \
    test "$(cd / && /usr/bin/python3 -c 'import devex; print(devex.__file__)')" = /usr/lib/python3/dist-packages/devex/__init__.py
  check "python3 tests the sample through devex" \
    /usr/bin/python3 -c 'import devex, sys; sys.exit(not devex.open("examples/sample.vex").test().ok)'
fi

if ((keep == 0)); then
  echo "apt-get purge devex devexwin python3-devex libdevex-dev libdevex0"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq devex devexwin python3-devex libdevex-dev libdevex0 </dev/null | tail -n 2
  check "devex is gone" test ! -e /usr/bin/devex
  check "the MIME type is gone again" bash -c '! grep -q application/x-vex /usr/share/mime/globs2'
fi
((failures == 0)) && echo "package check: all passed" || echo "package check: $failures failed"
exit $((failures > 0))
