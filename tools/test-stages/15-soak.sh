#!/usr/bin/env bash
# A short fault soak: 50 updates against the simulated device under randomised faults, each run
# classified; fails when any run did not end soundly (success with the image in flash, a failure
# box or the "could not be confirmed" box with the window usable again, closed, or a wrong flash
# that reading MAIN back whole caught). The long soak is the same program with more runs:
#   build/tests/soak/soak --runs 1000 --seed 1
set -euo pipefail
cd "$(dirname "$0")/../.."
soak=build/tests/soak/soak
if [ ! -x "$soak" ]; then
  echo "15-soak: $soak was not built" >&2
  exit 1
fi
# Seeds from 1: the same 50 plans every run, so a red run is reproduced by its seed.
timeout 900 "$soak" --runs "${SOAK_RUNS:-50}" --seed "${SOAK_SEED:-1}" --jobs "$(nproc)" --quiet
