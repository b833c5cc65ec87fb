#!/usr/bin/env bash
# Live viewer benchmark:
#   1. in one process: the rendition against libjpeg's floor for the same
#      size (live_rendition_bench, Google Benchmark);
#   2. the fan-out: publish -> picture fully received by 1, 10, 100 and 500
#      raw stream viewers on loopback (live-fanout), with the presenter's
#      CPU per publish;
#   3. bytes an idle viewer receives in a minute;
#   4. the applet's polling model for the same slides, for comparison.
# Usage: bench/live/run.sh [build-folder] [viewer counts...]   (default: build-bench; 1 10 100 500)
#
#   bench/live/run.sh --kept [build-folder]
# instead runs one room of $VIEWERS (default 2000) stream viewers that fetch
# each new picture, a new picture every 300 ms (20 of them, noisy 1920x1080
# JPEGs of about 100 KB made with ImageMagick): the presenter with HTTP/1.0
# picture requests (a new connection each), the presenter with one kept
# HTTP/1.1 connection per viewer, and node-live-server.mjs (Node's http
# module, /usr/bin/node) with the same kept connections.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

if [ "${1:-}" = "--kept" ]; then
  shift
  build=${1:-$root/build-bench}
  viewers=${VIEWERS:-2000}
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BENCH=ON -DKELVANE_TESTS=OFF >/dev/null
  cmake --build "$build" --target live-fanout >/dev/null
  ulimit -n "$(ulimit -Hn)"
  work=$(mktemp -d /tmp/kelvane-kept-bench.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  pictures=()
  for i in $(seq 1 10); do
    convert -seed "$i" -size 1920x1080 plasma: -quality 50 "$work/p$i.jpg"
    pictures+=("$work/p$i.jpg")
  done
  fanout=$build/bench/live/live-fanout
  # A run that loses pictures exits with 1; its line says how many.
  "$fanout" --every 300 "$viewers" 20 "${pictures[@]}" || true
  "$fanout" --kept --every 300 "$viewers" 20 "${pictures[@]}" || true
  "$fanout" --kept --every 300 --server "node $root/bench/live/node-live-server.mjs" "$viewers" 20 "${pictures[@]}" || true
  exit 0
fi
build=${1:-$root/build-bench}
shift || true
counts=("$@")
[ $# -gt 0 ] || counts=(1 10 100 500)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BENCH=ON -DKELVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target live_rendition_bench live-fanout make-bench-slides scale-once >/dev/null
bin=$build/bench/live

work=$(mktemp -d /tmp/kelvane-live-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/publish/make-bench-slides" "$work"
for n in c1024 c1920 c4000; do cjpeg -quality 90 "$work/$n.ppm" > "$work/$n.jpg"; done
rm -f "$work"/*.ppm

echo "## Rendition against libjpeg's floor (median of 10 interleaved repetitions)"
KELVANE_BENCH_SLIDES=$work "$bin/live_rendition_bench" --benchmark_repetitions=10 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E '^(Benchmark|-|.*_median)'

echo
echo "## Fan-out (the five demo slides' JPEG files, 28-38 KB, published in turn)"
pictures=()
for n in 1 2 3 4 5; do pictures+=("$root/examples/Slide$n.jpg"); done
for viewers in "${counts[@]}"; do
  rounds=20
  [ "$viewers" -ge 500 ] && rounds=10
  "$bin/live-fanout" "$viewers" "$rounds" "${pictures[@]}"
done

echo
echo "## Idle viewer"
"$bin/live-fanout" --idle 60

echo
echo "## The applet's model: slide.jpg polled every refresh interval (3 s)"
total=0
for n in 1 2 3 4 5; do
  "$build/bench/publish/scale-once" "$root/examples/Slide$n.jpg" "$work/slide.jpg" 393 289
  total=$((total + $(stat -c %s "$work/slide.jpg")))
done
mean=$((total / 5))
echo "slide.jpg (393x289) mean $mean bytes; a viewer fetches it 20 times a minute:" \
  "$((20 * (mean + 120))) bytes per minute with the response header, changed or not;" \
  "mean delay after a change 1.5 s (half the interval) plus the fetch."
