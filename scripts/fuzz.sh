#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, AddressSanitizer and UBSan),
# replays every kept input, then fuzzes each target for the given time.
#
#   scripts/fuzz.sh [SECONDS-PER-TARGET] [TARGET...]     (default 60 s, every target)
#
# Kept inputs: fuzz/corpus/<target>/ (seeds and the inputs of past findings, replayed on
# every run), plus seeds made from ../shared/conformance and the project's fixtures. New
# inputs that reach new code go to build/fuzz/corpus/<target>/, findings to
# build/fuzz/findings/<target>/. Prints CPU time, executions and findings per target and
# fails when any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(json config server manifest base64 zip extract flags winpath)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc 2>/dev/null || echo 2)"

# Absolute paths: the extraction target works inside a folder of its own.
build=$PWD/build/fuzz
conformance=$(cd .. && pwd)/shared/conformance
rm -rf "$build/seeds"
python3 scripts/fuzz-seeds.py . "$conformance" "$build/seeds"

# Seed folders of a target beside its kept inputs.
seeds() {
  local t=$1
  case $t in
    json | config) echo "$conformance/json/test_parsing" ;;
    zip | extract) echo "$conformance/zip/derived $conformance/zip/go-archive-zip $conformance/zip/snyk-zip-slip" ;;
  esac
  [ -d "$build/seeds/$t" ] && echo "$build/seeds/$t"
  [ -d "fuzz/corpus/$t" ] && echo "$PWD/fuzz/corpus/$t"
  return 0
}

# Input sizes the mutations may reach (the replay reads every kept input whole).
maxlen() {
  case $1 in
    zip | extract | json | config) echo 16384 ;;
    manifest | server) echo 4096 ;;
    *) echo 1024 ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
failed=0
printf '%-9s %9s %12s %9s  %s\n' target cpu-s execs findings result
for t in "${targets[@]}"; do
  exe=$build/fuzz/fuzz-$t
  work=$build/corpus/$t
  findings=$build/findings/$t
  log=$build/logs/$t.log
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  # shellcheck disable=SC2046
  dirs=$(for d in $(seeds "$t"); do [ -d "$d" ] && echo "$d"; done)
  result=ok
  : >"$log"
  before=$(find "$findings" -type f | wc -l)
  # Replay: every kept input once, whole.
  # shellcheck disable=SC2086
  if ! "$exe" -runs=0 -artifact_prefix="$findings/" $dirs >>"$log" 2>&1; then
    result="replay failed"
  fi
  if [ "$result" = ok ]; then
    # shellcheck disable=SC2086
    if ! /usr/bin/time -f 'cpu %U %S' -a -o "$log.time" \
        "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len="$(maxlen "$t")" \
        -print_final_stats=1 -artifact_prefix="$findings/" "$work" $dirs >>"$log" 2>&1; then
      result="fuzzing failed"
    fi
  fi
  after=$(find "$findings" -type f | wc -l)
  cpu=$(awk '/^cpu/ {c = $2 + $3} END {printf "%.0f", c}' "$log.time" 2>/dev/null || echo 0)
  rm -f "$log.time"
  execs=$(awk '/stat::number_of_executed_units:/ {print $2}' "$log" | tail -n1)
  printf '%-9s %9s %12s %9s  %s\n' "$t" "${cpu:-0}" "${execs:-0}" "$((after - before))" "$result"
  if [ "$result" != ok ]; then
    failed=1
    echo "---- $log (end)"
    tail -n 60 "$log"
    echo "----"
  fi
done
exit $failed
