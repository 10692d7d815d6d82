#!/usr/bin/env bash
# Drives the panel demo as a person would: xdotool moves the pointer and
# clicks, sending press and release at once. Meant to run in an X server of
# its own (xvfb-run). Usage: click_panel.sh DEMO OUTPUT [SCREENSHOT_DIR]
set -u
demo=$1
out=$2
shots=${3:-}
: > "$out"
"$demo" >> "$out" 2>&1 &
pid=$!

fail() {
    echo "driver: $*" >> "$out"
    kill "$pid" 2>/dev/null
    exit 1
}
# Waits until the demo has printed a line matching $1 since the last step
# (at most $2 seconds).
wait_for() {
    local i
    for ((i = 0; i < $2 * 20; i++)); do
        awk -v p="$1" '/^step / { found = 0 } $0 ~ p { found = 1 } END { exit !found }' "$out" && return 0
        kill -0 "$pid" 2>/dev/null || fail "demo ended waiting for $1"
        sleep 0.05
    done
    fail "timed out waiting for $1"
}
coord() {
    awk -v n="$1" '$1 == "at" && $2 == n { x = $3; y = $4 } END { print x, y }' "$out"
}
click() {
    echo "step click $1" >> "$out"
    # shellcheck disable=SC2046
    xdotool mousemove $(coord "$1") click 1
}
shot() {
    [ -n "$shots" ] && import -window root "$shots/$1.png"
    return 0
}

wait_for '^ready' 20
shot start
click expr                        # disabled: nothing may happen
sleep 0.5
click mode1
wait_for 'change id=101' 5
click mode1                       # already selected: nothing may happen
sleep 0.5
click expr
wait_for '^open expr' 5
shot dropdown
click item2
wait_for 'change id=102' 5
wait_for '^closed expr' 5
shot chosen
echo "step hover" >> "$out"
# shellcheck disable=SC2046
xdotool mousemove $(coord mode2)
wait_for '^hover mode2' 5
shot hover
echo "step leave" >> "$out"
# shellcheck disable=SC2046
xdotool mousemove $(coord scene)    # out of the panel: nothing stays lit
wait_for '^hover none' 5
echo "step key over panel" >> "$out"
# shellcheck disable=SC2046
xdotool mousemove $(coord mode0) key x   # the panel's, not the main window's
sleep 0.5
echo "step key over scene" >> "$out"
# shellcheck disable=SC2046
xdotool mousemove $(coord scene) key q
wait "$pid"
echo "exit $?" >> "$out"
