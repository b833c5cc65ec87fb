#!/usr/bin/env bash
# Text benchmark: makes a 100-page 16:9 PDF of text slides (Qt's PDF writer,
# Liberation fonts), then
#   1. in one process (Google Benchmark, text_bench): OCR per 1920x1080
#      slide for six typical slides (the recogniser made once, one thread),
#      and PdfText per page of the open deck and for open + first page;
#   2. as whole processes (hyperfine, median): text-page (PdfText) against
#      `pdftotext -f N -l N` on single pages, and on the whole deck;
#   3. a step's picture work (decode + 1280x720 rendition) every 100 ms,
#      timed with no OCR beside it, with the SCHED_IDLE text worker kept
#      busy, and with OCR on a thread of normal priority (step-beside-ocr).
# Needs poppler-utils and hyperfine.
# Usage: bench/text/run.sh [build-folder]   (default: build-textbench)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-textbench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BENCH=ON -DKELVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target text_bench text-page make-text-deck step-beside-ocr -j2 >/dev/null
bin=$build/bench/text

work=$(mktemp -d /tmp/kelvane-text-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bin/make-text-deck" "$work/deck.pdf" 100
echo "## Deck: $(pdfinfo "$work/deck.pdf" | grep -E '^(Pages|Page size)' | tr -s ' ' | paste -sd ';'), $(stat -c %s "$work/deck.pdf") bytes"
echo "## Cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "## Tesseract: $(tesseract --version 2>&1 | head -1); pdftotext: $(pdftotext -v 2>&1 | head -1)"

echo
echo "## In one process (Google Benchmark, 5 repetitions, median)"
"$bin/text_bench" "$work/deck.pdf" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=1 2>/dev/null | grep -E 'median|Benchmark|---'

echo
echo "## Whole processes (hyperfine, median of 20 runs after 3 warm-ups)"
for page in 1 2 3 50; do
  hyperfine -N --warmup 3 --runs 20 --export-json "$work/page$page.json" \
    -n "text-page $page" "$bin/text-page $work/deck.pdf $page" \
    -n "pdftotext -f $page -l $page" "pdftotext -f $page -l $page $work/deck.pdf -" >/dev/null 2>&1
done
# pdftotext -bbox-layout also writes every word's box, as PdfText makes them.
hyperfine -N --warmup 3 --runs 20 --export-json "$work/pagebox.json" \
  -n "pdftotext -bbox-layout -f 3 -l 3" "pdftotext -bbox-layout -f 3 -l 3 $work/deck.pdf -" >/dev/null 2>&1
hyperfine -N --warmup 2 --runs 10 --export-json "$work/all.json" \
  -n "text-page all (100 pages)" "$bin/text-page $work/deck.pdf all" \
  -n "pdftotext (100 pages)" "pdftotext $work/deck.pdf -" \
  -n "pdftotext -bbox-layout (100 pages)" "pdftotext -bbox-layout $work/deck.pdf -" >/dev/null 2>&1
python3 - "$work"/page*.json "$work/all.json" <<'PY'
import json, statistics, sys
print("| command | median ms | user ms | system ms |")
print("|---|---|---|---|")
for f in sys.argv[1:]:
    for r in json.load(open(f))["results"]:
        print(f"| {r['command']} | {statistics.median(r['times']) * 1000:.1f} | {r['user'] * 1000:.1f} | {r['system'] * 1000:.1f} |")
PY

echo
echo "## Same words? (page 3: PdfText's plain text against pdftotext's, whitespace ignored)"
if diff <("$bin/text-page" "$work/deck.pdf" 3 | tr -s ' \n' '\n\n') \
        <(pdftotext -f 3 -l 3 "$work/deck.pdf" - | tr -s ' \n\f' '\n\n\n') >/dev/null; then
  echo "same words in the same order"
else
  echo "they differ:"; diff <("$bin/text-page" "$work/deck.pdf" 3) <(pdftotext -f 3 -l 3 "$work/deck.pdf" -) | head -20 || true
fi

echo
echo "## A step's picture work beside OCR (3 rounds of 60 steps per mode, 100 ms apart)"
"$bin/step-beside-ocr" 60 2>/dev/null
