#!/usr/bin/env bash
# A USB MIDI interface as the kernel's USB audio driver presents it: boots a Debian kernel once
# under QEMU (TCG, tools/vm/run-in-vm.sh) and runs tests/e2e/usb-in-guest.sh there: device-sim
# behind a USB MIDI gadget on dummy_hcd (tools/vm/usb-gadget.sh), updated by the real Updater
# (driven by the robot plugin) and by updater-cli, and cable pulls after the erase, in the middle
# of the writing and during a version check, each followed by a re-plug and a new update to
# MAIN == image. A machine where the VM cannot start fails the stage. Logs: build/vm-usb/.
set -euo pipefail
cd "$(dirname "$0")/../.."
for need in build/Updater build/updater-cli build/sim/device-sim/device-sim \
            build/robot-plugins/generic/libupdater_robot.so; do
  [ -e "$need" ] || { echo "usb stage: $need is not built" >&2; exit 1; }
done
results=$PWD/build/vm-usb
rm -rf "$results"
mkdir -p "$results"
bash tools/vm/run-in-vm.sh --results "$results" --timeout 1200 -- bash tests/e2e/usb-in-guest.sh build "$results"
