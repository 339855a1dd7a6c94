#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A Status or a result left unused is a warning: a program built with
# -Werror does not compile when it ignores one, and compiles when it uses it.
#   nodiscard_test.sh CXX INCLUDE_DIR
set -euo pipefail
compiler=$1 include=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for call in 'archive.OpenFile("a.vex")' 'archive.Test()' 'archive.ExtractTo("out")' 'reader.Read(buffer)'; do
  for use in ignored used; do
    body="$call;"
    [ "$use" = used ] && body="auto result = $call; (void)result;"
    cat >"$dir/check.cpp" <<CPP
#include "devex/devex.h"
void Check(devex::Archive& archive, devex::EntryReader& reader, std::span<std::uint8_t> buffer) { $body }
CPP
    if "$compiler" -std=c++20 -Wall -Werror -fsyntax-only -I"$include" "$dir/check.cpp" 2>"$dir/log"; then
      [ "$use" = used ] || { echo "FAIL: '$call;' compiles with its result ignored"; exit 1; }
    else
      [ "$use" = ignored ] || { echo "FAIL: '$body' does not compile:"; cat "$dir/log"; exit 1; }
      grep -q "nodiscard\|unused-result\|ignoring return value" "$dir/log" || { cat "$dir/log"; exit 1; }
    fi
  done
done
echo "ignored results of the library interface do not compile under -Werror"
