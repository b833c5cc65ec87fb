#!/usr/bin/env bash
# Slide show benchmark. Makes a 300-page PDF of colour pages (make-show-deck),
# then for each screen size, on an Xvfb display of one screen of that size:
#   1. in the presenter's process (show-steps): key -> new page on the X
#      server's pixels, for paced steps, rapid steps and jumps to random
#      pages; the process's memory before the show and after 50 steps;
#   2. from outside, the same way for both programs (screen-steps: keys
#      through XTEST, the screen's middle pixel read back over X): the
#      kelvane program (a copy in a folder of its own, started with the PDF,
#      the show started with F5) and pdfpc on the same PDF, each once it has
#      gone idle (its slides prepared), with its resident memory before the
#      first step and after the steps.
# Needs Xvfb, xdotool, libxcb-xtest0-dev and, for the comparison only, pdfpc
# (Debian's package pdf-presenter-console; there is no package named pdfpc);
# what is missing is installed with apt-get. Nothing of Kelvane uses pdfpc.
# Usage: bench/show/run.sh [build-folder]   (default: build-bench)
# Settings through the environment: SIZES ("1920x1080 3840x2160"), PAGES (300),
# STEPS (100), JUMPS (50), OUTSIDE_STEPS (50), OUTSIDE_JUMPS (20), PAUSE (400 ms).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
SIZES=${SIZES:-"1920x1080 3840x2160"}
PAGES=${PAGES:-300}
STEPS=${STEPS:-100}
JUMPS=${JUMPS:-50}
OUTSIDE_STEPS=${OUTSIDE_STEPS:-50}
OUTSIDE_JUMPS=${OUTSIDE_JUMPS:-20}
PAUSE=${PAUSE:-400}

missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v xdpyinfo >/dev/null || missing+=(x11-utils)
command -v pdfpc >/dev/null || missing+=(pdf-presenter-console)
[ -e /usr/include/xcb/xtest.h ] || missing+=(libxcb-xtest0-dev)
if [ ${#missing[@]} -gt 0 ]; then
  echo "## installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BENCH=ON >/dev/null
cmake --build "$build" --target kelvane make-show-deck show-steps screen-steps -j2 >/dev/null
bin=$build/bench/show

work=$(mktemp -d /tmp/kelvane-show-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/make-show-deck" "$work/deck.pdf" "$PAGES" 2>/dev/null
deck=$work/deck.pdf
summary=$work/summary
: >"$summary"
echo "## Deck: $PAGES pages of 960 x 540 points, $(stat -c %s "$deck") bytes"
echo "## Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "## pdfpc: $(dpkg-query -W -f '${Version}' pdf-presenter-console), poppler $(dpkg-query -W -f '${Version}' libpoppler126 2>/dev/null || echo '?')"

# Starts Xvfb with one screen of size $1 on a free display; sets DISPLAY.
start_xvfb() {
  local n
  for n in $(seq 90 140); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || break
  done
  Xvfb ":$n" -screen 0 "${1}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  pids+=("$xvfb_pid")
  export DISPLAY=":$n"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "Xvfb did not start"; cat "$work/xvfb.log"; return 1
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# CPU ticks a process has used.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Waits until process $1 has used less than 3 ticks (30 ms) of CPU in each
# of two seconds running: its slides are prepared and it waits for keys.
wait_idle() {
  local before after calm=0
  before=$(ticks "$1")
  for _ in $(seq 900); do
    sleep 1
    after=$(ticks "$1")
    if [ $((after - before)) -lt 3 ]; then calm=$((calm + 1)); else calm=0; fi
    [ $calm -ge 2 ] && return 0
    before=$after
  done
  echo "process $1 did not go idle within 15 minutes"
}

rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
hwm() { awk '/^VmHWM/ {print $2}' "/proc/$1/status"; }

# From outside: steps, memory, then jumps (when $3 is given: a prefix key or "-").
outside() {
  local name=$1 pid=$2 jumpkey=${3:-}
  local before during
  wait_idle "$pid"
  xdotool mousemove "$((${size%x*} - 1))" "$((${size#*x} - 1))"
  before=$(rss "$pid")
  "$bin/screen-steps" steps "$OUTSIDE_STEPS" "$PAUSE" | sed "s/^result step/result $name-step/" | tee -a "$summary.$size" || true
  during=$(rss "$pid")
  echo "memory $name idle-at-slide-1 VmRSS $before kB, after $OUTSIDE_STEPS steps VmRSS $during kB, VmHWM $(hwm "$pid") kB" |
    tee -a "$summary.$size"
  if [ -n "$jumpkey" ]; then
    if [ "$jumpkey" = - ]; then
      "$bin/screen-steps" jumps "$OUTSIDE_JUMPS" "$PAUSE" "$PAGES"
    else
      "$bin/screen-steps" jumps "$OUTSIDE_JUMPS" "$PAUSE" "$PAGES" "$jumpkey"
    fi | sed "s/^result jump/result $name-jump/" | tee -a "$summary.$size" || true
  fi
}

for size in $SIZES; do
  start_xvfb "$size"
  echo
  echo "## $size: in the presenter's process (show-steps $STEPS steps, $JUMPS jumps, $PAUSE ms pause)"
  "$bin/show-steps" "$deck" "$STEPS" "$JUMPS" "$PAUSE" 2>"$work/inprocess.err" | tee "$work/inprocess.out" || true
  grep -v -e '^QStandardPaths' -e '^http://' "$work/inprocess.err" || true
  grep -E '^(result|memory)' "$work/inprocess.out" | sed 's/^\(result\|memory\) /\1 inprocess-/' >>"$summary.$size"

  echo
  echo "## $size: from outside, the kelvane program (keys through XTEST, pixels over X)"
  program=$work/kelvane-$size
  mkdir -p "$program"
  cp "$build/kelvane" "$program/"
  printf '[Settings]\nPort=0\n' >"$program/kelvane.ini"
  "$program/kelvane" --port 0 "$deck" >"$program/out.log" 2>&1 &
  kelvane_pid=$!
  pids+=("$kelvane_pid")
  for _ in $(seq 1200); do compgen -G "$program/kelvane-cache/*/complete" >/dev/null && break; sleep 0.5; done
  wait_idle "$kelvane_pid"
  echo "memory kelvane before-show VmRSS $(rss "$kelvane_pid") kB, VmHWM $(hwm "$kelvane_pid") kB (deck rendered)" |
    tee -a "$summary.$size"
  # F5 in the main window: the show from slide 1 (again if the key went
  # nowhere: without a window manager the focus is ours to give).
  shown=no
  for _ in 1 2 3; do
    main_window=$(xdotool search --name '^Kelvane from' 2>/dev/null | head -1)
    [ -z "$main_window" ] || timeout 5 xdotool windowraise "$main_window" windowfocus --sync "$main_window" >/dev/null 2>&1 || true
    sleep 0.2
    "$bin/screen-steps" key F5
    if "$bin/screen-steps" wait 1 10000; then shown=yes; break; fi
    echo "(F5 showed no slide 1; focus on: $(xdotool getwindowfocus getwindowname 2>/dev/null || echo none))"
  done
  if [ $shown = yes ]; then
    outside kelvane "$kelvane_pid" -
  else
    echo "Kelvane's show did not come up (page in the middle: $("$bin/screen-steps" page)):"; cat "$program/out.log"
  fi
  stop "$kelvane_pid"

  echo
  echo "## $size: from outside, pdfpc -S -s -w none (one screen, its presentation window full screen)"
  pdfpc -S -s -w none "$deck" >"$work/pdfpc.log" 2>&1 &
  pdfpc_pid=$!
  pids+=("$pdfpc_pid")
  if "$bin/screen-steps" wait 1 60000; then
    xdotool search --name 'pdfpc - presentation' windowfocus 2>/dev/null || true
    outside pdfpc "$pdfpc_pid"
  else
    echo "pdfpc did not show page 1 within 60 s (page in the middle: $("$bin/screen-steps" page)); its output:"
    cat "$work/pdfpc.log"
  fi
  stop "$pdfpc_pid"
  stop "$xvfb_pid"
done

echo
echo "## Summary (ms: p50 / p95 / max from the key to the new page on the screen's pixels)"
for size in $SIZES; do
  [ -e "$summary.$size" ] || continue
  echo "### $size"
  sed -E 's/^result ([^ ]+) n ([0-9]+) p50 ([0-9.]+) ms p95 ([0-9.]+) ms max ([0-9.]+) ms/\1: n \2, p50 \3, p95 \4, max \5/' "$summary.$size"
done
echo "Targets: forward step p95 < 50 ms, jump p95 < 250 ms; the show at most 3 screen-size pictures"
echo "(3 x W x H x 4 bytes) above the presenter without it."
