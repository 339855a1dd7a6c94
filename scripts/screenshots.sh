#!/bin/sh
# Pictures of devexwin for docs/screenshots: the console window after a run,
# the command dialog and the file-conflict dialog. Runs under Xvfb when it is
# installed (apt-get install xvfb), else on Qt's offscreen platform.
#   scripts/screenshots.sh [build directory]   (default: build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=$root/docs/screenshots
cmake --build "$build" --target devexwin_screenshots
program=$build/tests/win/devexwin_screenshots
if command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a -s "-screen 0 1024x768x24" "$program" "$out"
else
    QT_QPA_PLATFORM=offscreen "$program" "$out"
fi
