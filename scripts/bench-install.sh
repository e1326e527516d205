#!/usr/bin/env bash
# Install benchmark: `veko-setup-helper install` (release host build) against the same work
# done by hand with curl, sha256sum, unzip and mv, both from the reference update server on
# loopback. Packages of about 2,000 files, half compressible text and half random bytes, of
# 50 MiB and 200 MiB (or the sizes given). Prints times, the ratio, the helper's peak memory,
# where the helper's time went stage by stage (read from its result file while it runs), and
# libgcrypt's SHA-256 speed with the CPU features it uses; asserts nothing.
#
#   flock /tmp/veko-e2e.lock scripts/bench-install.sh [MIB...]
#       (builds build/bench, a release host build, if needed; the server takes port 18475)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target veko-setup-helper veko-update-server >/dev/null
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(50 200)

work=$(mktemp -d)
# The server takes only a key its owner alone can read; git keeps no such mode.
install -m 600 tests/fixtures/dev-signing.key "$work/dev-signing.key"
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

make_package() {  # make_package OUT MIB
  python3 - "$1" "$2" <<'PY'
import os, random, sys, zipfile
out, mib = sys.argv[1], int(sys.argv[2])
total, files = mib << 20, 2000
each = total // files
rnd = random.Random(1)
words = [b"launcher", b"resource", b"texture", b"profile", b"setting", b"version", b"\n"]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    z.writestr("VEKO-Launcher.exe", os.urandom(each))
    for i in range(files - 1):
        name = f"res/{i // 100:02}/file{i:04}." + ("txt" if i % 2 else "bin")
        if i % 2:
            data = b" ".join(rnd.choice(words) for _ in range(each // 7))[:each]
        else:
            data = os.urandom(each)
        z.writestr(name, data)
PY
}

cc -O2 -o "$work/sha256-speed" scripts/bench/sha256-speed.c -lgcrypt
read -r sha_mibs gcrypt_version hwflist < <("$work/sha256-speed")
sha_ni=no; grep -qw sha_ni /proc/cpuinfo && sha_ni=yes
shaext=no; [[ ":$hwflist" == *":intel-shaext:"* ]] && shaext=yes

echo "build: $build (release)"
echo "SHA-256 (libgcrypt $gcrypt_version): $sha_mibs MiB/s; CPU sha_ni: $sha_ni; libgcrypt uses intel-shaext: $shaext"
echo "libgcrypt CPU features: ${hwflist#hwflist:}"
printf '%-8s %10s %10s %8s %16s\n' package helper_s manual_s ratio helper_peak_RSS
breakdown=()
for mib in "${sizes[@]}"; do
  rm -rf "$work/packages" "$work/helper" "$work/manual"
  mkdir -p "$work/packages" "$work/manual/dl"
  pkg="$work/packages/VEKO-Launcher-1.0.0.zip"
  make_package "$pkg" "$mib"
  "$build/veko-update-server" serve --key "$work/dev-signing.key" --packages "$work/packages" \
    --port 18475 --host 127.0.0.1 > "$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do grep -q '^listening on ' "$work/server.out" && break; sleep 0.1; done
  # The server hashes a new package once, on the first check that names it; that is the
  # reference server's cache filling, not the helper's time.
  curl -sS -o /dev/null --data 'nonce=warm-up&product=VEKO-Launcher&ver=0.0.0' \
    "http://127.0.0.1:18475/update/check"

  rm -f "$work/helper.status" "$work/watch.ready" "$work/watch.done"
  python3 scripts/bench/stages.py "$work/helper.status" "$work/helper/Launcher" \
    "$work/watch.ready" "$work/watch.done" > "$work/stages.out" &
  watch_pid=$!
  until [ -e "$work/watch.ready" ]; do sleep 0.05; done
  start=$EPOCHREALTIME
  /usr/bin/time -f '%e %M' -o "$work/helper.time" \
    "$build/veko-setup-helper" install -dir "$work/helper/Launcher" -status "$work/helper.status" || true
  touch "$work/watch.done"
  wait "$watch_pid"
  grep -q '^ok=1' "$work/helper.status" || { echo "install failed:"; cat "$work/helper.status"; exit 1; }

  /usr/bin/time -f '%e' -o "$work/manual.time" bash -c '
    set -e
    curl -sS -o "$1/dl/pkg.zip" "http://127.0.0.1:18475/update/download?v=1.0.0"
    sha256sum "$1/dl/pkg.zip" > /dev/null
    unzip -q "$1/dl/pkg.zip" -d "$1/staging"
    mkdir -p "$1/Launcher"
    for e in "$1"/staging/*; do mv "$e" "$1/Launcher/"; done' _ "$work/manual"

  read -r helper_s helper_kib < "$work/helper.time"
  read -r manual_s < "$work/manual.time"
  ratio=$(awk -v h="$helper_s" -v c="$manual_s" 'BEGIN { if (c > 0) printf "%.2f", h / c; else print "n/a" }')
  printf '%-8s %10s %10s %8s %13s MiB\n' "${mib}MiB" "$helper_s" "$manual_s" "$ratio" \
    "$(awk -v k="$helper_kib" 'BEGIN { printf "%.1f", k / 1024 }')"
  breakdown+=("$(awk -v pkg="${mib}MiB" -v start="$start" '{
      for (i = 1; i <= NF; i++) { split($i, kv, "="); t[kv[1]] = kv[2] == "-" ? "-" : kv[2] - start }
      n = split("check download download-end extract place fixup end", k, " ")
      line = sprintf("%-8s", pkg)
      for (i = 1; i < n; i++) {
        d = (t[k[i]] == "-" || t[k[i + 1]] == "-") ? "-" : sprintf("%.2f", t[k[i + 1]] - t[k[i]])
        if (i == 1) d = (t[k[2]] == "-") ? "-" : sprintf("%.2f", t[k[2]])
        line = line sprintf(" %9s", d)
      }
      print line sprintf(" %9.2f", t["end"])
    }' "$work/stages.out")")
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=
done
echo
echo "helper stages (s, from its result file; a stage start is seen up to 0.2 s late):"
printf '%-8s %9s %9s %9s %9s %9s %9s %9s\n' package check download digest extract place fix-up total
printf '%s\n' "${breakdown[@]}"
echo "ratio = helper time / (curl + sha256sum + unzip + mv); the helper also checks the signed reply,"
echo "checks every file after extraction and placement, and writes its data files and record"
