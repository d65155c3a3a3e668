#!/usr/bin/env bash
# Loss and time of the Linux MIDI paths (a harness that prints figures; not a test, not run by CI):
# for each path, MESSAGES numbered 2,359-byte SysEx messages to device-sim --echo and back
# (midi_loss_bench: lost, damaged, round trip), then UPDATES whole updates by the real Updater
# (offscreen, the robot clicking) of device-sim: how many ended with MAIN == image, and the time
# from "Execute" to the end. Paths: jackd and PipeWire's JACK at quanta 64 and 256 on this machine,
# then, in the virtual machine (tools/vm/), the kernel's ALSA sequencer and jackd at 256 for scale
# (TCG runs about ten times slower than the host).
# Usage: tools/bench/midi-path-bench.sh [BUILD_DIR] [MESSAGES] [UPDATES]   (default build 2000 3)
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
# shellcheck source=tools/jobs.sh
source tools/jobs.sh
build=$(cd "${1:-build}" && pwd)
messages=${2:-2000}
updates=${3:-3}
guest=${MIDI_PATH_BENCH_GUEST:-}

export SESSION_BUILD=$build
export SESSION_DIR=${MIDI_PATH_BENCH_DIR:-$build/bench-midi-path}
export SESSION_LIMIT=3600
export UPDATER_ROBOT_CLOCK=1
mkdir -p "$SESSION_DIR"
# shellcheck source=../robot/session.sh
source tools/robot/session.sh
trap session_stop_all EXIT
trap 'session_stop_all; exit 130' INT TERM

clock_of() { grep -m1 -- "$2" "$1" | sed 's/^\[ *\([0-9.]*\)\].*/\1/'; }

cat >"$SESSION_DIR/update.steps" <<EOF
timeout 120
wait-box #112 | #120
enter
wait-text device | \$DEVICE_FOUND_TEXT
click execute
timeout 900
wait-text status | #108
click exit
EOF
# A failed update opens a box, which ends the robot's wait at once (the program exits with 3).

# measure NAME SIM_ARGS...: the echo figures and the updates of one path (its server running).
measure() {
  local name=$1
  shift
  local tag=${name//[^A-Za-z0-9]/_}
  local sim app  # PIDs, set by session_start_sim and session_run_updater
  local backend=--jack
  [[ " $* " == *" --alsa "* ]] && backend=--alsa
  session_start_sim sim "$SESSION_DIR/$tag-echo-sim.log" "$@" --echo || return 1
  timeout 3600 "$build/tools/bench/midi_loss_bench" "$backend" --count "$messages" >"$SESSION_DIR/$tag-echo.txt" 2>&1
  session_stop "$sim"
  local ok=0 total=0 i t_click t_done times=()
  for i in $(seq 1 "$updates"); do
    session_start_sim sim "$SESSION_DIR/$tag-update$i-sim.log" "$@" --tags 1.00,1.00,1.10 || return 1
    session_run_updater app "$SESSION_DIR/$tag-update$i.log" "$SESSION_DIR/update.steps"
    wait "$app"
    session_stop "$sim"
    total=$((total + 1))
    if grep -q '^MAIN equals image 143: yes$' "$SESSION_DIR/$tag-update$i-sim.log"; then
      ok=$((ok + 1))
      t_click=$(clock_of "$SESSION_DIR/$tag-update$i.log" 'robot: click "Execute"')
      t_done=$(clock_of "$SESSION_DIR/$tag-update$i.log" 'status: Version update completed.')
      [ -n "$t_click" ] && [ -n "$t_done" ] && times+=("$(awk "BEGIN {print $t_done - $t_click}")")
    fi
  done
  local lost rtt mean=-
  lost=$(sed -n 's/^lost: \([0-9]*\).*/\1/p' "$SESSION_DIR/$tag-echo.txt")
  rtt=$(sed -n 's/^round trip ms: median \([0-9.]*\).*/\1/p' "$SESSION_DIR/$tag-echo.txt")
  [ ${#times[@]} -gt 0 ] && mean=$(printf '%s\n' "${times[@]}" | awk '{s+=$1} END {printf "%.1f", s/NR}')
  printf 'RESULT | %-28s | %5s / %-5s | %8s ms | %s / %s | %6s s |\n' "$name" "${lost:-?}" "$messages" "${rtt:-?}" \
    "$ok" "$total" "$mean" | tee -a "$SESSION_DIR/results.txt"
}

if [ -z "$guest" ]; then
  cmake --build "$build" -j "$UPDATER_BUILD_JOBS" --target updater_program device-sim updater_robot midi_loss_bench linuxmidi_alsa_tests >/dev/null
  : >"$SESSION_DIR/results.txt"
  echo "RESULT | path                         | lost / sent   | echo round trip | updates OK | update |"
  for q in 64 256; do
    session_start_jackd "bench-$$-$q" "$q" && measure "jackd, period $q (host)"
    session_stop_all
  done
  for q in 64 256; do
    ( session_start_pipewire "$q" && measure "PipeWire JACK, quantum $q (host)"; session_stop_all )
  done
  bash tools/vm/run-in-vm.sh --results "$SESSION_DIR/vm" --timeout 7200 --env MIDI_PATH_BENCH_GUEST=1 \
    --env MIDI_PATH_BENCH_DIR="$SESSION_DIR/vm" -- bash tools/bench/midi-path-bench.sh "$build" "$messages" "$updates"
  cat "$SESSION_DIR/vm/results.txt" >>"$SESSION_DIR/results.txt" 2>/dev/null
  echo "== results ($SESSION_DIR/results.txt)"
  cat "$SESSION_DIR/results.txt"
else
  : >"$SESSION_DIR/results.txt"
  export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=bench-none-$$
  measure "ALSA sequencer (VM)" --alsa
  session_start_jackd "bench-vm-$$" 256 && measure "jackd, period 256 (VM)"
fi
