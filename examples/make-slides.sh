#!/usr/bin/env bash
# Draws the demo slide series Slide1.jpg .. Slide5.jpg with ImageMagick.
# The JPEGs are committed; run this only to draw them again.
set -euo pipefail
cd "$(dirname "$0")"
titles=("Kelvane" "Step through slides" "Viewers follow in a browser" "Screen capture mode" "Thank you")
notes=("A demo series drawn by examples/make-slides.sh"
       "Right, Space or a left click: next slide. Left or a right click: previous."
       "Scan the code in the join window (key J),\nor open http://ADDRESS:PORT/live in a browser."
       "Options: tick Screen Capture Mode to publish the whole screen."
       "Open your own series with the picture button.")
colours=("#1d3557" "#2a9d8f" "#e76f51" "#6a4c93" "#264653")
for i in "${!titles[@]}"; do
  n=$((i + 1))
  convert -size 1024x768 "gradient:${colours[$i]}-white" \
    -font DejaVu-Sans-Bold -pointsize 64 -fill white -gravity north -annotate +0+120 "${titles[$i]}" \
    -font DejaVu-Sans -pointsize 28 -fill '#202020' -gravity center -annotate +0+120 "${notes[$i]}" \
    -pointsize 24 -gravity southeast -annotate +30+20 "$n / ${#titles[@]}" \
    -quality 85 "Slide$n.jpg"
done
