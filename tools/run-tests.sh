#!/usr/bin/env bash
# Sets up, builds and runs every test: the portable suite, the same suite under AddressSanitizer +
# UndefinedBehaviorSanitizer, then every further stage in tools/test-stages/ (in name order).
# Every stage runs, also after one has failed, so that each says what it found; the time and the
# result of each are printed at the end, then the last lines of each failed stage's output (a CI
# log shown by its beginning and end then still says why a stage in the middle failed), and the
# run fails if any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

declare -a stage_lines=() failed_names=() failed_logs=()
failed=0
run_start=$SECONDS
tail_lines=40
# Each stage's output (stdout and stderr together), kept for the summary until the run ends.
logs=$(mktemp -d "${TMPDIR:-/tmp}/run-tests.XXXXXX") || exit 1
trap 'rm -rf "$logs"' EXIT

# run_stage NAME COMMAND...: runs the command (with errexit), streaming its output and keeping a
# copy of it, and records its time and result.
run_stage() {
  local name=$1
  shift
  local start=$SECONDS
  local log
  log=$logs/$(printf '%02d' $((${#stage_lines[@]} + 1))).log
  echo "== $name"
  ( set -e; "$@" ) 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local took=$((SECONDS - start))
  local result=passed
  if [ "$rc" -ne 0 ]; then
    result="FAILED (status $rc)"
    failed=$((failed + 1))
    failed_names+=("$name: $result")
    failed_logs+=("$log")
  fi
  stage_lines+=("$(printf '%5d s  %-8s %s' "$took" "${result%% *}" "$name")")
  echo "== $name: $result in ${took} s"
}

# The stages run in name order, numbered by their name's prefix: two with one number would run in
# an order that depends on the rest of their names.
check_stage_numbers() {
  local duplicates
  duplicates=$(for stage in tools/test-stages/*.sh; do
                 stage=${stage##*/}
                 echo "${stage%%-*}"
               done | sort | uniq -d)
  if [ -n "$duplicates" ]; then
    echo "run-tests: stage numbers used twice in tools/test-stages/: $duplicates" >&2
    return 1
  fi
}

# The job counts of every build and suite (the stages take the same).
# shellcheck source=tools/jobs.sh
source tools/jobs.sh

# The presets of CMakePresets.json (warnings are errors in both, here as on a developer's machine).
build_and_test() {
  # The preset names the tests and benchmarks: the main job may have configured build/ without them.
  cmake --preset dev
  cmake --build --preset dev -j "$UPDATER_BUILD_JOBS"
  ctest --preset dev -j "$UPDATER_TEST_JOBS"
}

build_and_test_sanitized() {
  cmake --preset asan
  cmake --build --preset asan -j "$UPDATER_BUILD_JOBS"
  ctest --preset asan -j "$UPDATER_TEST_JOBS"
}

run_stage "stage numbers are unique" check_stage_numbers
run_stage "set-up (packages)" bash tools/setup.sh
run_stage "build and test (build/)" build_and_test
run_stage "build and test with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)" build_and_test_sanitized
for stage in tools/test-stages/*.sh; do
  [ -e "$stage" ] || continue
  run_stage "stage $(basename "$stage")" bash "$stage"
done

echo "== stage times"
printf '%s\n' "${stage_lines[@]}"
for i in "${!failed_logs[@]}"; do
  echo "== last $tail_lines lines of the failed stage \"${failed_names[i]}\""
  tail -n "$tail_lines" "${failed_logs[i]}"
done
echo "== total $((SECONDS - run_start)) s, $failed stage(s) failed"
[ "$failed" -eq 0 ]
