#!/usr/bin/env bash
# Slide publishing benchmark: builds the benchmark programs, makes the
# slides, then measures
#   1. in one process: ScaleJpegFile against libjpeg's floor (publish_bench);
#   2. as whole processes: scale-once against djpeg|pamscale|cjpeg and
#      ImageMagick's convert -sample, time with hyperfine (median) and peak
#      memory with /usr/bin/time -f %M (median of 5 runs).
# Usage: bench/publish/run.sh [build-folder]   (default: build-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BENCH=ON -DKELVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target publish_bench scale-once make-bench-slides >/dev/null
bin=$build/bench/publish

work=$(mktemp -d /tmp/kelvane-publish-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bin/make-bench-slides" "$work"
for n in c1024 c1920 c4000; do cjpeg -quality 90 "$work/$n.ppm" > "$work/$n.jpg"; done
cjpeg -grayscale -quality 90 "$work/c1920.ppm" > "$work/g1920.jpg"
rm -f "$work"/*.ppm
echo "## Slides"
for n in c1024 c1920 g1920 c4000; do
  printf '%s: %s, %s bytes\n' "$n" "$(identify -format '%wx%h %[colorspace]' "$work/$n.jpg")" "$(stat -c %s "$work/$n.jpg")"
done

echo
echo "## In one process (Google Benchmark, median of 10 randomly interleaved repetitions; compare the CPU column)"
KELVANE_BENCH_SLIDES=$work "$bin/publish_bench" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '^(Benchmark|-|.*_median)'

peak_kb() {  # median peak resident set (KB) of 5 runs of a shell command
  for _ in 1 2 3 4 5; do /usr/bin/time -f %M bash -c "$1" 2>&1 >/dev/null | tail -1; done | sort -n | sed -n 3p
}
echo
echo "## Whole processes (hyperfine median ms; peak RSS KB, median of 5)"
echo "| slide | target | scale-once ms | pipeline ms | convert ms | scale-once KB | pipeline KB (largest stage) | convert KB |"
echo "|---|---|---|---|---|---|---|---|"
for n in c1024 c1920 g1920 c4000; do
  for size in 393x289 1280x720; do
    w=${size%x*}; h=${size#*x}; src=$work/$n.jpg
    ours="$bin/scale-once $src $work/ours.jpg $w $h"
    pipe="djpeg -dct int -ppm $src | pamscale -nomix -xsize $w -ysize $h | cjpeg -quality 90 -baseline -dct int > $work/pipe.jpg"
    magick="convert $src -sample ${w}x${h}! -quality 90 $work/magick.jpg"
    hyperfine -N --warmup 2 --runs 15 --export-json "$work/h.json" "$ours" >/dev/null 2>&1
    t1=$(python3 -c "import json;print('%.1f'%(json.load(open('$work/h.json'))['results'][0]['median']*1000))")
    hyperfine --warmup 2 --runs 15 --export-json "$work/h.json" "$pipe" "$magick" >/dev/null 2>&1
    read -r t2 t3 < <(python3 -c "import json;r=json.load(open('$work/h.json'))['results'];print(' '.join('%.1f'%(x['median']*1000) for x in r))")
    echo "| $n | $size | $t1 | $t2 | $t3 | $(peak_kb "$ours") | $(peak_kb "$pipe") | $(peak_kb "$magick") |"
  done
done
echo
hyperfine -N -i --warmup 2 --runs 30 --export-json "$work/h.json" "$bin/scale-once" >/dev/null 2>&1
echo "Start-up alone (scale-once without arguments: loads its libraries and exits):" \
  "$(python3 -c "import json;print('%.1f'%(json.load(open('$work/h.json'))['results'][0]['median']*1000))") ms," \
  "$(peak_kb "$bin/scale-once; true") KB"
echo "Libraries scale-once loads: $(ldd "$bin/scale-once" | awk '{print $1}' | grep -v vdso | xargs)"
echo "(scale-once is timed without a shell (hyperfine -N); the pipeline and convert through"
echo " hyperfine's shell, whose start-up (about 1 ms) hyperfine subtracts.)"
