#!/usr/bin/env bash
# The demo: builds the helper and runs it the way the setup program does, showing the result
# file. Runs the Windows exe under Wine by default; `scripts/demo.sh --host` uses the host build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
mode=windows
[ "${1:-}" = "--host" ] && mode=host

cmake --preset host >/dev/null
cmake --build --preset host -j"$(nproc)" >/dev/null
if [ "$mode" = windows ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j"$(nproc)" >/dev/null
  source scripts/wine-env.sh
  wine_prefix_start
  trap wine_prefix_stop EXIT
fi
exec python3 scripts/demo.py --mode "$mode"
