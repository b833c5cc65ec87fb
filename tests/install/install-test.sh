#!/usr/bin/env bash
# Installs the build into a prefix and runs the installed program as an
# unprivileged user on its own Xvfb display, as a presenter would start it
# from the application menu (the desktop entry's Exec line) on the demo
# series; then a copy of the same program in a folder of its own.
#   install-test.sh BUILD_DIR PREFIX PROBE
# PREFIX is the prefix PROBE (the program built from the same sources with
# PREFIX/bin as its installed bin folder) was compiled for.
set -euo pipefail
build=$1 prefix=$2 probe=$3
user=nobody
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root to run the program as $user; skipped"; exit 77; }

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work" "$prefix"
}
trap cleanup EXIT

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
cp "$probe" "$prefix/bin/kelvane"

# What the install holds, and the validators' verdicts on it.
for f in bin/kelvane bin/kelvane-serve share/applications/kelvane.desktop \
         share/metainfo/org.example.kelvane.metainfo.xml share/man/man1/kelvane.1.gz \
         share/man/man1/kelvane-serve.1.gz share/kelvane/examples/Slide1.jpg share/kelvane/examples/Slide5.jpg; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
for size in 16 22 24 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/kelvane.png
  [ "$(file -b "$icon" | grep -o "$size x $size")" = "$size x $size" ] || fail "icon $icon: $(file -b "$icon")"
done
desktop-file-validate "$prefix/share/applications/kelvane.desktop"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/org.example.kelvane.metainfo.xml" >"$work/appstream" ||
  { cat "$work/appstream"; fail "appstreamcli validate"; }
grep -qx 'StartupWMClass=Kelvane' "$prefix/share/applications/kelvane.desktop" || fail "StartupWMClass"

# Each man page says what its program's --help says, every line. (The
# installed presenter here is the one built for the test's prefix, so the
# page is held against the program it was made from.)
"$prefix/bin/kelvane" --help | grep -qF "$prefix/share/kelvane/examples/Slide1.jpg" ||
  fail "--help does not name the demo series"
for program in kelvane kelvane-serve; do
  "$build/$program" --help >"$work/help"
  zcat "$prefix/share/man/man1/$program.1.gz" | sed -e 's/\\e/\\/g; s/^\\&//; s/\\-/-/g' >"$work/man"
  tail -n +2 "$work/help" | grep -v '^$' | while IFS= read -r line; do
    grep -qxF -- "$line" "$work/man" || fail "$program.1 lacks: $line"
  done
done

# Runs COMMAND... as the user, with HOME and XDG_RUNTIME_DIR of its own and a
# display of its own; output to $work/out.N.
start_as_user() {
  local n=$1 home=$2 runtime=$3; shift 3
  runuser -u "$user" -- env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$home" XDG_RUNTIME_DIR="$runtime" \
    LANG=C.UTF-8 xvfb-run -a -s "-screen 0 1280x800x24" "$@" >"$work/out.$n" 2>&1 &
  pids+=($!)
}
# The port from the live viewer's address the program prints.
wait_for_port() {
  local out=$1
  for _ in $(seq 300); do
    port=$(grep -o ':[0-9]*/live$' "$out" | head -1 | tr -dc 0-9) || true
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  cat "$out"; fail "no live viewer address printed"
}
# The program's own process (not xvfb-run's or the X server's).
program_pid() { pgrep -u "$user" -x kelvane | head -1; }

owned_folder() { local d; d=$(mktemp -d "$work/$1.XXXX"); chown "$user:" "$d"; chmod 700 "$d"; echo "$d"; }

# 1. The installed program, from the menu entry's Exec line.
home=$(owned_folder home) runtime=$(owned_folder run)
config=$home/.config/kelvane
runuser -u "$user" -- mkdir -p "$config"
# Any free port, so the test never meets another server on 8080.
runuser -u "$user" -- sh -c "printf '[Settings]\nPort=0\n' > $config/kelvane.ini"
exec_line=$(sed -n 's/^Exec=//p' "$prefix/share/applications/kelvane.desktop")
read -r -a command <<<"${exec_line//%f/$prefix/share/kelvane/examples/Slide1.jpg}"
start_as_user 1 "$home" "$runtime" "${command[@]}"
wait_for_port "$work/out.1"
grep -qxF "Settings file: $config/kelvane.ini; published files: $runtime/kelvane/" "$work/out.1" ||
  { cat "$work/out.1"; fail "start line"; }
curl -fsS "http://127.0.0.1:$port/slide.jpg" -o "$work/slide.jpg"
cmp -s "$work/slide.jpg" "$runtime/kelvane/slide.jpg" || fail "/slide.jpg is not the published file"
[ "$(head -c 2 "$work/slide.jpg" | od -An -tx1 | tr -d ' ')" = ffd8 ] || fail "/slide.jpg is no JPEG"
curl -fsS "http://127.0.0.1:$port/live" | grep -qi '<html' || fail "/live gives no page"
[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/kelvane.ini")" = 404 ] || fail "kelvane.ini served"
[ -e "$runtime/kelvane/default.htm" ] || fail "no default.htm in the runtime folder"
[ "$(stat -c '%a %U' "$runtime/kelvane")" = "700 $user" ] || fail "runtime folder: $(stat -c '%a %U' "$runtime/kelvane")"
[ ! -e "$prefix/bin/slide.jpg" ] && [ ! -e "$prefix/bin/kelvane.ini" ] || fail "files written beside the installed program"
pid=$(program_pid)
kill -TERM "$pid"
for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$pid" 2>/dev/null || fail "the program did not end on SIGTERM"
grep -qx "Dir=$prefix/share/kelvane/examples" "$config/kelvane.ini" || { cat "$config/kelvane.ini"; fail "settings not stored"; }
grep -q '^Width=' "$config/kelvane.ini" || fail "window bounds not stored"
[ ! -e "$runtime/kelvane/default.htm" ] || fail "default.htm left behind"

# 2. The same program copied to a folder of its own keeps everything beside itself.
home2=$(owned_folder home) runtime2=$(owned_folder run) copy=$(owned_folder copy)
cp "$prefix/bin/kelvane" "$copy/kelvane"
chown "$user:" "$copy/kelvane"
runuser -u "$user" -- sh -c "printf '[Settings]\nPort=0\n' > $copy/kelvane.ini"
start_as_user 2 "$home2" "$runtime2" "$copy/kelvane" "$prefix/share/kelvane/examples/Slide2.jpg"
wait_for_port "$work/out.2"
grep -qxF "Settings file: $copy/kelvane.ini; published files: $copy/" "$work/out.2" || { cat "$work/out.2"; fail "start line"; }
curl -fsS "http://127.0.0.1:$port/slide.jpg" -o "$work/slide2.jpg"
cmp -s "$work/slide2.jpg" "$copy/slide.jpg" || fail "the copy did not publish beside itself"
kill -TERM "$(program_pid)"
for _ in $(seq 150); do [ -n "$(program_pid)" ] || break; sleep 0.1; done
grep -qx "Dir=$prefix/share/kelvane/examples" "$copy/kelvane.ini" || fail "the copy's settings not stored beside it"
[ -z "$(find "$home2" "$runtime2" -mindepth 1)" ] || { find "$home2" "$runtime2"; fail "the copy wrote into the user's folders"; }
echo "installed and copied program: files where they belong"
