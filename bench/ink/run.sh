#!/usr/bin/env bash
# Pointer and ink benchmark, against the real program (Release) on an X
# display (Xvfb when none is set), on loopback; marks are sent as the phone
# remote sends them (POST /remote/command):
#   1. a pointer move to the dot's event read by every viewer, for each
#      viewer count, beside Node's event stream and WebSocket servers
#      (bench/live/node-push-server.mjs) pushing the same event;
#   2. a pen drawing continuously (60 points a second for 10 s): the bytes
#      each viewer's stream receives per second and the program's CPU per
#      viewer per update.
# Usage: bench/ink/run.sh [build-folder] [viewer counts...]   (default: build-bench; 10 500)
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
shift || true
counts=("$@")
[ $# -gt 0 ] || counts=(10 500)
moves=${MOVES:-100}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target kelvane -j2 >/dev/null
[ -d "$root/bench/live/node_modules/ws" ] || (cd "$root/bench/live" && npm ci >/dev/null)
ulimit -n "$(ulimit -Hn)"
bench=$root/bench/ink/pointer-ink.mjs

echo "## Pointer move to the dot's event at every viewer ($moves moves, 100 ms apart)"
for viewers in "${counts[@]}"; do
  node "$bench" --program "$build/kelvane" --slides "$root/examples" --viewers "$viewers" --moves "$moves"
  node "$bench" --server sse --viewers "$viewers" --moves "$moves"
  node "$bench" --server ws --viewers "$viewers" --moves "$moves"
done

echo
echo "## Drawing continuously (pen, 60 points a second, 10 s)"
for viewers in "${counts[@]}"; do
  node "$bench" --program "$build/kelvane" --slides "$root/examples" --viewers "$viewers" --draw 10
done
