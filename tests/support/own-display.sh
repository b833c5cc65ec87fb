#!/usr/bin/env bash
# Runs a command on an X display of its own: a new Xvfb with one 1920x1080
# screen, whose number the server picks itself (-displayfd), so tests that
# show real windows, type keys into them and read the screen can run side
# by side without seeing each other's windows. The server ends with the
# command.
set -euo pipefail
folder=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$folder/display" 2>"$folder/log" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$folder"' EXIT
for _ in $(seq 200); do
  [[ -s $folder/display ]] && break
  kill -0 "$server" 2>/dev/null || { cat "$folder/log" >&2; exit 1; }
  sleep 0.05
done
[[ -s $folder/display ]] || { echo "own-display: Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(tr -d '[:space:]' <"$folder/display") "$@"
