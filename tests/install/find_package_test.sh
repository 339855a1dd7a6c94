#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix, builds a small program of another
# project against it with find_package(devex), and runs it: it must print
# what devex prints for the same command. The example of the library
# interface, built there too, must print what it prints in the build tree.
#   find_package_test.sh BUILD_DIR SOURCE_DIR CXX_COMPILER [EXTRA_FLAGS]
set -euo pipefail
build=$1 source=$2 compiler=$3 flags=${4:-}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/prefix" >/dev/null
cmake -S "$source/tests/install/consumer" -B "$root/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_PREFIX_PATH="$root/prefix" -DDEVEX_EXAMPLES="$source/examples" >"$root/configure.log" 2>&1 || { cat "$root/configure.log"; exit 1; }
cmake --build "$root/consumer" >"$root/build.log" 2>&1 || { cat "$root/build.log"; exit 1; }

failures=0
for command in t l v; do
  got=$("$root/consumer/devex_consumer" "$command" "$source/examples/sample.vex")
  expected=$("$build/shell/devex" "$command" "$source/examples/sample.vex"; echo "exit code $?")
  if [ "$got" != "$expected" ]; then
    echo "FAIL: devex_consumer $command differs from devex $command:"
    diff <(echo "$expected") <(echo "$got") || true
    failures=$((failures + 1))
  fi
done
# A missing archive ends the run with its exit code, through the library too.
got=$("$root/consumer/devex_consumer" t "$root/missing.vex" | tail -n 1)
[ "$got" = "exit code 2" ] || { echo "FAIL: a missing archive gives '$got'"; failures=$((failures + 1)); }
# The library interface: the example lists and tests as it does in the build tree.
for archive in "$source/examples/sample.vex" "$source/tests/fixtures/mv_split3_chaos/arc.vex"; do
  got=$("$root/consumer/devex_list" "$archive"; echo "exit code $?")
  expected=$("$build/examples/devex_list" "$archive"; echo "exit code $?")
  if [ "$got" != "$expected" ]; then
    echo "FAIL: devex_list $archive differs from the build tree's:"
    diff <(echo "$expected") <(echo "$got") || true
    failures=$((failures + 1))
  fi
done
# pkg-config: the example built with the flags of devex.pc, against the
# shared library, and run from the prefix.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
export PKG_CONFIG_PATH="$root/prefix/$libdir/pkgconfig"
sed -i "s|^prefix=.*|prefix=$root/prefix|" "$root/prefix/$libdir/pkgconfig/devex.pc"
# shellcheck disable=SC2046
"$compiler" -std=c++20 $flags "$source/examples/devex_list.cpp" -o "$root/devex_list_pc" $(pkg-config --cflags --libs devex) ||
  { echo "FAIL: the example does not build with pkg-config's flags"; failures=$((failures + 1)); }
if [ -x "$root/devex_list_pc" ]; then
  needed=$(readelf -d "$root/devex_list_pc" | sed -n 's/.*Shared library: \[\(libdevex[^]]*\)\]/\1/p')
  [ "$needed" = libdevex.so.0 ] || { echo "FAIL: the pkg-config build needs '$needed'"; failures=$((failures + 1)); }
  got=$(LD_LIBRARY_PATH="$root/prefix/$libdir" "$root/devex_list_pc" "$source/examples/sample.vex"; echo "exit code $?")
  expected=$("$build/examples/devex_list" "$source/examples/sample.vex"; echo "exit code $?")
  [ "$got" = "$expected" ] || { echo "FAIL: the pkg-config build lists differently"; failures=$((failures + 1)); }
fi
((failures == 0)) || exit 1
echo "find_package(devex): programs built against the installed core run t, l and v like devex, and list through the library; pkg-config builds the example against libdevex.so.0"
