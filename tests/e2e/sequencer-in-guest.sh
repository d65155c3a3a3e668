#!/usr/bin/env bash
# Runs inside the virtual machine (tools/test-stages/65-sequencer-vm.sh starts it through
# tools/vm/run-in-vm.sh): the ALSA backend's tests against the kernel's sequencer, and a whole
# update by the real Updater (offscreen, driven by the robot plugin) of device-sim as a sequencer
# client, to MAIN == image. Logs go to RESULTS (a folder the host sees).
# Usage: tests/e2e/sequencer-in-guest.sh BUILD_DIR RESULTS_DIR
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
build=$(cd "$1" && pwd)
results=$2
mkdir -p "$results"

[ -c /dev/snd/seq ] || { echo "sequencer: no /dev/snd/seq in the guest" >&2; exit 1; }
failed=0

# The backend's own tests (and the choice between the sequencer and JACK).
start=$SECONDS
if timeout 600 "$build/tests/platform/alsa/linuxmidi_alsa_tests" --gtest_color=no >"$results/alsa-tests.log" 2>&1; then
  echo "sequencer: backend tests passed ($((SECONDS - start)) s)"
else
  echo "sequencer: backend tests FAILED ($((SECONDS - start)) s):" >&2
  grep -E 'FAILED|Failure|Expected|Which is|Actual|error' "$results/alsa-tests.log" | head -n 60 >&2
  failed=1
fi

# A whole update over the sequencer.
export SESSION_BUILD=$build SESSION_DIR=$results SESSION_LIMIT=600
# shellcheck source=../../tools/robot/session.sh
source tools/robot/session.sh
trap session_stop_all EXIT
# No JACK server here: the program must take the sequencer because it lists the device.
export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=updater-none-$$
start=$SECONDS
sim='' app=''  # PIDs, set by session_start_sim and session_run_updater
if session_start_sim sim "$results/update-sim.log" --alsa --tags B1.0,U1.0,1.10; then
  cat >"$results/update.steps" <<EOF
timeout 120
wait-box #112 | #120
enter
wait-text device | \$DEVICE_FOUND_TEXT
wait-enabled execute
click execute
timeout 600
wait-text status | #108
wait-disabled execute
click exit
EOF
  session_run_updater app "$results/update.log" "$results/update.steps"
  wait "$app"
  rc=$?
  session_stop "$sim"
  if grep -q '^robot: done' "$results/update.log" && [ "$rc" = 0 ] &&
     session_sim_wrote_image "$results/update-sim.log"; then
    echo "sequencer: update by Updater over the sequencer: MAIN equals the image ($((SECONDS - start)) s)"
  else
    echo "sequencer: update over the sequencer FAILED (Updater status $rc, $((SECONDS - start)) s):" >&2
    tail -n 30 "$results/update.log" "$results/update.err" "$results/update-sim.log" >&2
    failed=1
  fi
else
  failed=1
fi
session_stop_all

# A few units at once by updater-cli update --all, and the minimal sequencer client beside them
# (the short form of tools/bench/twenty-seq.sh): every unit must end with MAIN == image and the
# figures must print; they are not judged.
start=$SECONDS
if bash tools/bench/twenty-seq.sh --units 3 --build "$build" --in-guest "$results/units" >"$results/units.log" 2>&1 &&
   grep -q 'every unit ends with MAIN equal to the image: yes' "$results/units.log"; then
  echo "sequencer: 3 units at once by updater-cli: MAIN equals the image on each ($((SECONDS - start)) s)"
  sed 's/^/sequencer:   /' "$results/units/summary.txt"
else
  echo "sequencer: 3 units at once FAILED ($((SECONDS - start)) s):" >&2
  tail -n 30 "$results/units.log" >&2
  failed=1
fi
exit $failed
