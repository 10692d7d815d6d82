#!/usr/bin/env bash
# Runs the benchmarks of a build: tracking quality and speed, then the frame
# cycle under Xvfb. Usage: bench/run.sh BUILD_DIR [--quick]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
quick=${2:-}
echo "== tracking"
"$build/bench/tracking/fenlow-bench-tracking" $quick
echo "== frame cycle"
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/frame/fenlow-bench-frame" $quick
