#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python package as a user installs it: a fresh virtual environment with
# the system's site packages (pybind11, pytest, dask come from the system),
# `pip install --no-build-isolation .` of the source tree, then the pytest
# suite and the Dask example on a small tree with a LocalCluster of 2 workers.
#   run_tests.sh BUILD_DIR SOURCE_DIR PYTHON MKVEX FIXTURES
set -euo pipefail
build=$1 source=$2 python=$3 mkvex=$4 fixtures=$5
venv=$build/python-venv
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
# The CMake tree of the package build is kept between runs (it rebuilds what changed).
DEVEX_CMAKE_BUILD_DIR=$build/python-pip DEVEX_BUILD_JOBS=4 \
  "$venv/bin/pip" install --quiet --no-build-isolation --no-index --no-cache-dir "$source" >"$build/python-pip.log" 2>&1 ||
  { cat "$build/python-pip.log"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # away from the source tree: the installed package is the one imported
DEVEX_FIXTURES=$fixtures DEVEX_MKVEX=$mkvex "$venv/bin/python" -m pytest -q -p no:cacheprovider \
  --basetemp="$work/pytest" "$source/python/tests"

# The Dask example: three sound archives, a set of volumes, a cut one.
mkdir -p tree/a tree/b/set
cp "$fixtures/solid_chaos/arc.vex" tree/a/one.vex
cp "$fixtures/far_chaos/arc.vex" tree/a/two.vex
cp "$fixtures/mv_split3_chaos"/arc.* tree/b/set/
head -c 300 "$fixtures/text_chaos/arc.vex" >tree/b/cut.vex
status=0
"$venv/bin/python" "$source/examples/python/scan_collection.py" tree --workers 2 -o report.jsonl 2>scan.log || status=$?
cat scan.log
[ "$status" = 1 ] || { echo "FAIL: scan_collection exit status $status, expected 1 (one cut archive)"; exit 1; }
"$venv/bin/python" - report.jsonl <<'PY'
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1])]
by_name = {line["archive"].split("tree/", 1)[1]: line for line in lines}
assert sorted(by_name) == ["a/one.vex", "a/two.vex", "b/cut.vex", "b/set/arc.vex"], sorted(by_name)
assert by_name["b/cut.vex"]["errors"] >= 1 and by_name["b/cut.vex"]["code"] == "broken_archive", by_name["b/cut.vex"]
for name in ("a/one.vex", "a/two.vex", "b/set/arc.vex"):
    assert by_name[name]["errors"] == 0 and by_name[name]["files"] > 0, by_name[name]
print("scan_collection: 4 archives reported, the cut one as broken")
PY
