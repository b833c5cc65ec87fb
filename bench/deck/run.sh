#!/usr/bin/env bash
# Deck benchmark: makes a 30-page 16:9 PDF with text and photographs, then
#   1. in the presenter's window (offscreen): time from the choice to the
#      first slide on show and to the whole deck, with an empty cache;
#   2. as whole processes, with hyperfine (median): the whole deck rendered
#      by deck-once (the presenter's worker code) against pdftoppm at the
#      same size (1920 x 1080, -r 144) and JPEG quality, and page 1 alone.
# Needs poppler-utils and hyperfine.
# Usage: bench/deck/run.sh [build-folder]   (default: build-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BENCH=ON -DKELVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target make-bench-deck deck-once deck-first-slide >/dev/null
bin=$build/bench/deck

work=$(mktemp -d /tmp/kelvane-deck-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bin/make-bench-deck" "$work/deck.pdf"
echo "## Deck: $(pdfinfo "$work/deck.pdf" | grep -E '^(Pages|Page size)' | tr -s ' ' | paste -sd ';'), $(stat -c %s "$work/deck.pdf") bytes"
echo "## Cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "## Presenter window (median of 7 runs, empty cache each)"
"$bin/deck-first-slide" "$work/deck.pdf" 7 2>&1 >/dev/null | grep -E 'first-slide|error'

ours="$bin/deck-once $work/deck.pdf $work/ours"
anchor="pdftoppm -jpeg -jpegopt quality=90 -r 144 $work/deck.pdf $work/pdftoppm/p"
prepare="rm -rf $work/ours $work/pdftoppm; mkdir -p $work/pdftoppm"
echo
echo "## Whole deck, whole processes (hyperfine: 6 alternating batches of 3 runs each, so that"
echo "## the other work on the machine weighs on both alike; median over all 18 runs)"
for batch in 1 2 3 4 5 6; do
  hyperfine --warmup 1 --runs 3 --prepare "$prepare" --export-json "$work/whole$batch.json" \
    -n deck-once "$ours" -n pdftoppm "$anchor" >/dev/null 2>&1
done
python3 - "$work"/whole*.json <<'PY'
import json, statistics, sys
times, user = {}, {}
for f in sys.argv[1:]:
    for x in json.load(open(f))['results']:
        times.setdefault(x['command'], []).extend(x['times'])
        user.setdefault(x['command'], []).extend(x['user'] for _ in x['times'])
for name, t in times.items():
    print(f"{name}: median {statistics.median(t)*1000:.0f} ms (min {min(t)*1000:.0f}, max {max(t)*1000:.0f}), mean user {statistics.mean(user[name])*1000:.0f} ms")
print(f"ratio deck-once / pdftoppm (medians): {statistics.median(times['deck-once']) / statistics.median(times['pdftoppm']):.2f}")
PY
eval "$prepare"; $ours; $anchor
echo "output: ours $(ls "$work/ours" | grep -c jpg) slides, $(identify -format '%wx%h' "$work/ours/Slide1.jpg"), $(du -sk "$work/ours" | cut -f1) KB;" \
     "pdftoppm $(ls "$work/pdftoppm" | wc -l) pages, $(identify -format '%wx%h' "$work/pdftoppm/p-01.jpg"), $(du -sk "$work/pdftoppm" | cut -f1) KB"

echo
echo "## Page 1 alone, pdftoppm (hyperfine, 10 runs)"
hyperfine --warmup 1 --runs 10 --export-json "$work/first.json" \
  "pdftoppm -jpeg -jpegopt quality=90 -r 144 -f 1 -l 1 $work/deck.pdf $work/first" >/dev/null 2>&1
python3 -c "import json;x=json.load(open('$work/first.json'))['results'][0];print('pdftoppm page 1: median %.0f ms' % (x['median']*1000))"
