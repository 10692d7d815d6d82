#!/usr/bin/env bash
# Starts Fenlow from the build's run folder. Usage: scripts/run.sh BUILD_DIR
# Uses a webcam when one can be opened, else the demo video. Without a
# display it runs under Xvfb for a few seconds, saves screenshots in out/
# and quits with the q key; then, on the face video, the same with the face
# mode switched on (key f), in "Realface Mask" and "Animated Mask".
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
run="$build/run"
exe="$build/src/fenlow"

[ -x "$exe" ] || { echo "run: $exe is missing; build first (make)" >&2; exit 1; }
[ -d "$run/Data" ] || { echo "run: $run/Data is missing; build first (make)" >&2; exit 1; }

camera=""
for dev in /dev/video*; do
    if [ -c "$dev" ] && (exec 3<"$dev") 2>/dev/null; then
        camera=$dev
        break
    fi
done
if [ -n "$camera" ]; then
    echo "run: using the webcam $camera"
    unset ARVIDEO_CONFIG
else
    [ -f "$run/Data/demo.avi" ] || { echo "run: no webcam and no demo video $run/Data/demo.avi" >&2; exit 1; }
    echo "run: no webcam can be opened; playing the demo video Data/demo.avi"
    export ARVIDEO_CONFIG=Data/demo.xml
fi

cd "$run"
if [ -n "${DISPLAY:-}" ]; then
    exec "$exe"
fi

command -v xvfb-run >/dev/null || { echo "run: no DISPLAY and no xvfb-run" >&2; exit 1; }
out="$repo/out"
mkdir -p "$out"
rm -f "$out"/fenlow-*.png
echo "run: no DISPLAY; running under Xvfb for a few seconds"

# The program's frame log says how many video frames it has drawn, and how
# many masks on faces.
FENLOW_FRAME_LOG=$(mktemp)
face_model=${FENLOW_FACE_MODEL:-/usr/share/dlib/shape_predictor_68_face_landmarks.dat}
face_video=""
if [ -z "$camera" ] && [ -f "$run/Data/face.avi" ]; then
    if [ -f "$face_model" ]; then
        face_video=Data/face.xml
    else
        echo "run: no face model $face_model (package libdlib-data); no face mode screenshots"
    fi
fi
export FENLOW_EXE="$exe" FENLOW_OUT="$out" FENLOW_FRAME_LOG FENLOW_FACE_VIDEO="$face_video"
status=0
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
    # Starts the program and sets w to its window.
    start() {
        : >"$FENLOW_FRAME_LOG"
        "$FENLOW_EXE" &
        pid=$!
        w=""
        local end=$((SECONDS + 60))
        while ((SECONDS < end)); do
            w=$(xdotool search --name "^Fenlow by " 2>/dev/null | head -n 1) || true
            [ -n "$w" ] && break
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.2
        done
        if [ -z "$w" ]; then
            echo "run: the window did not appear" >&2
            kill "$pid" 2>/dev/null
            wait "$pid"
            exit 1
        fi
    }
    # Keys go to the window under the pointer: point at the drawing area.
    quit() { xdotool mousemove --window "$w" 320 100 key q; wait "$pid"; }
    field() { tail -n 1 "$FENLOW_FRAME_LOG" | awk -v f="$1" "{ for (i = 1; i < NF; i++) if (\$i == f) print \$(i + 1) }"; }
    # Waits (at most a minute) until the last display had $1 at least $2.
    until_at_least() {
        local end=$((SECONDS + 60))
        while [ "$(field "$1")" -lt "$2" ] 2>/dev/null || [ -z "$(field "$1")" ]; do
            ((SECONDS < end)) && kill -0 "$pid" 2>/dev/null || return 0
            sleep 0.1
        done
    }

    start
    # A shot every 60 video frames the program has drawn, however long the
    # machine takes for them (at most a minute each).
    for shot in 1 2 3; do
        until_at_least frame $((60 * shot))
        import -window "$w" "$FENLOW_OUT/fenlow-$shot.png"
    done
    quit

    # The face mode (key f) on the face video: the relief, then the cartoon
    # ("Animated Mask", the second mode button).
    if [ -n "$FENLOW_FACE_VIDEO" ]; then
        ARVIDEO_CONFIG=$FENLOW_FACE_VIDEO start
        until_at_least frame 2
        xdotool mousemove --window "$w" 320 100 key f
        until_at_least faces 1
        import -window "$w" "$FENLOW_OUT/fenlow-face-realface.png"
        xdotool mousemove --window "$w" 21 417 click 1
        until_at_least mode 1
        until_at_least faces 1
        import -window "$w" "$FENLOW_OUT/fenlow-face-animated.png"
        quit
    fi
' || status=$?
rm -f "$FENLOW_FRAME_LOG"

echo "run: screenshots in $out:"
ls "$out"/fenlow-*.png 2>/dev/null | sed "s|^|  |" || echo "  (none)"
exit $status
