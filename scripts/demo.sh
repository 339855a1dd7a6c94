#!/usr/bin/env bash
# Set-up, build, then the main job: extract the bundled sample archive into sample-out/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
rm -rf sample-out
build/shell/devex x examples/sample.vex sample-out/
echo
find sample-out | sort
