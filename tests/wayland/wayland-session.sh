#!/usr/bin/env bash
# A headless Wayland desktop with the screen-sharing portal, for tests:
# sway (headless output, software rendering), PipeWire and WirePlumber,
# xdg-desktop-portal with its wlroots back end, all on a private D-Bus
# session bus with private XDG folders under DIR.
#
#   wayland-session.sh start DIR [WIDTHxHEIGHT]
#       Starts the session (default 1920x1080) and returns once the portal
#       answers. Writes DIR/env (the session's environment, NAME=VALUE lines),
#       DIR/pids (NAME PID lines, in start order) and logs in DIR/log/.
#       On failure it says what failed, stops what it started and exits 1.
#   wayland-session.sh stop DIR
#       Stops every process of the session by its PID, and the helpers the
#       private bus started for it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
nobody=65534

usage() { echo "usage: $0 start|stop DIR [WIDTHxHEIGHT]" >&2; exit 2; }
[ $# -ge 2 ] || usage
cmd=$1 dir=$(realpath -m "$2") size=${3:-1920x1080}

stop() {
  # The bus's own helpers (document portal, permission store) were started
  # by the bus, so they are not in the PID list: ask the bus for its peers.
  # The caller may be a peer itself (a test using the portal in its own
  # process) and is left alone.
  local peers=
  if [ -f "$dir/env" ]; then
    peers=$(env $(cat "$dir/env") busctl --user list --no-legend 2>/dev/null |
            awk -v caller="$PPID" '$2 ~ /^[0-9]+$/ && $2 != caller && $3 != "busctl" {print $2}' | sort -u)
  fi
  local pids=()
  [ -f "$dir/pids" ] && mapfile -t pids < <(awk '{print $2}' "$dir/pids" | tac)
  for p in "${pids[@]}" $peers; do kill "$p" 2>/dev/null; done
  for _ in $(seq 50); do
    local alive=0
    for p in "${pids[@]}" $peers; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && return 0
    sleep 0.1
  done
  for p in "${pids[@]}" $peers; do kill -KILL "$p" 2>/dev/null; done
  return 0
}

if [ "$cmd" = stop ]; then stop; exit 0; fi
[ "$cmd" = start ] || usage

fail() { echo "wayland session: $*; logs in $dir/log" >&2; stop; exit 1; }
# Runs NAME COMMAND... in the background with its output in the log folder.
launch() { local name=$1; shift; "$@" >"$dir/log/$name.log" 2>&1 & echo "$name $!" >>"$dir/pids"; }
wait_for() {
  for _ in $(seq 150); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "timed out waiting for: $1"
}

mkdir -p "$dir"
rm -f "$dir/pids" "$dir/env"
mkdir -p -m 700 "$dir/run" "$dir/config/xdg-desktop-portal-wlr" "$dir/portals" "$dir/log" "$dir/home"
mkdir -p -m 700 "$dir/compositor"
chmod 711 "$dir"
export XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/home/data \
  XDG_STATE_HOME=$dir/home/state XDG_CACHE_HOME=$dir/home/cache HOME=$dir/home \
  XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland NO_AT_BRIDGE=1 \
  DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/run/bus XDG_DESKTOP_PORTAL_DIR=$dir/portals
unset DISPLAY WAYLAND_DISPLAY

# Windows float at their own size, so the background shows around them.
printf 'output HEADLESS-1 resolution %s bg #000000 solid_color\nxwayland disable\nfor_window [title=".*"] floating enable\n' "$size" >"$dir/sway.config"
printf '[screencast]\noutput_name=HEADLESS-1\nchooser_type=none\n' >"$dir/config/xdg-desktop-portal-wlr/config"
cp /usr/share/xdg-desktop-portal/portals/wlr.portal "$dir/portals/"
cc -shared -fPIC -O2 -o "$dir/dmabuf-offer-shim.so" "$here/dmabuf-offer-shim.c" -ldl ||
  fail "cannot build the portal's shim"

# sway refuses to run as root: it runs as nobody, in a runtime folder of its own.
sway_cmd=(sway -c "$dir/sway.config")
if [ "$(id -u)" = 0 ]; then
  chown $nobody:$nobody "$dir/compositor"
  sway_cmd=(setpriv --reuid=$nobody --regid=$nobody --clear-groups "${sway_cmd[@]}")
fi
launch sway env XDG_RUNTIME_DIR="$dir/compositor" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
  WLR_RENDERER=pixman "${sway_cmd[@]}"
wait_for "test -S '$dir/compositor/wayland-1'"
export WAYLAND_DISPLAY=$dir/compositor/wayland-1  # an absolute path: other users' runtime folder
wait_for "ls '$dir'/compositor/sway-ipc.*.sock"
export SWAYSOCK=$(ls "$dir"/compositor/sway-ipc.*.sock | head -n 1)

launch dbus dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
wait_for "test -S '$dir/run/bus'"
launch pipewire pipewire
wait_for "pw-cli info 0"
# Without a session manager streams are never linked, and no frame flows.
launch wireplumber wireplumber
wait_for "pw-cli ls Client | grep -qi wireplumber"
launch portal-wlr env LD_PRELOAD="$dir/dmabuf-offer-shim.so" /usr/libexec/xdg-desktop-portal-wlr -l INFO
wait_for "busctl --user status org.freedesktop.impl.portal.desktop.wlr"
launch portal /usr/libexec/xdg-desktop-portal
wait_for "busctl --user introspect org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop | grep -q ScreenCast"

for v in XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME HOME XDG_CURRENT_DESKTOP \
         XDG_SESSION_TYPE DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY SWAYSOCK; do
  echo "$v=${!v}"
done >"$dir/env"
