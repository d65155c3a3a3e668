#!/usr/bin/env bash
# End-to-end: the real Updater window (offscreen, driven by the robot plugin) against device-sim
# over a JACK server with the dummy backend: a full update, a version check, a device in its
# normal mode, a device that vanishes while blocks are written, two devices with two copies.
# Logs and images go to build/e2e/.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tests/e2e/run-e2e.sh build
