#!/usr/bin/env bash
# Builds the Debian package (a release build installed to /usr), checks it
# with lintian, installs it on this machine, starts the installed program as
# an unprivileged user on the demo series, and removes the package again.
#   package-test.sh SOURCE_DIR PACKAGE_DIR [BUILD_DIR]
# With BUILD_DIR (a build configured for /usr, built already) that build is
# packed into PACKAGE_DIR; without, a tree of its own is built there.
set -euo pipefail
src=$1 dir=$2 built=${3:-}
user=nobody
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root to install the package; skipped"; exit 77; }
# A kelvane the machine holds already is someone's: leave it alone.
if dpkg-query -W -f='${Status}' kelvane 2>/dev/null | grep -q 'ok installed' || [ -e /usr/bin/kelvane ]; then
  echo "kelvane is installed on this machine already; skipped"; exit 77
fi

mkdir -p "$dir"
rm -f "$dir"/kelvane_*.deb
if [ -n "$built" ]; then
  (cd "$built" && cpack -G DEB -B "$dir" >/dev/null)
else
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DKELVANE_TESTS=OFF >/dev/null
  cmake --build "$dir" >/dev/null
  (cd "$dir" && cpack -G DEB >/dev/null)
fi
deb=$(ls "$dir"/kelvane_*.deb)
dpkg-deb -f "$deb" Depends | tee "$dir/depends"
for lib in libqt6widgets6 libjpeg62-turbo libqrencode4 libpoppler-cpp libpipewire-0.3; do
  grep -q "$lib" "$dir/depends" || fail "Depends lacks $lib"
done
# Errors fail the test; warnings are printed for the notes.
lintian --fail-on error --tag-display-limit 0 "$deb" | tee "$dir/lintian.txt"

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  pkill -u "$user" -x kelvane 2>/dev/null || true
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq kelvane >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
[ "$(kelvane --version)" = "kelvane $(dpkg-deb -f "$deb" Version)" ] || fail "kelvane --version: $(kelvane --version)"

# The menu entry's Exec line as an unprivileged user: the demo series opens
# and a viewer gets the slide.
home=$(mktemp -d "$work/home.XXXX") runtime=$(mktemp -d "$work/run.XXXX")
chown "$user:" "$home" "$runtime"
chmod 700 "$home" "$runtime"
runuser -u "$user" -- sh -c "mkdir -p $home/.config/kelvane && printf '[Settings]\nPort=0\n' > $home/.config/kelvane/kelvane.ini"
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/kelvane.desktop)
read -r -a command <<<"${exec_line//%f//usr/share/kelvane/examples/Slide1.jpg}"
runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$runtime" LANG=C.UTF-8 \
  xvfb-run -a -s "-screen 0 1280x800x24" "${command[@]}" >"$work/out" 2>&1 &
port=
for _ in $(seq 300); do
  port=$(grep -o ':[0-9]*/live$' "$work/out" | head -1 | tr -dc 0-9) || true
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/out"; fail "no live viewer address printed"; }
curl -fsS "http://127.0.0.1:$port/slide.jpg" -o "$work/slide.jpg"
cmp -s "$work/slide.jpg" "$runtime/kelvane/slide.jpg" || fail "/slide.jpg is not the published file"
pkill -TERM -u "$user" -x kelvane
for _ in $(seq 150); do pgrep -u "$user" -x kelvane >/dev/null || break; sleep 0.1; done
grep -qx 'Dir=/usr/share/kelvane/examples' "$home/.config/kelvane/kelvane.ini" || fail "settings not stored"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq kelvane >/dev/null
[ ! -e /usr/bin/kelvane ] || fail "kelvane left behind after removal"
echo "package built, installed, run and removed"
