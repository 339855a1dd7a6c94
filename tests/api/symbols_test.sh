#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared library: its SONAME, and every symbol it exports belongs to the
# library interface (namespace devex), none of the core's.
#   symbols_test.sh LIBRARY
set -euo pipefail
library=$1
soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libdevex.so.0" ] || { echo "FAIL: SONAME is '$soname'"; exit 1; }
exported=$(nm -D --defined-only "$library" | awk '{ print $3 }' | c++filt)
count=$(grep -c . <<<"$exported")
stray=$(grep -v -e '^devex::' -e '^DEVEX_0$' <<<"$exported" || true)
if [ -n "$stray" ]; then
  echo "FAIL: symbols outside the interface:"
  echo "$stray" | head -20
  exit 1
fi
for wanted in 'devex::Archive::Open(' 'devex::EntryReader::Read(' 'devex::Archive::ExtractTo(' 'devex::Source::Path('; do
  grep -qF "$wanted" <<<"$exported" || { echo "FAIL: $wanted is not exported"; exit 1; }
done
echo "$library: SONAME $soname, $count symbols, all of namespace devex"
