#!/usr/bin/env bash
# Installs what is needed, builds both presets and runs every test: the host build natively,
# the fuzz targets briefly (scripts/fuzz.sh), the Windows build under Wine through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset host
cmake --build --preset host -j"$jobs"
cmake --preset windows
cmake --build --preset windows -j"$jobs"

echo "== host tests"
(cd build/host && ctest -j"$jobs" --output-on-failure)

echo "== fuzz targets: every kept input replayed, then a short run each"
bash scripts/fuzz.sh 15

echo "== Windows tests under Wine"
source scripts/wine-env.sh
wine_prefix_start
trap wine_prefix_stop EXIT
# One test program at a time: under Wine, a migration test beside another test program now and
# then finds its folders' identity unreadable (seen in about one run in ten of two side by
# side) and refuses as if its folders overlapped; real Windows does not do this.
(cd build/windows && ctest -j1 --output-on-failure)

echo "tests finished in $(( $(date +%s) - start )) s"
