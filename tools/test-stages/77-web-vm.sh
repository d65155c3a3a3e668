#!/usr/bin/env bash
# The web page over a real MIDI system: boots the VM once (tools/vm/run-in-vm.sh, QEMU TCG) and runs
# tests/e2e/web-in-guest.sh there: headless Chromium's own Web MIDI on the kernel's sequencer
# updates device-sim --alsa through the page to MAIN == image, then the page's Version Check shows
# the image's tag. Needs what stage 75 makes (build-wasm-tests/site, the browser tests' node_modules) and
# the dev build's device-sim; a machine where the VM cannot start fails the stage.
# Logs: build/vm-web/.
set -euo pipefail
cd "$(dirname "$0")/../.."
for need in build/sim/device-sim/device-sim build/CMakeCache.txt build-wasm-tests/site/index.html \
            build-wasm-tests/site/firmware/manifest.json tests/apps/updater-web/node_modules/puppeteer-core; do
  [ -e "$need" ] || { echo "web VM stage: $need is missing (stage 75 and the dev build make it)" >&2; exit 1; }
done
chromium=${CHROMIUM:-/usr/bin/chromium}
[ -x "$chromium" ] || { echo "web VM stage: Chromium is missing at $chromium (tools/setup.sh web)" >&2; exit 1; }
command -v node >/dev/null || { echo "web VM stage: node is missing (tools/setup.sh web)" >&2; exit 1; }
results=$PWD/build/vm-web
rm -rf "$results"
mkdir -p "$results"
bash tools/vm/run-in-vm.sh --results "$results" --memory 3072 --timeout 1500 --env "CHROMIUM=$chromium" -- \
  bash tests/e2e/web-in-guest.sh build build-wasm-tests/site "$results"
