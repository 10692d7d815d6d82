#!/usr/bin/env bash
# Starts Fenlow from the build's run folder. Usage: scripts/run.sh BUILD_DIR
# Uses a webcam when one can be opened, else the demo video. Without a
# display it runs under Xvfb for a few seconds, saves screenshots in out/
# and quits with the q key.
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

# The program's frame log says how many video frames it has drawn.
FENLOW_FRAME_LOG=$(mktemp)
export FENLOW_EXE="$exe" FENLOW_OUT="$out" FENLOW_FRAME_LOG
status=0
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
    "$FENLOW_EXE" &
    pid=$!
    window=""
    end=$((SECONDS + 60))
    while ((SECONDS < end)); do
        window=$(xdotool search --name "^Fenlow by " 2>/dev/null | head -n 1) || true
        [ -n "$window" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    if [ -z "$window" ]; then
        echo "run: the window did not appear" >&2
        kill "$pid" 2>/dev/null
        wait "$pid"
        exit 1
    fi
    # A shot every 60 video frames the program has drawn, however long the
    # machine takes for them (at most a minute each).
    frames() { awk "{ n = \$4 } END { print n + 0 }" "$FENLOW_FRAME_LOG"; }
    for shot in 1 2 3; do
        end=$((SECONDS + 60))
        while [ "$(frames)" -lt $((60 * shot)) ] && ((SECONDS < end)) && kill -0 "$pid" 2>/dev/null; do
            sleep 0.1
        done
        import -window "$window" "$FENLOW_OUT/fenlow-$shot.png"
    done
    # Keys go to the window under the pointer: point at the drawing area.
    xdotool mousemove --window "$window" 320 100
    xdotool key q
    wait "$pid"
' || status=$?
rm -f "$FENLOW_FRAME_LOG"

echo "run: screenshots in $out:"
ls "$out"/fenlow-*.png 2>/dev/null | sed "s|^|  |" || echo "  (none)"
exit $status
