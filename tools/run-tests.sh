#!/usr/bin/env bash
# Sets up, builds and runs every test: the portable suite, the same suite under AddressSanitizer +
# UndefinedBehaviorSanitizer, then every further stage in tools/test-stages/ (in name order).
# Every stage runs, also after one has failed, so that each says what it found; the time and the
# result of each are printed at the end, and the run fails if any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."

declare -a stage_lines=()
failed=0
run_start=$SECONDS

# run_stage NAME COMMAND...: runs the command (with errexit) and records its time and result.
run_stage() {
  local name=$1
  shift
  local start=$SECONDS
  echo "== $name"
  ( set -e; "$@" )
  local rc=$?
  local took=$((SECONDS - start))
  local result=passed
  if [ $rc -ne 0 ]; then
    result="FAILED (status $rc)"
    failed=$((failed + 1))
  fi
  stage_lines+=("$(printf '%5d s  %-8s %s' "$took" "${result%% *}" "$name")")
  echo "== $name: $result in ${took} s"
}

jobs=$(nproc)

# The presets of CMakePresets.json (warnings are errors in both, here as on a developer's machine).
build_and_test() {
  # The preset names the tests and benchmarks: the main job may have configured build/ without them.
  cmake --preset dev
  cmake --build --preset dev -j "$jobs"
  ctest --preset dev -j "$jobs"
}

build_and_test_sanitized() {
  cmake --preset asan
  cmake --build --preset asan -j "$jobs"
  ctest --preset asan -j "$jobs"
}

run_stage "set-up (packages)" bash tools/setup.sh
run_stage "build and test (build/)" build_and_test
run_stage "build and test with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)" build_and_test_sanitized
for stage in tools/test-stages/*.sh; do
  [ -e "$stage" ] || continue
  run_stage "stage $(basename "$stage")" bash "$stage"
done

echo "== stage times"
printf '%s\n' "${stage_lines[@]}"
echo "== total $((SECONDS - run_start)) s, $failed stage(s) failed"
[ $failed -eq 0 ]
