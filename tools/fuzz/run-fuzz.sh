#!/usr/bin/env bash
# Builds the libFuzzer targets (build-fuzz/, clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each for the given time, starting from the committed seeds in tools/fuzz/corpus/<name>/
# and the corpus earlier runs grew in build-fuzz/fuzz-corpus/<name>/. Prints per target the
# executions, executions per second, the inputs it added and its findings; a finding's input is
# kept in build-fuzz/fuzz-findings/<name>/ (run the target on that file to see it again; commit it
# to tools/fuzz/corpus/<name>/ as a regression seed once fixed). Exit status 1 when any target
# found something or did not finish.
#
#   tools/fuzz/run-fuzz.sh [seconds-per-target [name...]]
#
# Every run is bounded: a target that does not end on its own within its time and two minutes
# more is killed by timeout (and counts as a finding).
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=tools/jobs.sh
source tools/jobs.sh

seconds=${1:-60}
shift || true
build="build-fuzz"  # quoted: shellcheck takes build-fuzz for a subtraction

if ! command -v clang++ >/dev/null; then
  echo "run-fuzz: clang++ is missing (tools/deps/fuzz.txt; bash tools/setup.sh installs it)" >&2
  exit 1
fi

echo "== fuzz targets: build ($build/)"
# The fuzz preset: clang; warnings are shown but not fatal here (the warnings-as-errors builds are
# the gcc ones).
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$UPDATER_BUILD_JOBS" --target fuzzers

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for exe in "$build"/tools/fuzz/fuzz_*; do
    name=$(basename "$exe")
    name=${name#fuzz_}
    [ "$name" = make_seeds ] && continue
    names+=("$name")
  done
fi

mkdir -p "$build/fuzz-logs"
stat_of() { sed -n "s/^stat::$1: *//p" "$2" | tail -n1; }
declare -a rows=()
bad=0
for name in "${names[@]}"; do
  exe="$build/tools/fuzz/fuzz_$name"
  seeds="tools/fuzz/corpus/$name"
  corpus="$build/fuzz-corpus/$name"
  findings="$build/fuzz-findings/$name"
  log="$build/fuzz-logs/$name.log"
  if [ ! -x "$exe" ] || [ ! -d "$seeds" ]; then
    echo "run-fuzz: no target or no seeds for '$name'" >&2
    bad=1
    continue
  fi
  mkdir -p "$corpus"
  rm -rf "$findings"
  mkdir -p "$findings"
  echo "== fuzz_$name: $seconds s"
  rc=0
  timeout --kill-after=10 $((seconds + 120)) "$exe" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds" >"$log" 2>&1 || rc=$?
  found=$(find "$findings" -type f | wc -l)
  result="none"
  if [ "$found" -gt 0 ]; then
    result="$found finding(s) in $findings"
  elif [ "$rc" -ne 0 ]; then
    result="ended with status $rc (see $log)"
  fi
  if [ "$result" != "none" ]; then
    bad=1
    grep -E "ERROR:|SUMMARY:|check failed|did not finish" "$log" | head -n 5 || true
  fi
  rows+=("$(printf '%-18s %12s %8s %8s  %s' "$name" "$(stat_of number_of_executed_units "$log")" \
    "$(stat_of average_exec_per_sec "$log")" "$(stat_of new_units_added "$log")" "$result")")
done

echo "== fuzz results ($seconds s per target; logs in $build/fuzz-logs/)"
printf '%-18s %12s %8s %8s  %s\n' target executions "exec/s" "new" findings
printf '%s\n' "${rows[@]}"
exit $bad
