#!/usr/bin/env bash
# Update-check load benchmark on loopback: wrk posts signed update checks (a fresh nonce each)
# to the publisher's layout (tools/publish/nginx.conf.template: nginx in front, the check spread
# over update-server processes) with one and with two server processes, and straight to one
# server without nginx for comparison. Every reply of every run is recorded and verified with
# the helper's own reply check (veko-verify-replies). Prints figures; asserts nothing.
#
#   scripts/bench-check.sh [BUILD_DIR] [SECONDS] [MAX_REPLIES_PER_THREAD] [CONNECTIONS]
#
# BUILD_DIR (default build/release) must hold veko-update-server and veko-verify-replies; the
# script builds nothing. The release build of just those (the `server` preset):
#   cmake --preset server && cmake --build --preset server
# Each run lasts at most SECONDS (default 10) and MAX_REPLIES_PER_THREAD replies per wrk thread
# (default 200000), with CONNECTIONS open at once (default 16; each reference server answers
# each connection on a thread of its own, so more connections than cores mostly add waiting).
# Needs nginx, wrk and openssl. "per core" divides the replies by the CPU
# seconds the update servers used (from /proc), so it holds whatever else shares the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
seconds=${2:-10}
max_replies=${3:-200000}
connections=${4:-16}
server="$build/veko-update-server"
verify="$build/veko-verify-replies"
for f in "$server" "$verify"; do
  [ -x "$f" ] || { echo "missing $f: see the usage at the top of $0" >&2; exit 1; }
done
for t in nginx wrk openssl; do
  command -v "$t" > /dev/null || { echo "missing $t (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
# The server takes only a key its owner alone can read; git keeps no such mode.
install -m 600 tests/fixtures/dev-signing.key "$work/dev-signing.key"
pids=()
stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done
  echo "nothing listens on $1" >&2; return 1
}
# CPU seconds (user + system) used so far by a process and its children still alive.
cpu_seconds() {
  local total=0 p
  for p in "$@" $(for q in "$@"; do ps -o pid= --ppid "$q" 2>/dev/null; done); do
    [ -r "/proc/$p/stat" ] || continue
    total=$(( total + $(awk '{print $14 + $15}' "/proc/$p/stat") ))
  done
  awk -v t="$total" -v hz="$(getconf CLK_TCK)" 'BEGIN{printf "%.2f", t / hz}'
}

mkdir -p "$work/packages"
head -c $((30 * 1024 * 1024)) /dev/urandom > "$work/packages/VEKO-Launcher-1.0.0.zip"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2> /dev/null

start_servers() {  # count -> server_pids, server_ports
  server_pids=() server_ports=()
  for i in $(seq "$1"); do
    "$server" serve --key "$work/dev-signing.key" --packages "$work/packages" --port 0 \
      > "$work/server-$i.out" 2> /dev/null &
    pids+=($!) server_pids+=($!)
    for _ in $(seq 100); do grep -q '^listening on ' "$work/server-$i.out" && break; sleep 0.05; done
    server_ports+=("$(awk '/^listening on /{print $3}' "$work/server-$i.out")")
  done
}

start_nginx() {  # http port, server ports... -> nginx_pid
  local port=$1 state="$work/nginx" lines=""
  shift
  for p in "$@"; do lines+="server 127.0.0.1:$p; "; done
  rm -rf "$state" && mkdir -p "$state"
  sed -e "s|@USER@|$(id -un)|g" -e "s|@STATE_DIR@|$state|g" -e "s|@SERVER_NAME@|localhost|g" \
      -e "s|@HTTP_PORT@|$port|g" -e "s|@HTTPS_PORT@|$(free_port)|g" -e "s|@CERT@|$work/cert.pem|g" \
      -e "s|@CERT_KEY@|$work/key.pem|g" -e "s|@PACKAGES_DIR@|$work/packages|g" \
      -e "s|@CHECK_SERVERS@|$lines|g" -e "s|@PACKAGE_RATE@|0|g" \
      tools/publish/nginx.conf.template > "$state/nginx.conf"
  nginx -e "$state/error.log" -c "$state/nginx.conf" -g 'daemon off;' &
  pids+=($!) nginx_pid=$!
  wait_port "$port"
}

# One measured run against http://127.0.0.1:PORT; prints one row.
measure() {  # label port nginx_pid(or -) server pids...
  local label=$1 port=$2 npid=$3 out="$work/run"
  shift 3
  rm -rf "$out" && mkdir -p "$out/warm"
  wrk -t2 -c16 -d2s -s scripts/bench-check.lua "http://127.0.0.1:$port" -- "$out/warm" 100000 > /dev/null
  local s0 n0 s1 n1 t0 t1
  s0=$(cpu_seconds "$@"); n0=$([ "$npid" = - ] && echo 0 || cpu_seconds "$npid")
  wrk -t2 -c"$connections" -d"${seconds}s" --timeout 10s -s scripts/bench-check.lua "http://127.0.0.1:$port" \
    -- "$out" "$max_replies" > "$out/wrk.txt"
  s1=$(cpu_seconds "$@"); n1=$([ "$npid" = - ] && echo 0 || cpu_seconds "$npid")
  cat "$out"/nonces-* > "$out/nonces"
  cat "$out"/replies-* > "$out/replies"
  local check
  check=$("$verify" config/server.json "$out/nonces" "$out/replies" | head -1) || true
  local replies wall p99
  replies=$(awk '/^wrk:/{print $2}' "$out/wrk.txt")
  wall=$(awk '/^wrk:/{print $5}' "$out/wrk.txt")
  p99=$(awk '/^wrk:/{print $(NF-1)}' "$out/wrk.txt")
  awk -v l="$label" -v r="$replies" -v w="$wall" -v s="$(awk -v a="$s0" -v b="$s1" 'BEGIN{print b-a}')" \
      -v n="$(awk -v a="$n0" -v b="$n1" 'BEGIN{print b-a}')" -v p="$p99" -v c="$check" \
      'BEGIN{printf "%-22s %8d %9.0f %9.2f %12.0f %9.2f %9s   %s\n", l, r, r/w, s, (s>0? r/s : 0), n, p, c}'
}

echo "build: $build   cores: $(nproc)   connections: $connections   load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %8s %9s %9s %12s %9s %9s   %s\n' layout replies per_s srv_cpu_s per_srv_core nginx_cpu p99_ms verification
start_servers 1
measure "1 server, no nginx" "${server_ports[0]}" - "${server_pids[@]}"
stop_all
for count in 1 2; do
  start_servers "$count"
  port=$(free_port)
  start_nginx "$port" "${server_ports[@]}"
  measure "nginx + $count server(s)" "$port" "$nginx_pid" "${server_pids[@]}"
  stop_all
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
