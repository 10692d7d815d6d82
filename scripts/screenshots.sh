#!/usr/bin/env bash
# Plays the demo video through Fenlow under Xvfb, drives the panel like a
# user and saves a screenshot of each mode in OUT (default out/shots); then
# the face video with the face mode on (key f), a shot of each mode.
# Usage: scripts/screenshots.sh BUILD_DIR [OUT]
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
out=$(mkdir -p "${2:-$repo/out/shots}" && cd "${2:-$repo/out/shots}" && pwd)
[ -f "$build/run/Data/demo.avi" ] || { echo "screenshots: build first (make)" >&2; exit 1; }

# The program's frame log says what its displays showed: the panel's values.
FENLOW_FRAME_LOG=$(mktemp)
face_model=${FENLOW_FACE_MODEL:-/usr/share/dlib/shape_predictor_68_face_landmarks.dat}
FENLOW_FACE_VIDEO=""
if [ ! -f "$build/run/Data/face.avi" ]; then
    echo "screenshots: no face video $build/run/Data/face.avi; no face mode shots" >&2
elif [ ! -f "$face_model" ]; then
    echo "screenshots: no face model $face_model (package libdlib-data); no face mode shots" >&2
else
    FENLOW_FACE_VIDEO=Data/face.xml
fi
export FENLOW_EXE="$build/src/fenlow" FENLOW_OUT="$out" FENLOW_FRAME_LOG FENLOW_FACE_VIDEO
cd "$build/run"
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
    set -u
    log=$(mktemp)
    # Line-buffered, so the capture-size line (printed as capture starts)
    # marks the start of the video.
    ARVIDEO_CONFIG=Data/demo.xml stdbuf -oL "$FENLOW_EXE" >"$log" 2>/dev/null &
    pid=$!
    end=$((SECONDS + 60))
    until grep -q "Camera image size" "$log" || ((SECONDS >= end)); do sleep 0.02; done
    start=$(date +%s.%N)
    w=""
    end=$((SECONDS + 60))
    while ((SECONDS < end)); do
        w=$(xdotool search --onlyvisible --name "^Fenlow by " 2>/dev/null | head -n 1) && [ -n "$w" ] && break
        sleep 0.1
    done
    [ -n "$w" ] || { echo "screenshots: the window did not appear" >&2; kill $pid; exit 1; }
    # Seconds into the demo video (it starts with the program).
    at() { local d; d=$(awk -v t="$1" -v s="$start" -v n="$(date +%s.%N)" "BEGIN { d = t - (n - s); print (d > 0 ? d : 0) }"); sleep "$d"; }
    click() { xdotool mousemove --window "$w" "$1" "$2" click 1; }
    shot() { import -window "$w" "$FENLOW_OUT/$1.png"; echo "  $1.png"; }
    # Waits (at most a minute) until the last display showed panel value $1
    # (mode, expression, relief) as $2.
    shows() {
        local end=$((SECONDS + 60))
        until tail -n 1 "$FENLOW_FRAME_LOG" | awk -v f="$1" -v v="$2" \
            "{ for (i = 1; i < NF; i++) if (\$i == f && \$(i + 1) == v) found = 1 } END { exit !found }"; do
            ((SECONDS < end)) || { echo "screenshots: no display with $1 $2" >&2; return 0; }
            sleep 0.05
        done
    }
    # The pixels below the list box at x = $1, where its drop-down opens.
    below() { import -window "$w" -crop 90x75+$(($1 - 45))+408 rgb:- | md5sum; }
    # Opens the list box at x = $1, waits until its drop-down shows (a click
    # on its first frame, which only sizes it, would miss) and picks item $2.
    pick() {
        local closed end=$((SECONDS + 60))
        closed=$(below "$1")
        click "$1" 394
        while [ "$(below "$1")" = "$closed" ] && ((SECONDS < end)); do sleep 0.05; done
        click $(($1 - 14)) $((413 + 17 * $2))
    }
    # Panel controls in a 640 x 480 window: mode buttons, the two list boxes
    # and the items of their drop-downs; each returns once the program has
    # drawn a frame with the new value.
    mode() { click 21 $((394 + 23 * $1)); shows mode "$1"; }
    expression() { pick 304 "$1"; shows expression "$1"; }
    relief() { pick 504 "$1"; shows relief "$1"; }

    # Moments of the demo video: the three faces together at 15-16.4 s; the
    # cartoon markers arrive at 18.6 (head), 20.0 (eyes), 21.4 (mouth) and
    # 22.8 s (eyebrows); marker 7 sweeps through at 24.2-27.4 s.
    at 14.0; relief 1; at 15.3; shot realface-flat
    relief 0; at 16.1; shot realface-3d
    mode 1; at 19.3; shot animated-head
    at 20.2; shot animated-head-eyes
    at 23.4; shot animated-sad
    mode 2; at 26.0; shot permanent-cleared-by-marker-7
    at 28.2; shot permanent-sad
    expression 1; at 28.8; shot permanent-angry
    expression 2; at 29.4; shot permanent-happy
    expression 3; at 30.0; shot permanent-neutral
    xdotool mousemove --window "$w" 320 100 key q
    wait $pid
    rm -f "$log"

    # The face mode (key f) on the face video, in each mode.
    [ -n "$FENLOW_FACE_VIDEO" ] || exit 0
    : >"$FENLOW_FRAME_LOG"
    ARVIDEO_CONFIG=$FENLOW_FACE_VIDEO "$FENLOW_EXE" >/dev/null 2>&1 &
    pid=$!
    w=""
    end=$((SECONDS + 60))
    while ((SECONDS < end)); do
        w=$(xdotool search --onlyvisible --name "^Fenlow by " 2>/dev/null | head -n 1) && [ -n "$w" ] && break
        sleep 0.1
    done
    [ -n "$w" ] || { echo "screenshots: the window did not appear" >&2; kill $pid; exit 1; }
    # Waits (at most a minute) until the last display showed value $1 (frame,
    # faces: masks drawn on faces) at $2 or more.
    atleast() {
        local end=$((SECONDS + 60))
        until tail -n 1 "$FENLOW_FRAME_LOG" | awk -v f="$1" -v n="$2" \
            "{ for (i = 1; i < NF; i++) if (\$i == f && \$(i + 1) >= n) found = 1 } END { exit !found }"; do
            ((SECONDS < end)) || { echo "screenshots: no display with $1 $2" >&2; return 0; }
            sleep 0.05
        done
    }
    atleast frame 2
    xdotool mousemove --window "$w" 320 100 key f
    atleast faces 1; shot face-realface
    mode 1; atleast faces 1; shot face-animated
    mode 2; atleast faces 1; shot face-permanent
    xdotool mousemove --window "$w" 320 100 key q
    wait $pid
'
rm -f "$FENLOW_FRAME_LOG"
echo "screenshots in $out"
