#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix and checks what a user gets there:
# the layout (programs, libraries, headers, CMake package), manual pages that
# man renders without warnings, a valid desktop
# entry, a MIME type found by name and by contents, icons of the size their
# directory names, and programs that run from the prefix.
#   install_test.sh BUILD_DIR SOURCE_DIR WITH_DEVEXWIN(0|1)
set -euo pipefail
build=$1 source=$2 with_win=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

expected=(
  bin/devex
  share/man/man1/devex.1.gz
  share/bash-completion/completions/devex
  share/doc/devex/copyright
  share/doc/devex/changelog.gz
  "$libdir"/libdevex.a
  "$libdir"/libdevex.so.0
  "$libdir"/pkgconfig/devex.pc
  include/devex/devex.h
  include/devex/base/platform.h
  include/devex/archive/archive.h
  include/devex/output/target.h
  include/devex/unpack/decode.h
  include/devex/driver/driver.h
  "$libdir"/cmake/devex/devexConfig.cmake
  "$libdir"/cmake/devex/devexConfigVersion.cmake
  "$libdir"/cmake/devex/devexTargets.cmake
  share/doc/libdevex-dev/copyright
  share/doc/libdevex0/copyright
)
if [ -n "$(find "$build/python/devex" -name '_devex*.so' 2>/dev/null)" ]; then
  expected+=(lib/python3/dist-packages/devex/__init__.py lib/python3/dist-packages/devex/__init__.pyi
             share/doc/python3-devex/copyright)
fi
if ((with_win)); then
  expected+=(
    bin/devexwin
    share/man/man1/devexwin.1.gz
    share/applications/devexwin.desktop
    share/mime/packages/devex.xml
    share/icons/hicolor/scalable/apps/devexwin.svg
    share/doc/devexwin/copyright
    share/doc/devexwin/changelog.gz
  )
  for size in 16 32 64 128 256; do expected+=("share/icons/hicolor/${size}x${size}/apps/devexwin.png"); done
fi
for file in "${expected[@]}"; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
# One static archive, each object in it once; no archive per layer beside it.
duplicates=$(ar t "$prefix/$libdir/libdevex.a" | sort | uniq -d)
[ -z "$duplicates" ] || fail "libdevex.a repeats members: $duplicates"
layers=$(find "$prefix/$libdir" -name 'libdevex_*.a')
[ -z "$layers" ] || fail "archives beside libdevex.a: $layers"
[ "$(readlink "$prefix/$libdir/libdevex.so")" = libdevex.so.0 ] || fail "libdevex.so does not link to libdevex.so.0"
for program in devex devexwin; do
  [ -e "$prefix/bin/$program" ] || continue
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done
# Nothing lands beside the GNU directories.
unexpected=$(cd "$prefix" && find . -mindepth 1 -maxdepth 1 ! -name bin ! -name share ! -name lib ! -name include | sort)
[ -z "$unexpected" ] || fail "unexpected entries in the prefix: $unexpected"

# Manual pages: rendered at 80 columns, man and groff say nothing.
for page in "$prefix"/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES; do
    grep -q "^$section" <<<"$text" || fail "$(basename "$page") has no $section section"
  done
done
devex_page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/devex.1.gz" 2>/dev/null)
for topic in COMMANDS Masks PROMPTS SAFETY "already exists. \[R\]ename" "Disk with" "^ *255 "; do
  grep -q "$topic" <<<"$devex_page" || fail "devex.1 does not cover '$topic'"
done
# The version in the page is the build's.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
grep -q "DEVEX $version" <<<"$devex_page" || fail "devex.1 does not name version $version"

# The Python package installed with the rest imports from the prefix and reads the sample
# (not in a sanitizer build: the interpreter is not instrumented).
instrumented=$(grep -cE '^DEVEX_(SANITIZE|TSAN):BOOL=ON' "$build/CMakeCache.txt" || true)
if [ -f "$prefix/lib/python3/dist-packages/devex/__init__.py" ] && [ "$instrumented" = 0 ]; then
  (cd / && PYTHONPATH="$prefix/lib/python3/dist-packages" /usr/bin/python3 -c '
import sys, devex
assert devex.__file__.startswith(sys.argv[1]), devex.__file__
with devex.open(sys.argv[2]) as archive:
    assert archive.test().ok and archive.entries()
' "$prefix" "$source/examples/sample.vex") || fail "the installed Python package does not read the sample"
fi

# The installed program runs from the prefix.
"$prefix/bin/devex" t "$source/examples/sample.vex" >/dev/null || fail "installed devex cannot test the sample"

if ((with_win)); then
  desktop="$prefix/share/applications/devexwin.desktop"
  report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
  grep -qx 'Exec=devexwin --open %f' "$desktop" || fail "the desktop entry does not open a file with --open"
  grep -qx 'MimeType=application/x-vex;' "$desktop" || fail "the desktop entry does not name application/x-vex"
  grep -qx 'Icon=devexwin' "$desktop" || fail "the desktop entry does not name its icon"

  # The MIME database built from our file alone finds the type by name and by
  # the seven bytes at the start of every volume.
  mime=$(mktemp -d "$prefix/mime.XXXX")
  mkdir -p "$mime/packages"
  cp "$prefix/share/mime/packages/devex.xml" "$mime/packages/"
  update-mime-database "$mime" >/dev/null 2>&1 || fail "update-mime-database refuses devex.xml"
  grep -qx '[0-9]*:application/x-vex:\*\.vex' "$mime/globs2" || fail "no *.vex glob for application/x-vex"
  magic=$(od -An -c "$mime/magic" | tr -s ' \n' ' ')
  grep -q 'a p p l i c a t i o n / x - v e x' <<<"$magic" || fail "no magic for application/x-vex"
  grep -q '> 0 = \\0 \\a V e x ! 032 \\a \\0' <<<"$magic" || fail "the magic is not 'Vex!' 0x1A 0x07 0x00 at offset 0: $magic"
  rm -rf "$mime"

  # Each PNG has the size of its directory; the SVG is well formed.
  for png in "$prefix"/share/icons/hicolor/*x*/apps/devexwin.png; do
    dir=$(basename "$(dirname "$(dirname "$png")")")
    read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
      awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "${width}x${height}" = "$dir" ] || fail "$dir/apps/devexwin.png is ${width}x${height}"
  done
  xmllint --noout "$prefix/share/icons/hicolor/scalable/apps/devexwin.svg" || fail "devexwin.svg is not well formed"
fi

if ((failures)); then
  echo "$failures problem(s) in the installed tree"
  exit 1
fi
echo "installed tree in order: ${#expected[@]} files"
