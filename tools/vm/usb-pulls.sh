#!/usr/bin/env bash
# The cable pulls of the USB stage (tools/test-stages/68-usb-vm.sh), ROUNDS times in a row (default
# 10) in one boot of the guest: six pulls a round (window and updater-cli; after the erase, in the
# middle of the writing, during a version check), each followed by a re-plug and a new update.
# Every program must end within NOTICE_LIMIT seconds (default 3) of the unbinding's end. Prints each
# pull and, at the end, how long the programs took over all of them. Logs: build/vm-usb-pulls/.
# Usage: tools/vm/usb-pulls.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-10}
for need in build/Updater build/updater-cli build/sim/device-sim/device-sim \
            build/robot-plugins/generic/libupdater_robot.so; do
  [ -e "$need" ] || { echo "usb-pulls: $need is not built" >&2; exit 1; }
done
results=$PWD/build/vm-usb-pulls
rm -rf "$results"
mkdir -p "$results"
bash tools/vm/run-in-vm.sh --results "$results" --timeout $((600 + rounds * 900)) \
  --env "PULL_ROUNDS=$rounds" --env "NOTICE_LIMIT=${NOTICE_LIMIT:-3}" \
  -- bash tests/e2e/usb-in-guest.sh build "$results"
