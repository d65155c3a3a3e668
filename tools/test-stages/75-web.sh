#!/usr/bin/env bash
# The web updater: builds the wasm-tests preset (emscripten) into build-wasm-tests/: the page's site,
# made as the wasm preset makes it, and the portable tests in WebAssembly, which run under Node
# (one build, so the core is compiled once); then the site server's test, the test of the bench's
# minimal Web MIDI page's messages (tests/tools/bench/) and the browser tests of
# the page in headless Chromium against the stand-in device
# (tests/apps/updater-web/, packages from its lock file by npm ci). A missing emscripten, Node,
# npm or Chromium fails the stage (tools/deps/web.txt lists them); nothing is skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=tools/jobs.sh
source tools/jobs.sh
for tool in emcc node npm; do
  command -v "$tool" >/dev/null || { echo "web stage: $tool is missing (tools/setup.sh web)" >&2; exit 1; }
done
chromium=${CHROMIUM:-/usr/bin/chromium}
[ -x "$chromium" ] || { echo "web stage: Chromium is missing at $chromium (tools/setup.sh web)" >&2; exit 1; }
export CHROMIUM=$chromium

# Debian's emcc runs its JavaScript tools with Node and finds their modules only through NODE_PATH.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
# The portable tests (the core, the simulated device, the virtual bus, the console host) are built
# to WebAssembly with the page's threads and run under Node, one process per case as natively.
cmake --preset wasm-tests
cmake --build --preset wasm-tests -j "$UPDATER_BUILD_JOBS"
[ -f build-wasm-tests/site/index.html ] || { echo "web stage: build-wasm-tests/site/index.html was not built" >&2; exit 1; }
ctest --preset wasm-tests -j "$UPDATER_BUILD_JOBS"

node --test tests/tools/web/ tests/tools/bench/

cd tests/apps/updater-web
npm ci --no-audit --no-fund --prefer-offline
UPDATER_WEB_SITE=$PWD/../../../build-wasm-tests/site node --test --test-concurrency=1 .
