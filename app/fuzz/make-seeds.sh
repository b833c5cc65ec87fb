#!/usr/bin/env bash
# Makes the seed corpus of the slide fuzz harness: small valid JPEG files of
# the kinds a slide series may hold, and broken ones. Each stays under 2 KB.
# Needs libjpeg-turbo-progs and netpbm (scripts/deps installs both).
set -euo pipefail
out=${1:-$(dirname "$0")/corpus}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A colour ramp and a grey ramp with some detail, so the coded data is not trivial.
pgmramp -diag 16 12 > "$tmp/grey.pgm"
ppmrainbow -width 17 -height 13 red green blue > "$tmp/colour.ppm"
cjpeg -quality 75 "$tmp/colour.ppm" > "$out/colour-420.jpg"
cjpeg -quality 90 -sample 1x1 "$tmp/colour.ppm" > "$out/colour-444.jpg"
cjpeg -quality 50 -sample 2x1 -restart 1 "$tmp/colour.ppm" > "$out/colour-422-restart.jpg"
cjpeg -progressive "$tmp/colour.ppm" > "$out/colour-progressive.jpg"
cjpeg -arithmetic "$tmp/colour.ppm" > "$out/colour-arithmetic.jpg"
cjpeg -optimize -dct float "$tmp/colour.ppm" > "$out/colour-optimized.jpg"
cjpeg -grayscale -quality 60 "$tmp/grey.pgm" > "$out/grey.jpg"
cjpeg -progressive "$tmp/grey.pgm" > "$out/grey-progressive.jpg"
ppmmake white 1 1 | cjpeg > "$out/one-pixel.jpg"
# Broken files: cut short, header only, a damaged scan, no picture at all.
f=$out/colour-420.jpg
head -c $(( $(stat -c %s "$f") / 2 )) "$f" > "$out/broken-half.jpg"
head -c $(( $(stat -c %s "$out/colour-progressive.jpg") * 2 / 3 )) "$out/colour-progressive.jpg" > "$out/broken-progressive-cut.jpg"
head -c 200 "$f" > "$out/broken-header-only.jpg"
# A scan with bytes overwritten a little after its start.
cp "$f" "$out/broken-scan.jpg"
sos=$(LC_ALL=C grep -obUaP '\xff\xda' "$f" | head -1 | cut -d: -f1)
printf '\x5a\xa5\x00\xff\x13\x37\xc0\xde' | dd of="$out/broken-scan.jpg" bs=1 seek=$((sos + 40)) conv=notrunc status=none
printf '\xff\xd8\xff\xd9' > "$out/broken-no-frame.jpg"
printf 'not a picture at all' > "$out/broken-text.jpg"
