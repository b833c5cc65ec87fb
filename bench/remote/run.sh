#!/usr/bin/env bash
# Phone remote benchmark: a tap on the remote (its POST of "next", with the
# key read off the join window's remote code) to the new slide's picture
# fully received by every live viewer, for each viewer count, on loopback,
# against the real program (Release) on an X display (Xvfb when none is set).
# The slides are the five demo slides, numbered so that each is its own
# picture: TAPS + 1 of them (TAPS defaults to 60).
# Usage: bench/remote/run.sh [build-folder] [viewer counts...]   (default: build-bench; 1 100)
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
shift || true
counts=("$@")
[ $# -gt 0 ] || counts=(1 100)
taps=${TAPS:-60}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target kelvane -j2 >/dev/null

work=$(mktemp -d /tmp/kelvane-remote-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
for i in $(seq 1 $((taps + 1))); do
  convert "$root/examples/Slide$(((i - 1) % 5 + 1)).jpg" -font "$font" -pointsize 48 -fill white -undercolor black \
    -annotate +24+64 " $i " -quality 90 "$work/Slide$i.jpg"
done

echo "## Tap on the remote to the new slide at every live viewer ($taps taps, paced, loopback)"
echo
echo "| live viewers | taps | tap to picture at every viewer, p50 / p95 (ms) | max (ms) | POST reply p50 / p95 | phone's stream tells the slide p50 / p95 | notice at every viewer p50 / p95 | picture | taps lost | versions per tap | phone's state events per tap |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for viewers in "${counts[@]}"; do
  node "$root/bench/remote/tap-latency.mjs" --program "$build/kelvane" --slides "$work" --viewers "$viewers" \
    --taps "$taps"
done
