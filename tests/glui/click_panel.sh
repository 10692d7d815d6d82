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
# (at most a minute).
wait_for() {
    local end=$((SECONDS + 60))
    while ((SECONDS < end)); do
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

# The panel takes input in the order it comes, one button change a frame,
# and the demo reports what it did in that order: what a click that must do
# nothing did would show before what the next step does (the test checks
# the order of the reports).
wait_for '^ready'
shot start
click expr                        # disabled: nothing may happen
echo "step point at mode1" >> "$out"
# shellcheck disable=SC2046
xdotool mousemove $(coord mode1)  # lit once the panel has taken the click: an open list would block it
wait_for '^hover mode1'
click mode1
wait_for 'change id=101'
click mode1                       # already selected: nothing may happen
click expr
wait_for '^open expr'
shot dropdown
click item2
wait_for 'change id=102'
wait_for '^closed expr'
shot chosen
echo "step hover" >> "$out"
# shellcheck disable=SC2046
xdotool mousemove $(coord mode2)
wait_for '^hover mode2'
shot hover
echo "step leave" >> "$out"
# shellcheck disable=SC2046
xdotool mousemove $(coord scene)    # out of the panel: nothing stays lit
wait_for '^hover none'
echo "step key over panel" >> "$out"
# shellcheck disable=SC2046
xdotool mousemove $(coord mode0) key x   # the panel's, not the main window's
echo "step key over scene" >> "$out"
# shellcheck disable=SC2046
xdotool mousemove $(coord scene) key q
wait "$pid"
echo "exit $?" >> "$out"
