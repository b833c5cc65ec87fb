#!/usr/bin/env bash
# Screen capture benchmark on a 1920 x 1080 Xvfb screen:
#   1. one capture tick against its floor, in one process (capture_bench);
#   2. the presenter's CPU share in capture mode over 60 s at Refresh=1 and
#      at Refresh=3, read from /proc/PID/stat.
# Usage: bench/capture/run.sh [build-folder]   (default: build-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
seconds=${KELVANE_BENCH_SECONDS:-60}
if [ "${KELVANE_BENCH_INNER:-}" != 1 ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BENCH=ON -DKELVANE_TESTS=OFF >/dev/null
  cmake --build "$build" --target capture_bench kelvane >/dev/null
  # Again, on its own 1920 x 1080 Xvfb screen.
  KELVANE_BENCH_INNER=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$build"
fi

{
  # Something to capture besides the presenter: a large slide on the screen.
  display -geometry 1600x1000+160+40 -resize 1600x1000! "$root/examples/Slide2.jpg" &
  viewer=$!
  trap 'kill $viewer 2>/dev/null || true' EXIT
  sleep 2
  echo "## One tick (Google Benchmark, median of 10 repetitions, wall time)"
  "$build/bench/capture/capture_bench" --benchmark_repetitions=10 --benchmark_report_aggregates_only=true \
    2>/dev/null | grep -E '^(Benchmark|-|.*_median)'
  hz=$(getconf CLK_TCK)
  for refresh in 1 3; do
    work=$(mktemp -d /tmp/kelvane-capture-bench.XXXXXX)
    cp "$build/kelvane" "$work/"
    printf '[Settings]\nSendScreen=1\nRefresh=%s\nPort=0\n' "$refresh" > "$work/kelvane.ini"
    QT_QPA_PLATFORM=xcb "$work/kelvane" >/dev/null 2>&1 &
    pid=$!
    sleep 3  # start-up and the first capture
    read -r u0 s0 < <(awk '{print $14, $15}' "/proc/$pid/stat")
    sleep "$seconds"
    read -r u1 s1 < <(awk '{print $14, $15}' "/proc/$pid/stat")
    rss=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
    kill -TERM "$pid"; wait "$pid" || true
    python3 -c "t=(($u1-$u0)+($s1-$s0))/$hz; print('Refresh=$refresh: %.2f s CPU in $seconds s = %.1f%% of one core; peak RSS $rss KB' % (t, 100*t/$seconds))"
    rm -rf "$work"
  done
}
