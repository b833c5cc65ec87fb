#!/usr/bin/env bash
# Load test of kelvane-serve side by side with nginx on 127.0.0.1.
#
#   bench/http/run.sh [PATH/TO/kelvane-serve] [SECONDS]
#
# Builds nothing: give it a built kelvane-serve (default build-release/,
# made with -DCMAKE_BUILD_TYPE=Release). Serves a temporary folder with a
# ~60 KB slide.jpg and a ~330-byte default.htm; wrk requests each file with
# 50 and 500 connections, every request on its own connection
# (Connection: close). Prints one table row per run: requests/s, p50 and p99
# latency, socket errors, the server's peak RSS (VmHWM) and its CPU time per
# request (utime+stime from /proc/PID/stat).
#
# PROTOS, FILES and CONNS (space-separated) narrow the runs, e.g.
#   PROTOS=1.0 FILES=slide.jpg CONNS=500 bench/http/run.sh build-release/kelvane-serve 10
# PIN=1 gives each server the last CPU to itself and runs wrk on the first
# (servers and client on one core each: the comparison the machine's other
# work disturbs least). PERF=DIR records each server's run with `perf record
# -g` into DIR/SERVER-FILE-CONNS-HTTP.data, for `perf report`.
# IDLE=n (and HOLD=path/to/hold-connections, default beside kelvane-serve in
# bench/http/) measures instead each server with n idle connections open:
# its memory growth per connection, and requests made among them by one
# client (p50/p99). Both servers close a connection that sends no request
# within 30 s (nginx: 60 s); a run takes less.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
serve=${1:-$here/../../build-release/kelvane-serve}
seconds=${2:-10}
[ -x "$serve" ] || { echo "no kelvane-serve at $serve (build it first)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (apt-get install wrk)" >&2; exit 1; }
command -v nginx >/dev/null || { echo "nginx is missing (apt-get install nginx-light)" >&2; exit 1; }

work=$(mktemp -d /tmp/kelvane-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

docs=$work/docs
mkdir -p "$docs" "$work/nginx/logs"
chmod 755 "$work" "$docs"  # nginx's worker runs as an unprivileged user
head -c 61440 /dev/urandom > "$docs/slide.jpg"
{
  printf '<HTML><HEAD><TITLE>Kelvane</TITLE></HEAD><BODY>\r'
  printf '<APPLET CODE="ZovoVid.class" WIDTH=640 HEIGHT=480>\r'
  printf '<PARAM NAME="url" VALUE="http://127.0.0.1/slide.jpg">\r'
  printf '<PARAM NAME="interval" VALUE="2000">\r'
  printf 'Your browser cannot show the slides of this presentation.</APPLET>\r'
  printf '</BODY></HTML>%0120d\r\n' 0
} > "$docs/default.htm"

server_cpu=() client_cpu=()
if [ -n "${PIN:-}" ]; then
  server_cpu=(taskset -c "$(($(nproc) - 1))")
  client_cpu=(taskset -c 0)
fi
[ -z "${PERF:-}" ] || { command -v perf >/dev/null || { echo "perf is missing (apt-get install linux-perf)" >&2; exit 1; }; mkdir -p "$PERF"; }

ulimit -Hn 65536 2>/dev/null || true  # root may raise it; others keep theirs
ulimit -n "$(ulimit -Hn)"

# kelvane-serve prints its address first; port 0 picks a free one. Every
# client here comes from 127.0.0.1, which is named a relay so that the cap
# on connections per client address does not apply (nginx has none; builds
# from before the cap have no such option).
relay=()
"$serve" --help | grep -q -- --relay && relay=(--relay 127.0.0.1)
"${server_cpu[@]}" "$serve" --addr 127.0.0.1 --port 0 "${relay[@]}" "$docs" > "$work/serve.out" 2> "$work/serve.err" &
serve_pid=$!
pids+=("$serve_pid")
for _ in $(seq 50); do [ -s "$work/serve.out" ] && break; sleep 0.1; done
serve_url=$(head -1 "$work/serve.out")

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
worker_rlimit_nofile 65536;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 32768; }
http {
  access_log off;
  sendfile on;
  types { text/html htm html; image/jpeg jpg jpeg; }
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    root $docs;
    index default.htm;
  }
}
CONF
"${server_cpu[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/nginx/nginx.pid" ] && break; sleep 0.1; done
sleep 0.3
nginx_master=$(cat "$work/nginx/nginx.pid")
nginx_worker=$(pgrep -P "$nginx_master" | head -1)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
vm_hwm() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
tick=$(getconf CLK_TCK)

printf '| server | file | HTTP | connections | requests/s | p50 | p99 | socket errors | non-2xx | RSS peak (KiB) | CPU µs/request |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|\n'
run() {  # name pid url file connections protocol
  local name=$1 pid=$2 url=$3 file=$4 conns=$5 proto=$6
  local script=()
  [ "$proto" = "1.0" ] && script=(-s "$here/http10.lua")
  local before after out rps p50 p99 errors non2xx requests
  local recorder=
  if [ -n "${PERF:-}" ]; then
    perf record -q -g -p "$pid" -o "$PERF/$name-$file-$conns-$proto.data" -- sleep "$seconds" 2>/dev/null &
    recorder=$!
  fi
  before=$(cpu_ticks "$pid")
  out=$("${client_cpu[@]}" wrk -t2 -c"$conns" -d"${seconds}s" --latency -H 'Connection: close' "${script[@]}" "$url$file")
  after=$(cpu_ticks "$pid")
  [ -z "$recorder" ] || wait "$recorder" || true
  rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk -F'Socket errors: ' '/Socket errors/ {print $2}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  local cpu_us
  cpu_us=$(awk -v t="$((after - before))" -v hz="$tick" -v n="$requests" 'BEGIN { printf "%.1f", n ? t / hz * 1e6 / n : 0 }')
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$file" "$proto" "$conns" "$rps" "$p50" "$p99" \
    "${errors:-none}" "${non2xx:-0}" "$(vm_hwm "$pid")" "$cpu_us"
  sleep 1  # let TIME_WAIT sockets of the run settle a little
}
vm_rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
idle_run() {  # name pid port url
  local name=$1 pid=$2 port=$3 url=$4 before after out
  before=$(vm_rss "$pid")
  "$hold" "$port" "$IDLE" > "$work/hold.out" &
  local holder=$!
  for _ in $(seq 600); do grep -q held "$work/hold.out" 2>/dev/null && break; sleep 0.05; done
  sleep 0.5
  after=$(vm_rss "$pid")
  out=$(wrk -t1 -c1 -d"${seconds}s" --latency -H 'Connection: close' -s "$here/http10.lua" "${url}slide.jpg")
  kill "$holder"; wait "$holder" 2>/dev/null || true
  printf '| %s | %s | %s | %s | %s | %s |\n' "$name" "$IDLE" \
    "$(awk -v a="$after" -v b="$before" -v n="$IDLE" 'BEGIN { printf "%.2f", (a - b) * 1024 / n / 1024 }')" \
    "$(awk '/^Requests\/sec/ {print $2}' <<<"$out")" "$(awk '$1 == "50%" {print $2}' <<<"$out")" \
    "$(awk '$1 == "99%" {print $2}' <<<"$out")"
  sleep 2
}
if [ -n "${IDLE:-}" ]; then
  hold=${HOLD:-$(dirname "$serve")/bench/http/hold-connections}
  printf '| server | idle connections | KiB per connection | requests/s among them | p50 | p99 |\n|---|---|---|---|---|---|\n'
  serve_port=${serve_url##*:}; serve_port=${serve_port%/}
  idle_run kelvane-serve "$serve_pid" "$serve_port" "${serve_url/0.0.0.0/127.0.0.1}"
  idle_run nginx "$nginx_worker" "$nginx_port" "http://127.0.0.1:$nginx_port/"
  exit 0
fi
for proto in ${PROTOS:-1.1 1.0}; do
  for file in ${FILES:-slide.jpg default.htm}; do
    for conns in ${CONNS:-50 500}; do
      run kelvane-serve "$serve_pid" "${serve_url/0.0.0.0/127.0.0.1}" "$file" "$conns" "$proto"
      run nginx "$nginx_worker" "http://127.0.0.1:$nginx_port/" "$file" "$conns" "$proto"
    done
  done
done
