#!/usr/bin/env bash
# Runs a Windows test program under Wine for ctest. When the Wine server crashed while the
# program ran (scripts/wine-env.sh notes each crash and ends the programs it left waiting), or
# Wine failed to start the program at all, it is run again (twice at most), and says so;
# every other failure, and a hang, is the test's own.
source "$(dirname "$0")/wine-env.sh"
crashes="${WINE_RUN_DIR:-/nonexistent}/server-crashes"
crashCount() { if [ -f "$crashes" ]; then wc -l <"$crashes"; else echo 0; fi; }

# The program writes to a file that is shown as it grows: the first program after a new
# server starts the prefix's services, which keep the program's output open for good, and
# ctest would wait for that output to end until the test's time limit.
out=$(mktemp /tmp/veko-wine-test.XXXXXX)
trap 'rm -f "$out"' EXIT
runWine() {
  : >"$out"
  wine "$@" >"$out" 2>&1 &
  local pid=$!
  tail -q -n +1 -s 0.2 -f --pid=$pid "$out"
  wait $pid
}

# Why a failed run deserves one more, or nothing when it is the test's own failure.
retryReason() {
  # A program that met the crash can end a moment before the crash is noted.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    [ "$(crashCount)" != "$before" ] && break
    sleep 0.3
  done
  if [ "$(crashCount)" != "$before" ]; then
    echo "the Wine server crashed while this test ran ($(tail -1 "$crashes"))"
  elif [ ! -s "$out" ]; then
    # The test program prints before any test code runs: this one never got that far.
    echo "Wine did not start the program"
  fi
}

# Up to two more runs, each only for a reason on Wine's side: the run after a crash can meet
# the new server still starting its services, or another crash.
for attempt in 1 2 3; do
  before=$(crashCount)
  runWine "$@"
  status=$?
  [ $status -eq 0 ] || [ $attempt -eq 3 ] && break
  reason=$(retryReason)
  [ -n "$reason" ] || break
  echo "wine-test: $reason (status $status); running it once more" >&2
  echo "  $* ($reason)" >>"${crashes%/*}/reruns"
  wine_server_wait
done
exit $status
