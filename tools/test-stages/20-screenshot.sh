#!/usr/bin/env bash
# The main window in a real X server (Xvfb, through the xcb platform plugin): the window comes up
# from the program's own code and its grabbed image has the size the templates give. The image
# goes to build/main-window.png; the committed docs/main-window.png is made the same way
# (tools/screenshot.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/screenshot.sh build build/main-window.png
