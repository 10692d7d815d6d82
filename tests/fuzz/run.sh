#!/usr/bin/env bash
# Runs each fuzzer for a set time on a copy of its seed corpus.
# Usage: run.sh BUILD_DIR SECONDS [TARGET...]
set -uo pipefail
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(marker_list pattern camera_param video_config detector)

# A list may ask for a block of any size: allocations over 2 GB fail (the
# loader's own failure path) instead of ending the run.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=2048}
export OPENCV_LOG_LEVEL=ERROR
status=0
for t in "${targets[@]}"; do
  work="$build/fuzz-work/$t"
  artifacts="$build/fuzz-artifacts/$t/"
  mkdir -p "$work" "$artifacts"
  [ -d "$here/corpus/$t" ] && cp -n "$here/corpus/$t"/* "$work"/ 2>/dev/null
  echo "== $t: ${seconds}s"
  if "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -malloc_limit_mb=4000000 \
      -artifact_prefix="$artifacts" -print_final_stats=1 "$work" >"$build/fuzz-$t.log" 2>&1; then
    grep -E 'stat::number_of_executed_runs|cov:' "$build/fuzz-$t.log" | tail -n 2
  else
    status=1
    echo "$t: found a failure; inputs in $artifacts, log in $build/fuzz-$t.log"
    grep -E 'ERROR|SUMMARY' "$build/fuzz-$t.log" | head -n 5
  fi
done
exit $status
