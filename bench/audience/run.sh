#!/usr/bin/env bash
# Audience page benchmarks:
#   handout    HandoutPdf over 100 talk slides' live versions, in one process
#              (handout_bench, Google Benchmark, median of 5), the PDF's size
#              against the JPEG bytes, qpdf --check, and the image streams in
#              the PDF compared with the pictures byte for byte;
#   history    the live hub's memory over 500 versions with the default
#              budget: talk slides, 1 MB photographs beyond the budget, and a
#              spill folder that is missing for a while (history-memory.mjs);
#   presenter  the presenter program's memory stepped through 500 slides,
#              talk slides and photographs (presenter-memory.mjs);
#   page       the audience page's memory in chromium over 500 versions:
#              followed, stepped back through, a key held (page-memory.mjs);
#   phone      bytes a phone downloads per slide change with the renditions
#              and before them, and screenshots of what it shows
#              (phone-bytes.mjs; pictures in BUILD/audience/phone).
# Usage: bench/audience/run.sh [build-folder] [benchmarks...]
#   (default build-audbench; all of them in the order above)
# The presenter runs on an X display: without DISPLAY, xvfb-run gives one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-audbench}
shift || true
benches=("$@")
[ $# -gt 0 ] || benches=(handout history presenter page phone)

if [ ! -f "$build/CMakeCache.txt" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BENCH=ON -DKELVANE_TESTS=OFF \
    "${launcher[@]}" >/dev/null
fi
cmake --build "$build" --target kelvane make-talk-slides audience-server handout_bench -j2 >/dev/null
bin=$build/bench/audience
out=$build/audience
mkdir -p "$out"
export KELVANE_PROGRAM=$build/kelvane MAKE_TALK_SLIDES=$bin/make-talk-slides AUDIENCE_SERVER=$bin/audience-server
export AUDIENCE_OUT=$out

on_display() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1920x1080x24" "$@"; fi
}

handout() {
  echo "## Handout of 100 slides (median of 5 repetitions)"
  rm -rf "$out/handout"
  "$bin/handout_bench" --write="$out/handout" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '^(Benchmark|-|.*_median)'
  for width in 1920 1280; do
    pdf=$out/handout/handout-$width.pdf
    echo "qpdf --check handout-$width.pdf: $(qpdf --check "$pdf" 2>&1 | grep -c 'No syntax or stream encoding errors') " \
      "(1: no errors), $(qpdf --show-npages "$pdf") pages"
    rm -rf "$out/handout/streams-$width" && mkdir "$out/handout/streams-$width"
    pdfimages -j "$pdf" "$out/handout/streams-$width/p"
    same=0
    for i in $(seq 0 99); do
      n=$(printf %03d "$i")
      cmp -s "$out/handout/streams-$width/p-$n.jpg" "$out/handout/$width/$n.jpg" && same=$((same + 1))
    done
    echo "image streams in handout-$width.pdf identical to the pictures given: $same of 100"
  done
}

history() {
  echo "## A 500-version history at the live hub"
  node "$here/history-memory.mjs"
}

presenter() {
  echo "## The presenter program over 500 slides"
  on_display node "$here/presenter-memory.mjs" talk
  echo
  on_display node "$here/presenter-memory.mjs" photo
}

page() {
  echo "## The audience page's memory in chromium"
  node "$here/page-memory.mjs"
}

phone() {
  echo "## Bytes per phone per slide change"
  on_display node "$here/phone-bytes.mjs"
}

for bench in "${benches[@]}"; do
  echo
  "$bench"
done 2> >(grep -v -e '^QStandardPaths' >&2)
