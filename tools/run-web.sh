#!/usr/bin/env bash
# Installs what the web page needs (tools/setup.sh toolchain web: emscripten, Node, Chromium),
# builds the web updater (the wasm preset into build-wasm/) and serves its site folder on
# 127.0.0.1 with the headers the page needs (tools/web/serve.mjs), printing the address to open
# in a Chromium-based browser; Ctrl-C stops it. Usage: tools/run-web.sh [PORT]   (default 0: any
# free port)
set -euo pipefail
cd "$(dirname "$0")/.."
# As tools/run-main.sh: a clone on a fresh machine has neither emscripten nor Node yet.
bash tools/setup.sh toolchain web
# shellcheck source=tools/jobs.sh
source tools/jobs.sh
port=${1:-0}
# Debian's emcc runs its JavaScript tools with Node and finds their modules only through NODE_PATH.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
cmake --preset wasm
cmake --build --preset wasm -j "$UPDATER_BUILD_JOBS"
[ -f build-wasm/site/index.html ] || { echo "run-web: build-wasm/site/index.html was not built" >&2; exit 1; }
exec node tools/web/serve.mjs build-wasm/site "$port"
