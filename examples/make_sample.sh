#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Rebuilds examples/sample.vex from examples/sample-src/ with the test tool
# mkvex: a solid archive with a directory entry (docs), compressed text files
# at the top level and in docs, and one stored file (table.csv).
#   examples/make_sample.sh [path/to/mkvex]     (default: build/tests/tools/mkvex/mkvex)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkvex=$(realpath "${1:-$here/../build/tests/tools/mkvex/mkvex}")
cd "$here/sample-src"
# Fixed time stamps so that the archive is the same on every rebuild.
export TZ=UTC
touch -d "2025-01-11 11:32:00" readme.txt changes.txt docs docs/usage.txt docs/format.txt table.csv
"$mkvex" -s -d ../sample.vex readme.txt changes.txt docs -m0 table.csv
