#!/usr/bin/env bash
# The demo: builds the helper and runs it the way the setup program does, showing the result
# file. Runs the Windows exe under Wine by default; `scripts/demo.sh --host` uses the host build.
# Whatever way it ends (success, failure, Ctrl-C, kill), the Wine server it started and that
# server's watch are stopped.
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
  # An ending by a signal runs the EXIT trap too.
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  trap '[ -z "${WINE_RUN_DIR:-}" ] || wine_prefix_stop' EXIT
  wine_prefix_start
fi
# Not exec: the shell stays to run its EXIT trap once the demo has ended.
python3 scripts/demo.py --mode "$mode"
