#!/usr/bin/env bash
# What the evidence from flash costs a clean update (figures, not a test): updater-cli updates
# device-sim over JACK (dummy backend) at 64- and 256-frame periods with --trace, and the time of
# the whole update is split by the trace's clock into what the evidence added and the rest:
#   - the erase evidence: the reads before the first block (two before the erase, three after);
#   - the block evidence: the reads after the last block, less the part of them the settle after
#     the last block hides (the reads are made while the answers settle, which the update waited
#     for before the evidence as well);
#   - the settle after FinishUpdate's answer (TimingTable::finishSettleWait, 1 s; a mend of its
#     own: the device's real verdict may follow a stray status).
# "Without the evidence" is the update less those three; the ratio is the update against it.
# The same split of a run made elsewhere (tools/bench/evidence-cost-usb.sh: over the USB gadget in
# the virtual machine): --split TRACE SECONDS.
# Usage: tools/bench/evidence-cost.sh [BUILD_DIR] [RUNS]   (default build, 3 runs a period)
#        tools/bench/evidence-cost.sh --split TRACE SECONDS
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
split_only=''
[ "${1:-}" = --split ] && { split_only=1; shift; }
[ -n "$split_only" ] || build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
if [ -z "$split_only" ]; then
  for need in "$build/updater-cli" "$build/sim/device-sim/device-sim"; do
    [ -x "$need" ] || { echo "evidence-cost: $need is not built" >&2; exit 1; }
  done
  export SESSION_BUILD=$build SESSION_DIR=$build/evidence-cost SESSION_LIMIT=600
  rm -rf "$SESSION_DIR"
  mkdir -p "$SESSION_DIR"
  # shellcheck source=../robot/session.sh
  source tools/robot/session.sh
  trap session_stop_all EXIT
  trap 'session_stop_all; exit 130' INT TERM
fi
sim=''  # PID, set by session_start_sim
settle=2.0  # TimingTable::settleWait, the program's own

# Splits one trace (seconds, direction, bytes) and the run's wall time into the figures above.
split_trace() {
  awk -v total="$2" -v settle="$settle" '
    function cmd() { return $7 }  # F0 52 00 model command
    $2 == "->DEVICE" {
      c = cmd()
      if (c == "02") { if (first_block == "") first_block = $1; last_block = $1; nblocks++ }
      if (c == "60") { read_at = $1; reading = 1; if (first_block == "") nbefore++; else nafter++ }
      if (c == "04") finish_at = $1
      next
    }
    $2 == "<-DEVICE" {
      if (reading && cmd() == "60") {
        t = $1 - read_at
        if (first_block == "") before += t; else after += t
        reading = 0
      }
      if (last_block != "" && finish_at == "" && cmd() == "02") last_answer = $1
      if (finish_at != "" && cmd() == "00") finish_answer = $1
    }
    END {
      hidden = after < settle ? after : settle
      blocks_cost = after - hidden
      finish_settle = total - finish_answer
      without = total - before - blocks_cost - finish_settle
      printf "%d blocks, %d reads before them (%.3f s), %d after them (%.3f s, %.3f s of it within the settle)\n",
             nblocks, nbefore, before, nafter, after, hidden
      printf "update %.3f s; without the evidence %.3f s: ratio %.3f (target 1.3); the settle after FinishUpdate %.3f s (%.3f with it)\n",
             total - finish_settle, without, (total - finish_settle) / without, finish_settle, total / without
    }' "$1"
}

if [ -n "$split_only" ]; then
  split_trace "$1" "$2"
  exit
fi

seconds() { date +%s.%N; }
for period in 64 256; do
  echo "== JACK, period $period frames"
  session_start_jackd "evidence-$$-$period" "$period" || exit 1
  for run in $(seq 1 "$runs"); do
    session_start_sim sim "$SESSION_DIR/sim-$period-$run.log" --tags 1.00,1.00,1.10 || exit 1
    trace=$SESSION_DIR/trace-$period-$run.txt
    start=$(seconds)
    timeout 300 "$build/updater-cli" update --yes --trace "$trace" >"$SESSION_DIR/cli-$period-$run.log" 2>&1 ||
      { echo "evidence-cost: the update failed" >&2; cat "$SESSION_DIR/cli-$period-$run.log" >&2; exit 1; }
    total=$(echo "$(seconds) - $start" | bc)
    session_stop "$sim"
    grep -q '^MAIN equals image 143: yes$' "$SESSION_DIR/sim-$period-$run.log" ||
      { echo "evidence-cost: MAIN does not equal the image" >&2; exit 1; }
    printf 'run %d: ' "$run"
    split_trace "$trace" "$total"
  done
  session_stop_all
done
