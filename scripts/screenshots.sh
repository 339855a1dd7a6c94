#!/bin/sh
# SPDX-License-Identifier: MIT
# Pictures of devexwin for docs/screenshots and the README: the console window
# after a run, the command dialog and the file-conflict dialog, as they are on
# the screen with a window manager's decorations, at 100 % (name.png) and at
# 200 % (name-200.png). Runs on Xvfb with openbox (scripts/with-openbox.sh).
#   scripts/screenshots.sh [build directory]   (default: build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=$root/docs/screenshots
cmake --build "$build" --target devexwin_screenshots
program=$build/tests/win/devexwin_screenshots
"$root/scripts/with-openbox.sh" -s 1024x768 "$program" "$out"
QT_SCALE_FACTOR=2 "$root/scripts/with-openbox.sh" -s 2048x1536 "$program" "$out" -200
