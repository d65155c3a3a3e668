#!/usr/bin/env bash
# The portable suites under ThreadSanitizer (build-tsan/): the codec, the catalogue, the window
# logic with its dispatcher, the MIDI ports over the virtual bus, the simulated device, the
# integration tests (window logic + virtual bus + simulator), the Linux input pieces without a
# server and the instance claim. Qt and JACK are left out: their libraries are not built for the
# sanitizer, which then reports races it cannot see the synchronisation of. Any report fails its
# test case.
set -euo pipefail
cd "$(dirname "$0")/../.."

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

suites=(codec_tests catalogue_tests protocol_tests dispatcher_tests dialog_tests transport_tests sim_tests sim_bus_tests integration_tests
        linuxmidi_pure_tests claim_tests)

echo "== ThreadSanitizer build (build-tsan/): ${suites[*]}"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_TSAN=ON \
      -DUPDATER_BUILD_BENCHMARKS=OFF -DUPDATER_WERROR=$werror
cmake --build build-tsan -j "$(nproc)" --target "${suites[@]}"

# Each suite's cases carry its name as their label.
labels="^($(IFS='|'; echo "${suites[*]}"))\$"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$(nproc)" -L "$labels"
