#!/usr/bin/env bash
# Install benchmark: `veko-setup-helper install` (release host build) against the same work
# done by hand with curl, sha256sum, unzip and mv, both from the reference update server on
# loopback. Packages of about 2,000 files, half compressible text and half random bytes, of
# 50 MiB and 200 MiB. Prints times, the ratio and the helper's peak memory; asserts nothing.
#
#   scripts/bench-install.sh        (builds build/bench, a release host build, if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target veko-setup-helper veko-update-server >/dev/null

work=$(mktemp -d)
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

echo "build: $build (release)"
printf '%-8s %10s %10s %8s %16s\n' package helper_s manual_s ratio helper_peak_RSS
for mib in 50 200; do
  rm -rf "$work/packages" "$work/helper" "$work/manual"
  mkdir -p "$work/packages" "$work/manual/dl"
  pkg="$work/packages/VEKO-Launcher-1.0.0.zip"
  make_package "$pkg" "$mib"
  "$build/veko-update-server" serve --key tests/fixtures/dev-signing.key --packages "$work/packages" \
    --port 18475 --host 127.0.0.1 > "$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do grep -q '^listening on ' "$work/server.out" && break; sleep 0.1; done

  /usr/bin/time -f '%e %M' -o "$work/helper.time" \
    "$build/veko-setup-helper" install -dir "$work/helper/Launcher" -status "$work/helper.status"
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
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=
done
echo "ratio = helper time / (curl + sha256sum + unzip + mv); the helper also checks the signed reply,"
echo "checks every file after extraction and placement, and writes its data files and record"
