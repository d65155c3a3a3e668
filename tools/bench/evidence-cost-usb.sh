#!/usr/bin/env bash
# What the evidence from flash costs a clean update over the USB gadget path (figures, not a
# test): boots the virtual machine once (tools/vm/run-in-vm.sh), plugs device-sim in behind the USB
# MIDI gadget (tools/vm/usb-gadget.sh), and updates it RUNS times with updater-cli --trace, over the
# sequencer and the kernel's USB audio driver. Each run's trace and time are then split on the
# host as tools/bench/evidence-cost.sh splits a JACK run.
# Usage: tools/bench/evidence-cost-usb.sh [RUNS]   (default 3)
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1

if [ "${1:-}" = --in-guest ]; then
  # In the guest: BUILD RESULTS RUNS.
  build=$(cd "$2" && pwd)
  results=$3
  runs=$4
  sim_bin=$build/sim/device-sim/device-sim
  gadget() { bash tools/vm/usb-gadget.sh --sim "$sim_bin" "$@"; }
  product=$("$sim_bin" --print-name) || exit 1
  host_port="$product MIDI 2"
  export SESSION_BUILD=$build SESSION_DIR=$results SESSION_LIMIT=600
  # shellcheck source=../robot/session.sh
  source tools/robot/session.sh
  trap 'session_stop_all; gadget remove' EXIT
  export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=updater-none-$$
  gadget create && gadget plug || exit 1
  for _ in $(seq 1 300); do
    grep -qF "\"$host_port\"" /proc/asound/seq/clients 2>/dev/null && break
    sleep 0.1
  done
  sim=''
  for run in $(seq 1 "$runs"); do
    session_start_sim sim "$results/sim-$run.log" --rawmidi hw:CARD=fmidi --tags 1.00,1.00,1.10 || exit 1
    start=$(date +%s.%N)
    timeout 600 "$build/updater-cli" update --yes --trace "$results/trace-$run.txt" >"$results/cli-$run.log" 2>&1 ||
      { echo "evidence-cost-usb: the update failed" >&2; cat "$results/cli-$run.log" >&2; exit 1; }
    awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f\n", b - a }' >"$results/seconds-$run.txt"
    session_stop "$sim"
    grep -q '^MAIN equals image 143: yes$' "$results/sim-$run.log" ||
      { echo "evidence-cost-usb: MAIN does not equal the image" >&2; exit 1; }
  done
  exit 0
fi

runs=${1:-3}
for need in build/updater-cli build/sim/device-sim/device-sim; do
  [ -e "$need" ] || { echo "evidence-cost-usb: $need is not built" >&2; exit 1; }
done
results=$PWD/build/evidence-cost-usb
rm -rf "$results"
mkdir -p "$results"
bash tools/vm/run-in-vm.sh --results "$results" --timeout $((600 + runs * 300)) \
  -- bash tools/bench/evidence-cost-usb.sh --in-guest build "$results" "$runs" || exit 1
echo "== USB gadget in the virtual machine (sequencer, snd-usb-audio)"
for run in $(seq 1 "$runs"); do
  printf 'run %d: ' "$run"
  bash tools/bench/evidence-cost.sh --split "$results/trace-$run.txt" "$(cat "$results/seconds-$run.txt")"
done
