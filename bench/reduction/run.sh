#!/usr/bin/env bash
# Reduction filter benchmarks (the live renditions' reduction, JpegFitRecode):
#   1. reduction-quality: bytes and PSNR of the old whole-pixel average and
#      of the shim as it is, per kind of picture and rendition size, at
#      decode margins 1, 2 (the default), 3 and the full-size decode;
#   2. reduction_bench (Google Benchmark, median of 10 interleaved
#      repetitions): CPU time per picture on files made here;
#   3. reduce-once: peak memory of one rendition in a process of its own.
# With OLD=folder naming reduction_bench and reduce-once built against an
# older shim (bench/README.md says how), 2 and 3 run those too, and the
# two benchmarks take turns twice.
# Usage: [OLD=folder] bench/reduction/run.sh [build-folder]   (default build-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BENCH=ON -DKELVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target reduction-quality reduction_bench reduce-once make-bench-slides make-talk-slides \
  >/dev/null
bin=$build/bench/reduction

echo "## Bytes and PSNR (quality 85, 4:4:4)"
"$bin/reduction-quality" --examples "$root/examples" 2>/dev/null

work=$(mktemp -d /tmp/kelvane-reduction-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/publish/make-bench-slides" "$work"
cjpeg -quality 90 "$work/c1920.ppm" > "$work/c1920.jpg"
cjpeg -quality 90 "$work/c4000.ppm" > "$work/c4000.jpg"
pamscale -xsize 2400 -ysize 1350 "$work/c4000.ppm" | cjpeg -quality 90 > "$work/c2400.jpg"
pamscale -xsize 2560 -ysize 1440 "$work/c4000.ppm" | cjpeg -quality 90 > "$work/c2560.jpg"
rm -f "$work"/*.ppm
"$build/bench/audience/make-talk-slides" "$work" 10 2>/dev/null
# The live versions the phones' renditions are made from (the pictures fit
# the live box, so old and new shims make the same ones).
"$bin/reduce-once" "$work/Slide10.jpg" "$work/live10.jpg" 1920 1080
"$bin/reduce-once" "$work/c1920.jpg" "$work/live-c1920.jpg" 1920 1080

programs=("new=$bin")
[ -n "${OLD:-}" ] && programs=("old=$OLD" "new=$bin" "old=$OLD" "new=$bin")
echo
echo "## CPU time per picture (median of 10 interleaved repetitions)"
for program in "${programs[@]}"; do
  echo "# ${program%%=*}"
  KELVANE_BENCH_SLIDES=$work "${program#*=}/reduction_bench" --benchmark_repetitions=10 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true 2>/dev/null |
    grep -E '_median'
done

echo
echo "## Peak memory of one rendition (whole process)"
while read -r file width height what; do
  for program in "${programs[@]:0:2}"; do
    rss=$( { /usr/bin/time -f %M "${program#*=}/reduce-once" "$work/$file" "$work/out.jpg" "$width" "$height"; } 2>&1)
    echo "$what, ${program%%=*}: $rss KB, $(stat -c %s "$work/out.jpg") bytes"
  done
done <<'LIST'
live10.jpg 1280 4320 talk slide's live version to the phones' 1280
live10.jpg 800 4320 talk slide's live version to the phones' 800
Slide10.jpg 960 960 talk slide file to the remote's 960 (exactly half)
Slide10.jpg 320 320 talk slide file to the remote's 320
live-c1920.jpg 1280 4320 photograph's live version to the phones' 1280
c2400.jpg 1920 1080 2400x1350 photograph to 1920x1080
c2560.jpg 1920 1080 2560x1440 photograph to 1920x1080 (exactly 6/8)
c4000.jpg 1920 1080 4000x3000 photograph to 1440x1080
LIST
