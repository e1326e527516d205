#!/usr/bin/env bash
# Download benchmark: the helper's verified download (veko-download-bench, built from the same
# code as the program) against `curl -o`, both fetching from the reference update server on
# loopback. Prints times, the speed ratio and the helper's peak memory; asserts nothing.
#
#   scripts/bench-download.sh [BUILD_DIR]     (default build/host; builds nothing itself)
#
# Needs veko-update-server and veko-download-bench in BUILD_DIR, curl and /usr/bin/time.
# The packages (50 MiB and 500 MiB of random bytes) are made in a temporary folder that is
# removed at the end. A sanitizer build (the host preset) is slower than a release build;
# the figures say so by naming the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/host}
server="$build/veko-update-server"
driver="$build/veko-download-bench"
for f in "$server" "$driver"; do
  [ -x "$f" ] || { echo "missing $f: build the host preset first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian package time)" >&2; exit 1; }

work=$(mktemp -d)
# The server takes only a key its owner alone can read; git keeps no such mode.
install -m 600 tests/fixtures/dev-signing.key "$work/dev-signing.key"
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/packages" "$work/out"
sizes_mib=(50 500)

# The server offers the newest version, but any version can be downloaded by its path.
for i in "${!sizes_mib[@]}"; do
  head -c "$(( sizes_mib[i] * 1024 * 1024 ))" /dev/urandom > "$work/packages/VEKO-Launcher-1.0.$i.zip"
done

"$server" serve --key "$work/dev-signing.key" --packages "$work/packages" --port 0 \
  > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/server.out" 2>/dev/null && break
  sleep 0.1
done
port=$(awk '/^listening on /{print $3}' "$work/server.out")
[ -n "$port" ] || { echo "the server did not start:" >&2; cat "$work/server.err" >&2; exit 1; }

echo "build: $build   server: 127.0.0.1:$port"
printf '%-8s %12s %12s %8s %16s\n' size helper_s curl_s ratio helper_peak_RSS
for i in "${!sizes_mib[@]}"; do
  pkg="$work/packages/VEKO-Launcher-1.0.$i.zip"
  url="http://127.0.0.1:$port/update/download?v=1.0.$i"
  digest=$(sha256sum "$pkg" | cut -d' ' -f1)

  rm -f "$work/out/helper.zip" "$work/out/curl.zip"
  /usr/bin/time -f '%e %M' -o "$work/helper.time" \
    "$driver" "$url" "$digest" "$(stat -c %s "$pkg")" "$work/out/helper.zip" > /dev/null
  /usr/bin/time -f '%e %M' -o "$work/curl.time" \
    curl -sS -o "$work/out/curl.zip" "$url"
  cmp -s "$work/out/helper.zip" "$pkg" || echo "warning: the helper's copy differs" >&2

  read -r helper_s helper_kib < "$work/helper.time"
  read -r curl_s _ < "$work/curl.time"
  ratio=$(awk -v h="$helper_s" -v c="$curl_s" 'BEGIN { if (c > 0) printf "%.2f", h / c; else print "n/a" }')
  printf '%-8s %12s %12s %8s %13s MiB\n' "${sizes_mib[i]}MiB" "$helper_s" "$curl_s" "$ratio" \
    "$(awk -v k="$helper_kib" 'BEGIN { printf "%.1f", k / 1024 }')"
done
echo "ratio = helper time / curl time (the helper also computes the SHA-256 and renames the file)"
