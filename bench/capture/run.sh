#!/usr/bin/env bash
# Screen capture benchmark on a 1920 x 1080 screen showing the same picture:
#   1. X11 (Xvfb): one capture tick against its floor, in one process
#      (capture_bench); the presenter's CPU share in capture mode over 60 s
#      at Refresh=1 and at Refresh=3, read from /proc/PID/stat.
#   2. Wayland (headless sway with the desktop portal and PipeWire, as in
#      tests/wayland): one tick through the portal against the same floor
#      (portal_capture_bench); the presenter's CPU share at Refresh=1, at
#      Refresh=3, and at Refresh=0 (the stream open, no tick ever).
# Usage: bench/capture/run.sh [build-folder]   (default: build-bench)
# KELVANE_BENCH_PARTS="x11 wayland" picks the parts; KELVANE_BENCH_SECONDS
# the length of the CPU runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
seconds=${KELVANE_BENCH_SECONDS:-60}
parts=${KELVANE_BENCH_PARTS:-x11 wayland}

# Runs once the presenter has started; the Wayland part redraws the screen.
after_start() { :; }

# The presenter's CPU share in capture mode: presenter_cpu REFRESH [ENV...]
presenter_cpu() {
  local refresh=$1; shift
  local work hz pid u0 s0 u1 s1 rss
  work=$(mktemp -d /tmp/kelvane-capture-bench.XXXXXX)
  cp "$build/kelvane" "$work/"
  printf '[Settings]\nSendScreen=1\nRefresh=%s\nPort=0\n' "$refresh" > "$work/kelvane.ini"
  env "$@" "$work/kelvane" >/dev/null 2>&1 &
  pid=$!
  after_start
  sleep 5  # start-up, the portal's session and the first capture
  hz=$(getconf CLK_TCK)
  read -r u0 s0 < <(awk '{print $14, $15}' "/proc/$pid/stat")
  sleep "$seconds"
  read -r u1 s1 < <(awk '{print $14, $15}' "/proc/$pid/stat")
  rss=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  kill -TERM "$pid"; wait "$pid" || true
  python3 -c "t=(($u1-$u0)+($s1-$s0))/$hz; print('Refresh=$refresh: %.2f s CPU in $seconds s = %.1f%% of one core; peak RSS $rss KB' % (t, 100*t/$seconds))"
  rm -rf "$work"
}

benchmark_medians() {
  "$@" --benchmark_repetitions=10 --benchmark_report_aggregates_only=true 2>/dev/null |
    grep -E '^(Benchmark|-|portal frames|.*_median)'
}

if [ "${KELVANE_BENCH_INNER:-}" = x11 ]; then
  # Something to capture besides the presenter: a large slide on the screen.
  display -geometry 1600x1000+160+40 -resize 1600x1000! "$root/examples/Slide2.jpg" &
  viewer=$!
  trap 'kill $viewer 2>/dev/null || true' EXIT
  sleep 2
  echo "## X11: one tick (Google Benchmark, median of 10 repetitions, wall time)"
  benchmark_medians "$build/bench/capture/capture_bench"
  for refresh in 1 3; do presenter_cpu "$refresh" QT_QPA_PLATFORM=xcb; done
  exit 0
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BENCH=ON -DKELVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target capture_bench portal_capture_bench kelvane >/dev/null
if [[ " $parts " == *" x11 "* ]]; then
  # On its own 1920 x 1080 Xvfb screen.
  KELVANE_BENCH_INNER=x11 xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$build"
fi
if [[ " $parts " == *" wayland "* ]]; then
  session=$(mktemp -d /tmp/kelvane-wayland-bench.XXXXXX)
  trap '"$root/tests/wayland/wayland-session.sh" stop "$session"; rm -rf "$session"' EXIT
  "$root/tests/wayland/wayland-session.sh" start "$session"
  mapfile -t session_env < "$session/env"
  # The same picture at the same place as on X11: 1600 x 1000 at (160, 40)
  # on black, as the desktop's background (the compositor reads it as nobody).
  convert "$root/examples/Slide2.jpg" -resize '1600x1000!' "$session/picture.png"
  chmod 644 "$session/picture.png"
  background() { env "${session_env[@]}" swaymsg output HEADLESS-1 bg "$session/picture.png" center '#000000' >/dev/null; }
  background
  sleep 1
  echo "## Wayland through the portal: one tick (Google Benchmark, median of 10 repetitions, wall time)"
  benchmark_medians env "${session_env[@]}" "$build/bench/capture/portal_capture_bench"
  # The portal's wlroots back end sends a new session's first frame only once
  # something on the screen changes: draw the background again.
  after_start() { sleep 1; background; }
  for refresh in 1 3 0; do presenter_cpu "$refresh" "${session_env[@]}"; done
fi
