#!/usr/bin/env bash
# Plays the demo video through Fenlow under Xvfb, drives the panel like a
# user and saves a screenshot of each mode in OUT (default out/shots).
# Usage: scripts/screenshots.sh BUILD_DIR [OUT]
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
out=$(mkdir -p "${2:-$repo/out/shots}" && cd "${2:-$repo/out/shots}" && pwd)
[ -f "$build/run/Data/demo.avi" ] || { echo "screenshots: build first (make)" >&2; exit 1; }

export FENLOW_EXE="$build/src/fenlow" FENLOW_OUT="$out"
cd "$build/run"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    set -u
    start=$(date +%s.%N)
    ARVIDEO_CONFIG=Data/demo.xml "$FENLOW_EXE" >/dev/null 2>&1 &
    pid=$!
    w=""
    for _ in $(seq 100); do
        w=$(xdotool search --onlyvisible --name "^Fenlow by " 2>/dev/null | head -n 1) && [ -n "$w" ] && break
        sleep 0.1
    done
    [ -n "$w" ] || { echo "screenshots: the window did not appear" >&2; kill $pid; exit 1; }
    # Seconds into the demo video (it starts with the program).
    at() { local d; d=$(awk -v t="$1" -v s="$start" -v n="$(date +%s.%N)" "BEGIN { d = t - (n - s); print (d > 0 ? d : 0) }"); sleep "$d"; }
    click() { xdotool mousemove --window "$w" "$1" "$2" click 1; sleep 0.3; }
    shot() { import -window "$w" "$FENLOW_OUT/$1.png"; echo "  $1.png"; }
    # Panel controls in a 640 x 480 window: mode buttons, the two list boxes
    # and the items of their drop-downs.
    mode() { click 21 $((394 + 23 * $1)); }
    expression() { click 304 394; click 290 $((413 + 17 * $1)); }
    relief() { click 504 394; click 490 $((413 + 17 * $1)); }

    at 15.6; shot realface-3d
    relief 1; at 16.3; shot realface-flat
    relief 0
    mode 1; at 19.2; shot animated-head
    at 21.0; shot animated-head-eyes
    at 23.2; shot animated-sad
    expression 1; at 23.8; shot animated-angry
    expression 2; at 24.4; shot animated-happy
    expression 3; at 25.0; shot animated-neutral
    mode 2; at 26.0; shot permanent-clear
    at 28.4; shot permanent-kept
    at 29.7; shot permanent-after-markers-left
    xdotool mousemove --window "$w" 320 100 key q
    wait $pid
'
echo "screenshots in $out"
