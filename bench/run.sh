#!/usr/bin/env bash
# Runs the benchmarks of a build: tracking quality and speed, the real
# footage when its folder is there, then the frame cycle under Xvfb.
# A failing line of the tracking quality bar does not stop the others: its
# exit status becomes the script's at the end.
# Usage: bench/run.sh BUILD_DIR [--quick]
# The real footage is read from ../shared/real/outdoor-webcam beside the
# project, or from the folder FENLOW_REAL_FOOTAGE names; the footage of
# faces from ../shared/real/faces, or FENLOW_FACE_FOOTAGE.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
quick=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
footage=${FENLOW_REAL_FOOTAGE:-$root/../shared/real/outdoor-webcam}
echo "== tracking"
status=0
"$build/bench/tracking/fenlow-bench-tracking" $quick || status=$?
if [ -d "$footage" ]; then
  echo "== real footage"
  "$build/bench/real/fenlow-bench-real" "$footage"
else
  echo "== real footage: no folder \"$footage\", skipped"
fi
faces=${FENLOW_FACE_FOOTAGE:-$root/../shared/real/faces}
if [ -d "$faces" ]; then
  echo "== faces"
  "$build/bench/faces/fenlow-bench-faces" "$faces"
else
  echo "== faces: no folder \"$faces\", skipped"
fi
echo "== frame cycle"
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/frame/fenlow-bench-frame" $quick
exit $status
