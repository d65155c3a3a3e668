#!/usr/bin/env bash
# The libFuzzer targets, a short run each (10 s) from the committed seeds: every seed and every
# regression input is run again, and a few thousand new inputs per target are tried. Longer runs:
# tools/fuzz/run-fuzz.sh <seconds-per-target>.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/fuzz/run-fuzz.sh 10
