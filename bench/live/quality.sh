#!/usr/bin/env bash
# How the live rendition's JPEG settings treat small slide text: a
# 1920x1080 slide with 12-16 px black and coloured text, encoded as libjpeg
# encodes it (baseline, the quality given) with colour at half (4:2:0) and
# full (4:4:4) resolution; file size against PSNR of the text area.
set -euo pipefail
work=$(mktemp -d /tmp/kelvane-quality.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
convert -size 1920x1080 xc:white -font Liberation-Sans -fill black -pointsize 16 \
  -annotate +60+80 "Small body text at 16 px: The quick brown fox jumps over the lazy dog 0123456789" \
  -pointsize 12 -annotate +60+130 "Footnote at 12 px: source code, tables, axis labels -- il1| O0o rn m" \
  -fill '#c00000' -pointsize 16 -annotate +60+180 "Red text at 16 px on white: colour subsampling smears this" \
  -fill '#0040c0' -pointsize 12 -annotate +60+230 "Blue 12 px link-like text https://example.org/path?query=1" \
  -fill black -pointsize 48 -annotate +60+340 "Heading at 48 px" \
  -draw "fill #3070c0 rectangle 60,420 900,900" -fill white -pointsize 14 -annotate +80+470 "White 14 px text on a blue box" \
  src.png
convert src.png -crop 1000x260+40+50 +repage text.png
echo "| colour | quality | bytes | PSNR of the text area (dB) |"
echo "|---|---|---|---|"
for sample in 2x2 1x1; do
  for q in 75 80 85 90 95; do
    convert src.png ppm:- | cjpeg -baseline -quality "$q" -sample "$sample" > out.jpg
    djpeg out.jpg | convert - -crop 1000x260+40+50 +repage out.png
    psnr=$(compare -metric PSNR text.png out.png null: 2>&1 || true)
    echo "| $([ $sample = 2x2 ] && echo 4:2:0 || echo 4:4:4) | $q | $(stat -c %s out.jpg) | $psnr |"
  done
done
