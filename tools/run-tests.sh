#!/usr/bin/env bash
# Sets up, builds and runs every test: the portable suite, the same suite under AddressSanitizer +
# UndefinedBehaviorSanitizer, then every further stage in tools/test-stages/ (in name order).
# Prints the time of each stage and a summary at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -a stage_times=()
run_start=$SECONDS
stage_start=$SECONDS
stage_name=""
begin_stage() {
  stage_name=$1
  stage_start=$SECONDS
  echo "== $stage_name"
}
end_stage() {
  local took=$((SECONDS - stage_start))
  stage_times+=("$(printf '%5d s  %s' "$took" "$stage_name")")
  echo "== $stage_name: done in ${took} s"
}
summary() {
  local rc=$?
  echo "== stage times"
  printf '%s\n' "${stage_times[@]}"
  [ $rc -ne 0 ] && [ -n "$stage_name" ] && echo "   (failed in: $stage_name after $((SECONDS - stage_start)) s)"
  echo "== total $((SECONDS - run_start)) s"
}
trap summary EXIT

begin_stage "set-up (packages)"
bash tools/setup.sh
end_stage

jobs=$(nproc)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

begin_stage "build and test (build/)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_WERROR=$werror
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
end_stage

begin_stage "build and test with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DUPDATER_SANITIZE=ON \
      -DUPDATER_BUILD_BENCHMARKS=OFF -DUPDATER_WERROR=$werror
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE no_sanitizer
end_stage

for stage in tools/test-stages/*.sh; do
  [ -e "$stage" ] || continue
  begin_stage "stage $(basename "$stage")"
  bash "$stage"
  end_stage
done
stage_name=""
