#!/usr/bin/env bash
# Pointer benchmark: a mouse move over the presenter console's current slide
# in pointer mode (L), timed until the dot is at that place of the
# projector's slide on the X server's pixels (screen-steps pointer: the
# mouse moved through XTEST, the projector's pixel read back with GetImage).
# One Xvfb screen of 3840x1080 split into two RandR monitors: the laptop with
# the console on the left, the projector on the right.
# Needs Xvfb, xdotool, xrandr (x11-xserver-utils), libxcb-xtest0-dev.
# Usage: bench/show/pointer.sh [build-folder]   (default: build-bench)
# Settings through the environment: MOVES (200), PAUSE (100 ms), PAGES (5).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
MOVES=${MOVES:-200}
PAUSE=${PAUSE:-100}
PAGES=${PAGES:-5}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BENCH=ON >/dev/null
cmake --build "$build" --target kelvane make-show-deck screen-steps -j2 >/dev/null
bin=$build/bench/show

work=$(mktemp -d /tmp/kelvane-pointer-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/make-show-deck" "$work/deck.pdf" "$PAGES" 2>/dev/null
echo "## Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

for n in $(seq 90 140); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || break
done
Xvfb ":$n" -screen 0 3840x1080x24 -noreset -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$n"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xrandr --setmonitor laptop 1920/508x1080/286+0+0 screen >/dev/null
xrandr --setmonitor projector 1920/508x1080/286+1920+0 none >/dev/null

program=$work/program
mkdir -p "$program"
cp "$build/kelvane" "$program/"
printf '[Settings]\nPort=0\nLeft=100\nTop=100\n' >"$program/kelvane.ini"
"$program/kelvane" --port 0 "$work/deck.pdf" >"$program/out.log" 2>&1 &
kelvane_pid=$!
pids+=("$kelvane_pid")
for _ in $(seq 600); do compgen -G "$program/kelvane-cache/*/complete" >/dev/null && break; sleep 0.5; done
sleep 2
shown=no
for _ in 1 2 3; do
  main_window=$(xdotool search --name '^Kelvane from' 2>/dev/null | head -1)
  [ -z "$main_window" ] || timeout 5 xdotool windowraise "$main_window" windowfocus --sync "$main_window" >/dev/null 2>&1 || true
  sleep 0.2
  "$bin/screen-steps" key F5
  if "$bin/screen-steps" wait 1 10000; then shown=yes; break; fi
done
if [ $shown != yes ]; then
  echo "the show did not come up"; cat "$program/out.log"; exit 1
fi
# L, then one move untimed until the dot shows: the console is up and in
# pointer mode (L again if the key came before the console had the focus).
sleep 2
pointing=no
for _ in 1 2 3; do
  "$bin/screen-steps" key l
  sleep 0.5
  if "$bin/screen-steps" pointer 1 0 >/dev/null 2>&1; then pointing=yes; break; fi
done
[ $pointing = yes ] || { echo "no dot on the projector after L and a move"; exit 1; }
echo "## $MOVES moves, $PAUSE ms apart (ms from the mouse move to the dot on the projector's pixels)"
"$bin/screen-steps" pointer "$MOVES" "$PAUSE"
echo "Target: p95 < 20 ms"
