#!/usr/bin/env bash
# The portable suites under ThreadSanitizer (build-tsan/): the codec, the catalogue, the window
# logic with its dispatcher, the MIDI ports over the virtual bus, the simulated device, the
# integration tests (window logic + virtual bus + simulator), the Linux input pieces without a
# server and the instance claim. Qt and JACK are left out: their libraries are not built for the
# sanitizer, which then reports races it cannot see the synchronisation of. Any report fails its
# test case.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=tools/jobs.sh
source tools/jobs.sh

suites=(codec_tests catalogue_tests protocol_tests dispatcher_tests dialog_tests transport_tests sim_tests sim_bus_tests integration_tests
        midi_common_tests jack_ring_tests claim_tests)

echo "== ThreadSanitizer build (build-tsan/): ${suites[*]}"
cmake --preset tsan
cmake --build --preset tsan -j "$UPDATER_BUILD_JOBS" --target "${suites[@]}"

# Each suite's cases carry its name as their label.
labels="^($(IFS='|'; echo "${suites[*]}"))\$"
# The preset sets TSAN_OPTIONS (a report fails its case) and fails when no test matches.
ctest --preset tsan -j "$UPDATER_TEST_JOBS" -L "$labels"
