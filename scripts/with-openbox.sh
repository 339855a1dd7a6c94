#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command on a fresh X server (Xvfb) managed by openbox, so that Qt
# windows get real decorations and are placed by a window manager.
#   scripts/with-openbox.sh [-s WxH] command [arguments...]
# The command's exit status is the script's; 77 when Xvfb or openbox is missing.
set -euo pipefail
size=1024x768
if [ "${1:-}" = "-s" ]; then size=$2; shift 2; fi
for tool in Xvfb openbox xprop; do
    command -v "$tool" >/dev/null 2>&1 || { echo "with-openbox: $tool is missing" >&2; exit 77; }
done

work=$(mktemp -d)
server=""
manager=""
finish() {
    [ -n "$manager" ] && kill "$manager" 2>/dev/null && wait "$manager" 2>/dev/null
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT

# Xvfb picks a free display and writes its number when it is ready. It must
# not reset when its last client leaves (the probes below are clients): a
# client that connects during the reset is refused.
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
server=$!
for _ in $(seq 1 300); do
    [ -s "$work/display" ] && break
    kill -0 "$server" 2>/dev/null || { echo "with-openbox: Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
[ -s "$work/display" ] || { echo "with-openbox: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
# ... and takes clients once it answers one.
for _ in $(seq 1 300); do
    xprop -root >/dev/null 2>&1 && break
    sleep 0.1
done

# openbox is ready once it has announced itself on the root window.
HOME=$work openbox --sm-disable >"$work/openbox.log" 2>&1 &
manager=$!
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
for _ in $(seq 1 600); do
    wm_ready && break
    kill -0 "$manager" 2>/dev/null || break
    sleep 0.1
done
if ! wm_ready; then
    echo "with-openbox: openbox did not start on $DISPLAY:" >&2
    cat "$work/openbox.log" >&2
    kill -0 "$server" 2>/dev/null || echo "with-openbox: Xvfb has ended" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi

status=0
QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
