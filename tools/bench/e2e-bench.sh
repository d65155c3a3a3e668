#!/usr/bin/env bash
# End-to-end figures (a harness that prints numbers; not a test, not run by CI):
#  1. On a JACK server (dummy backend, sync mode) at 64- and 256-frame periods: the time of a whole
#     update by the real Updater window (offscreen, the robot plugin clicking) against device-sim,
#     beside the floor of 820 x the median round trip of one 2,359-byte block and its answer,
#     measured on the same server by jack_round_trip.
#  2. A whole update through the virtual bus with the link modelled at 0.91 MB/s (USB-MIDI at full
#     speed) beside the link-bound ideal (virtual_update_bench).
# Usage: tools/bench/e2e-bench.sh [BUILD_DIR]   (default build-bench; configured and built here)
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=tools/jobs.sh
source tools/jobs.sh
build=${1:-build-bench}
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j "$UPDATER_BUILD_JOBS" --target updater_program device-sim updater_robot jack_round_trip virtual_update_bench

export SESSION_BUILD=$PWD/$build
export SESSION_DIR=$SESSION_BUILD/bench-e2e
export SESSION_LIMIT=600
export UPDATER_ROBOT_CLOCK=1  # the robot prints its clock before each line
rm -rf "$SESSION_DIR"
mkdir -p "$SESSION_DIR"
# shellcheck source=../robot/session.sh
source tools/robot/session.sh
trap session_stop_all EXIT
trap 'session_stop_all; exit 130' INT TERM

sim='' app=''  # PIDs, set by session_start_sim and session_run_updater

# The seconds the robot printed before the first line matching $2 in log $1.
clock_of() { grep -m1 -- "$2" "$1" | sed 's/^\[ *\([0-9.]*\)\].*/\1/'; }

cat >"$SESSION_DIR/update.steps" <<EOF
timeout 60
wait-box #112 | #120
enter
wait-text device | \$DEVICE_FOUND_TEXT
click execute
timeout 300
wait-text status | #108
click exit
EOF

for period in 64 256; do
  echo "== JACK, period $period frames"
  session_start_jackd "bench-$$-$period" "$period"
  session_start_sim sim "$SESSION_DIR/rtt-sim-$period.log" --tags 1.00,1.00,1.10
  ports=$(sed -n 's/^device-sim: \(.*\) \/ \(.*\) (model.*/\1\t\2/p' "$SESSION_DIR/rtt-sim-$period.log")
  capture=${ports%%$'\t'*}
  playback=${ports#*$'\t'}
  timeout 120 "$SESSION_BUILD/tools/bench/jack_round_trip" "$capture" "$playback" 300 | tee "$SESSION_DIR/rtt-$period.txt"
  session_stop "$sim"

  session_start_sim sim "$SESSION_DIR/update-sim-$period.log" --tags 1.00,1.00,1.10
  session_run_updater app "$SESSION_DIR/update-$period.log" "$SESSION_DIR/update.steps"
  wait "$app" || { echo "the update did not finish:"; cat "$SESSION_DIR/update-$period.log"; exit 1; }
  session_stop "$sim"
  grep -q '^MAIN equals image 143: yes$' "$SESSION_DIR/update-sim-$period.log" ||
    { echo "device-sim: MAIN does not equal the image"; exit 1; }
  log=$SESSION_DIR/update-$period.log
  t_click=$(clock_of "$log" 'robot: click "Execute"')
  t_write=$(clock_of "$log" 'region: 2/2')
  t_done=$(clock_of "$log" 'status: Version update completed.')
  floor=$(sed -n 's/^floor for 820 blocks: \([0-9.]*\) s/\1/p' "$SESSION_DIR/rtt-$period.txt")
  awk -v c="$t_click" -v w="$t_write" -v d="$t_done" -v f="$floor" -v p="$period" 'BEGIN {
    printf "update over JACK (period %s): %.2f s from the click; writing the blocks %.2f s\n", p, d - c, d - w
    printf "floor (820 x median round trip): %.2f s; ratio writing / floor: %.2f\n", f, (d - w) / f
  }' | tee -a "$SESSION_DIR/summary.txt"
  session_stop_all
done

echo "== virtual bus, link 0.91 MB/s"
timeout 300 "$SESSION_BUILD/tools/bench/virtual_update_bench" 910000 | tee -a "$SESSION_DIR/summary.txt"
