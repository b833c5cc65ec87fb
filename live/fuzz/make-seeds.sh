#!/usr/bin/env bash
# Makes the seed corpus of the rendition fuzz harness: small JPEG files in
# every colour layout a slide may have (YCbCr at three samplings, RGB, grey,
# YCCK, CMYK with and without Adobe's marker, progressive and arithmetic
# coding, restart markers) and broken ones. Two bytes after each picture
# choose the box (libjpeg ignores what follows the end of a picture).
# Needs libjpeg-turbo-progs, netpbm and ImageMagick.
set -euo pipefail
out=${1:-$(dirname "$0")/corpus}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ppmrainbow -width 48 -height 32 red green blue > "$tmp/colour.ppm"
pgmramp -diag 40 24 > "$tmp/grey.pgm"
ppmrainbow -width 2 -height 64 red blue > "$tmp/strip.ppm"

# The box: width - 1 in the last byte, height - 1 in the one before.
box() { printf "\\x$(printf %02x $(($2 - 1)))\\x$(printf %02x $(($1 - 1)))" >> "$3"; }
# The Adobe marker's colour transform byte (0: none, 1: YCbCr, 2: YCCK).
transform() {
  local at
  at=$(LC_ALL=C grep -obUaP '\xff\xee\x00\x0eAdobe' "$1" | head -1 | cut -d: -f1)
  printf "\\x$2" | dd of="$1" bs=1 seek=$((at + 15)) conv=notrunc status=none
}

cjpeg -quality 50 "$tmp/colour.ppm" > "$out/colour-420.jpg"; box 16 16 "$out/colour-420.jpg"
cjpeg -quality 60 -sample 1x1 -restart 1 "$tmp/colour.ppm" > "$out/colour-444-restart.jpg"; box 200 200 "$out/colour-444-restart.jpg"
cjpeg -quality 50 -sample 2x1 "$tmp/colour.ppm" > "$out/colour-422.jpg"; box 47 10 "$out/colour-422.jpg"
cjpeg -quality 50 -progressive "$tmp/colour.ppm" > "$out/colour-progressive.jpg"; box 5 5 "$out/colour-progressive.jpg"
cjpeg -quality 50 -arithmetic "$tmp/colour.ppm" > "$out/colour-arithmetic.jpg"; box 24 256 "$out/colour-arithmetic.jpg"
cjpeg -quality 50 -rgb "$tmp/colour.ppm" > "$out/rgb.jpg"; box 6 4 "$out/rgb.jpg"
cjpeg -quality 50 -grayscale "$tmp/grey.pgm" > "$out/grey.jpg"; box 3 100 "$out/grey.jpg"
cjpeg -quality 50 -progressive "$tmp/grey.pgm" > "$out/grey-progressive.jpg"; box 20 12 "$out/grey-progressive.jpg"
convert "$tmp/colour.ppm" -colorspace CMYK -quality 50 "$out/ycck.jpg"; box 16 9 "$out/ycck.jpg"
convert "$tmp/colour.ppm" -colorspace CMYK -quality 50 -interlace JPEG "$out/ycck-progressive.jpg"; box 12 12 "$out/ycck-progressive.jpg"
# Plain CMYK: ImageMagick writes YCCK, so the marker is made to say CMYK
# (the data then reads as other colours, which is all a seed needs) ...
convert "$tmp/colour.ppm" -colorspace CMYK -quality 50 -sampling-factor 1x1 "$out/cmyk-adobe.jpg"
transform "$out/cmyk-adobe.jpg" 00; box 30 30 "$out/cmyk-adobe.jpg"
# ... and a file without the marker, which libjpeg reads as CMYK.
f=$tmp/cmyk.jpg
convert "$tmp/colour.ppm" -colorspace CMYK -quality 50 -sampling-factor 1x1 "$f"
at=$(LC_ALL=C grep -obUaP '\xff\xee\x00\x0eAdobe' "$f" | head -1 | cut -d: -f1)
{ head -c "$at" "$f"; tail -c +$((at + 17)) "$f"; } > "$out/cmyk-no-marker.jpg"; box 48 1 "$out/cmyk-no-marker.jpg"
ppmmake white 1 1 | cjpeg > "$out/one-pixel.jpg"; box 1 1 "$out/one-pixel.jpg"
cjpeg -quality 50 "$tmp/strip.ppm" > "$out/strip.jpg"; box 1 1 "$out/strip.jpg"
# Broken files: cut short in the scan, in a progressive scan, in the header.
f=$tmp/cut.jpg; cjpeg -quality 50 "$tmp/colour.ppm" > "$f"
head -c $(( $(stat -c %s "$f") / 2 )) "$f" > "$out/broken-half.jpg"
cjpeg -quality 50 -progressive "$tmp/colour.ppm" > "$f"
head -c $(( $(stat -c %s "$f") * 2 / 3 )) "$f" > "$out/broken-progressive-cut.jpg"
convert "$tmp/colour.ppm" -colorspace CMYK -quality 50 "$f"
head -c 300 "$f" > "$out/broken-ycck-header.jpg"
printf '\xff\xd8\xff\xd9\x10\x10' > "$out/broken-no-frame.jpg"
