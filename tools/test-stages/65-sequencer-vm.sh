#!/usr/bin/env bash
# The kernel's ALSA sequencer, which containers lack: boots a Debian kernel once under QEMU (TCG,
# tools/vm/run-in-vm.sh) and runs tests/e2e/sequencer-in-guest.sh there: the ALSA backend's
# loopback tests and the order of the Linux MIDI systems, then a whole update by the real Updater
# of device-sim as a sequencer client, to MAIN == image. A machine where the VM cannot start fails
# the stage. Logs: build/vm-sequencer/.
set -euo pipefail
cd "$(dirname "$0")/../.."
for need in build/Updater build/sim/device-sim/device-sim build/tests/platform/alsa/linuxmidi_alsa_tests \
            build/robot-plugins/generic/libupdater_robot.so build/tools/bench/seq_round_trip; do
  [ -e "$need" ] || { echo "sequencer stage: $need is not built" >&2; exit 1; }
done
results=$PWD/build/vm-sequencer
rm -rf "$results"
mkdir -p "$results"
bash tools/vm/run-in-vm.sh --results "$results" --timeout 1200 -- bash tests/e2e/sequencer-in-guest.sh build "$results"
