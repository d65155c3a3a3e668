#!/usr/bin/env bash
# Many interfaces at once on the ALSA sequencer, against a minimal client of the same MIDI system.
# The kernel's sequencer exists only in the virtual machine: the host part boots it once
# (tools/vm/run-in-vm.sh) and runs this script again inside (--in-guest), which measures in one run:
#  1. one update alone: one device-sim --alsa unit and `updater-cli update`;
#  2. the minimal client (tools/bench/SeqRoundTrip.cpp) writing MAIN to one unit, alone;
#  3. N units and `updater-cli update --all`, with the minimal client writing to a unit of its own
#     beside them;
# then, on the host, the same pair over a jackd (dummy backend, period 64): `updater-cli update`
# and the JACK minimal client (tools/bench/JackRoundTrip.cpp), one after the other.
# Printed beside their targets: the time of the N / the update alone (target at most 1.2); CPU
# time per acknowledged block of updater-cli / of the minimal client (target at most 1.5), on the
# sequencer and on JACK; with the machine's load (/proc/loadavg) when each was taken. Both CPU
# figures cover the same phase, the blocks: the minimal client times its block loop itself;
# updater-cli's CPU time is sampled beside it (see run_cli) from the moment every unit has begun
# writing to the one the first unit has written its last block, over the blocks written in
# between (start-up, erase and read-back stay out of it; the whole run's figure is printed too).
# Every unit must end with MAIN equal to the image; the exit status is 0 only then (no figure is
# judged).
#
# Usage: tools/bench/twenty-seq.sh [--units N] [--build DIR] [--no-jack | --jack-only]
#        (defaults: 20 units, build dir build; the programs must be built:
#        updater-cli, device-sim, seq_round_trip, jack_round_trip)
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1

units=20
build=build
jack=1
vm=1
guest=0
results=
while [ $# -gt 0 ]; do
  case $1 in
    --units) units=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --no-jack) jack=0; shift ;;
    --jack-only) vm=0; shift ;;
    --in-guest) guest=1; results=$2; shift 2 ;;
    *) echo "usage: $0 [--units N] [--build DIR] [--no-jack | --jack-only]" >&2; exit 2 ;;
  esac
done
if ! [[ $units =~ ^[0-9]+$ ]] || [ "$units" -lt 1 ] || [ "$units" -gt 20 ]; then
  echo "twenty-seq: --units takes 1 to 20" >&2
  exit 2
fi
build=$(cd "$build" && pwd)
cli=$build/apps/updater-cli/updater-cli
[ -x "$cli" ] || cli=$build/updater-cli
for need in "$cli" "$build/sim/device-sim/device-sim" "$build/tools/bench/seq_round_trip"; do
  [ -x "$need" ] || { echo "twenty-seq: $need is not built" >&2; exit 1; }
done

fail() {
  echo "twenty-seq: $*" >&2
  exit 1
}
load() { cut -d' ' -f1-3 /proc/loadavg; }
# a / b, or n/a where either is no number (a figure that could not be taken).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# Runs updater-cli with the arguments given and --json, its lines to $1.log as they come (each in
# one write), and writes "WALL_SECONDS CPU_SECONDS BLOCKS SWITCHES WHOLE_CPU_SECONDS" to $1.time:
# the whole run's wall time; the CPU time of the program (all its threads) over the blocks phase,
# from the moment every unit has begun writing to the one the first unit has written its last
# block, the blocks written in that window and the voluntary context switches per block in it; and the CPU
# time of the whole run. Nothing reads the output
# while the program runs: a sampler notes, every SAMPLE_S seconds, how far the program has written
# its output (/proc/PID/fdinfo/1) and its CPU time (/proc/PID/stat), and the window is found
# afterwards by matching those offsets with the lines of the log.
SAMPLE_S=0.1
run_cli() {
  local out=$1
  shift
  local t0 t1 rc pid pos cpu line stat ns
  rm -f "$out.time"
  : >"$out.samples"
  t0=$(date +%s.%N)
  "$cli" "$@" --json >"$out.log" 2>"$out.err" &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    pos='' cpu=''
    # (The program may end between two reads: then the files are gone, and so is the loop.)
    {
      while read -r line; do
        [[ $line == pos:* ]] && pos=${line#pos:} && pos=${pos//[[:space:]]/}
      done <"/proc/$pid/fdinfo/1"
      read -r stat <"/proc/$pid/stat"
    } 2>/dev/null || break
    stat=${stat##*) }  # the fields after the command name; utime and stime are the 12th and 13th
    read -r -a fields <<<"$stat"
    cpu=$((fields[11] + fields[12]))
    # The threads' run time (schedstat's first field) and voluntary switches, in one pass.
    # (A command substitution, not a process one: the virtual machine has no /dev/fd.)
    ns=$(awk 'FILENAME ~ /schedstat$/ { ns += $1; next }
        /^voluntary_ctxt_switches:/ { sw += $2 } END { if (ns > 0) printf "%d %d\n", ns, sw }' \
      /proc/"$pid"/task/*/schedstat /proc/"$pid"/task/*/status 2>/dev/null)
    [ -n "$pos" ] && [ -n "$ns" ] && echo "$pos $cpu $ns" >>"$out.samples"
    sleep "$SAMPLE_S"
  done
  wait "$pid"
  rc=$?
  t1=$(date +%s.%N)
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }') $(blocks_window "$out.samples" "$out.log")" \
    "$(awk -v c="$(tail -n1 "$out.samples" | cut -d' ' -f2)" -v t="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", c / t }')" \
    >"$out.time"
  return $rc
}

# "CPU_SECONDS BLOCKS SWITCHES" of the blocks phase (SWITCHES: voluntary context switches of all
# threads per block: a thread that sleeps until another wakes it; preemptions, which follow the
# machine's load, are left out), from the samples ($1: "OFFSET CPU_TICKS CPU_NS SWITCHES" lines:
# the ticks of the whole process, dead threads included, and the nanoseconds its live threads have
# run, which the phase is measured in, as ticks are too coarse for a short phase; when threads
# ended within it (units that finished), the live threads' time falls well short of the ticks
# and the ticks are taken, the switches then n/a) and the program's --json log ($2); "n/a 0" when
# the samples do not span the phase. A unit has written its last block at its progress line that
# reaches the total, or at its first line of a later phase (the progress lines are spaced out, so
# the last block's own line may never come).
blocks_window() {
  awk -v ticks="$(getconf CLK_TCK)" '
    # The state after every line that ended at or before the offset of a sample: bytes written by all
    # units, units seen writing, whether one has written its last block.
    function emit_until(offset) {
      while (k <= ns && spos[k] < offset) { ssum[k] = sum; sseen[k] = seen; sended[k] = ended; k++ }
    }
    FNR == NR { ns++; spos[ns] = $1; sticks[ns] = $2; scpu[ns] = $3; sswitch[ns] = $4; next }
    FNR == 1 { k = 1 }
    {
      off += length($0) + 1
      emit_until(off)
      if (match($0, /"phase":"write","bytes":[0-9]+,"total":[0-9]+/)) {
        split(substr($0, RSTART, RLENGTH), f, /[:,]/)
        bytes = f[4] + 0; total = f[6] + 0
        unit = 0
        if (match($0, /"unit":[0-9]+/)) unit = substr($0, RSTART + 7, RLENGTH - 7) + 0
        if (!(unit in last)) { last[unit] = 0; seen++ }
        sum += bytes - last[unit]; last[unit] = bytes
        if (bytes >= total) ended = 1
      } else if (match($0, /"phase":"[a-z]+"/)) {
        unit = 0
        if (match($0, /"unit":[0-9]+/)) unit = substr($0, RSTART + 7, RLENGTH - 7) + 0
        if (unit in last) ended = 1
      }
    }
    END {
      emit_until(off + 1e18)
      units = seen
      for (i = 1; i <= ns; i++) if (!a && sseen[i] >= units) a = i
      for (i = 1; i <= ns; i++) if (!b && sended[i]) b = i
      if (!a || !b || b <= a || ssum[b] <= ssum[a]) { print "n/a 0 n/a"; exit }
      n = (ssum[b] - ssum[a]) / 2048
      live = (scpu[b] - scpu[a]) / 1e9
      whole = (sticks[b] - sticks[a]) / ticks
      if (live >= 0.8 * whole - 3 / ticks) printf "%.6f %d %.1f\n", live, n, (sswitch[b] - sswitch[a]) / n
      else printf "%.6f %d n/a\n", whole, n
    }' "$1" "$2"
}

# The "CLIENT:PORT" pair of the device-sim whose log is $1: "CAPTURE PLAYBACK".
sim_addresses() {
  sed -n 's/^device-sim: \([0-9]*:[0-9]*\) .* \/ \([0-9]*:[0-9]*\) .*(model.*/\1 \2/p' "$1"
}
blocks_of() { sed -n 's/^blocks written: \([0-9]*\)$/\1/p' "$1"; }
check_main() { grep -q '^MAIN equals image 143: yes$' "$1" || fail "$(basename "$1"): MAIN does not equal the image"; }
switches_of() { sed -n 's/^voluntary context switches per acknowledged block: \([0-9.]*\)$/\1/p' "$1"; }
cpu_per_block_us() {
  awk -v c="$1" -v n="$2" 'BEGIN { if (c ~ /^[0-9.]+$/ && n > 0) printf "%.1f", c * 1e6 / n; else print "n/a" }'
}

if [ "$guest" = 0 ]; then
  host_results=$build/bench-twenty-seq
  rm -rf "$host_results"
  mkdir -p "$host_results"
  if [ "$vm" = 1 ]; then
    echo "== $units sequencer units in the VM ($(nproc) host cores, host load $(load))"
    bash tools/vm/run-in-vm.sh --results "$host_results" --timeout 3000 -- \
      bash tools/bench/twenty-seq.sh --units "$units" --build "$build" --in-guest "$host_results" ||
      fail "the run in the VM failed"
  fi
  touch "$host_results/summary.txt"
  if [ "$jack" = 1 ] && [ -x "$build/tools/bench/jack_round_trip" ]; then
    export SESSION_BUILD=$build SESSION_DIR=$host_results/jack SESSION_LIMIT=900
    mkdir -p "$SESSION_DIR"
    # shellcheck source=../robot/session.sh
    source tools/robot/session.sh
    trap session_stop_all EXIT
    dir=$SESSION_DIR
    sim='' rtt=''  # PIDs, set by session_start_sim
    session_start_jackd "twenty-seq-$$" 64 || fail "jackd did not start"
    session_start_sim sim "$dir/cli-sim.log" --card 1 --tags 1.00,1.00,1.10 || fail "device-sim did not start"
    jack_load=$(load)
    run_cli "$dir/cli" update --yes || fail "updater-cli over JACK failed (see $dir/cli.log, $dir/cli.err)"
    session_stop "$sim"
    check_main "$dir/cli-sim.log"
    session_start_sim rtt "$dir/rtt-sim.log" --card 2 --tags 1.00,1.00,1.10 || fail "device-sim did not start"
    ports=$(sed -n 's/^device-sim: \(.*\) \/ \(.*\) (model.*/\1\t\2/p' "$dir/rtt-sim.log")
    timeout 300 "$build/tools/bench/jack_round_trip" "${ports%%$'\t'*}" "${ports#*$'\t'}" 820 >"$dir/rtt.txt" ||
      fail "jack_round_trip failed"
    session_stop "$rtt"
    read -r _ cli_cpu cli_blocks cli_switches cli_whole <"$dir/cli.time"
    cli_us=$(cpu_per_block_us "$cli_cpu" "$cli_blocks")
    cli_whole_us=$(cpu_per_block_us "$cli_whole" "$(blocks_of "$dir/cli-sim.log")")
    rtt_us=$(sed -n 's/^CPU per acknowledged block: \([0-9.]*\) us$/\1/p' "$dir/rtt.txt")
    rtt_switches=$(switches_of "$dir/rtt.txt")
    {
      echo "== JACK on the host (jackd dummy, period 64; load $jack_load)"
      printf 'CPU per acknowledged block: updater-cli %s us (over %s blocks; %s us over its whole run), minimal JACK client %s us: %s (target at most 1.5)\n' \
        "$cli_us" "$cli_blocks" "$cli_whole_us" "$rtt_us" "$(ratio "$cli_us" "$rtt_us")"
      printf 'voluntary context switches per acknowledged block: updater-cli %s, minimal JACK client %s\n' "$cli_switches" "$rtt_switches"
    } >>"$host_results/summary.txt"
  fi
  cat "$host_results/summary.txt"
  exit 0
fi

# ---- in the guest -------------------------------------------------------------------------------
[ -c /dev/snd/seq ] || fail "no /dev/snd/seq in the guest"
export SESSION_BUILD=$build SESSION_DIR=$results/seq SESSION_LIMIT=2400
mkdir -p "$SESSION_DIR"
# shellcheck source=../robot/session.sh
source tools/robot/session.sh
trap session_stop_all EXIT
export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=twenty-seq-none-$$
dir=$SESSION_DIR
TAGS=1.00,1.00,1.10
s=''  # PID, set by session_start_sim

# 1. one update alone.
session_start_sim s "$dir/alone-sim.log" --alsa --tags "$TAGS" || fail "device-sim did not start"
alone_load=$(load)
run_cli "$dir/alone" update --yes || fail "the update alone failed (see $dir/alone.log, $dir/alone.err)"
session_stop "$s"
check_main "$dir/alone-sim.log"
read -r alone_wall alone_cpu alone_blocks alone_switches alone_whole <"$dir/alone.time"
alone_us=$(cpu_per_block_us "$alone_cpu" "$alone_blocks")
alone_whole_us=$(cpu_per_block_us "$alone_whole" "$(blocks_of "$dir/alone-sim.log")")

# 2. the minimal client alone.
session_start_sim s "$dir/rtt-sim.log" --alsa --tags "$TAGS" || fail "device-sim did not start"
rtt_load=$(load)
# shellcheck disable=SC2046 # the two addresses are two arguments
timeout 1200 "$build/tools/bench/seq_round_trip" $(sim_addresses "$dir/rtt-sim.log") >"$dir/rtt.txt" 2>&1 ||
  fail "seq_round_trip failed (see $dir/rtt.txt)"
session_stop "$s"
rtt_us=$(sed -n 's/^CPU per acknowledged block: \([0-9.]*\) us$/\1/p' "$dir/rtt.txt")

# 3. N units at once, the minimal client beside them on a unit of its own (started after
#    updater-cli has taken every unit, so that it does not take that one).
declare -a sims
for ((n = 1; n <= units; n++)); do
  session_start_sim s "$dir/sim$n.log" --alsa --tags "$TAGS" || fail "device-sim $n did not start"
  sims[n]=$s
done
all_load0=$(load)
run_cli "$dir/all" update --all --yes &
all=$!
# Each unit taken is told by a "device" line.
taken() {
  local n
  n=$(grep -c '"event":"device"' "$dir/all.log" 2>/dev/null)
  [ "${n:-0}" -ge "$units" ]
}
for _ in $(seq 1 1200); do
  taken && break
  kill -0 "$all" 2>/dev/null || break
  sleep 0.05
done
taken || fail "updater-cli did not take the $units units"
session_start_sim s "$dir/beside-sim.log" --alsa --tags "$TAGS" || fail "device-sim beside did not start"
# shellcheck disable=SC2046 # the two addresses are two arguments
timeout 2400 "$build/tools/bench/seq_round_trip" $(sim_addresses "$dir/beside-sim.log") >"$dir/beside.txt" 2>&1 ||
  echo "twenty-seq: the minimal client beside the $units failed (see $dir/beside.txt)" >&2
wait "$all" || fail "updater-cli update --all failed (see $dir/all.log, $dir/all.err)"
all_load1=$(load)
session_stop "$s"
total_blocks=0
for ((n = 1; n <= units; n++)); do
  session_stop "${sims[n]}"
  check_main "$dir/sim$n.log"
  total_blocks=$((total_blocks + $(blocks_of "$dir/sim$n.log")))
done
read -r all_wall all_cpu all_blocks all_switches all_whole <"$dir/all.time"
all_us=$(cpu_per_block_us "$all_cpu" "$all_blocks")
all_whole_us=$(cpu_per_block_us "$all_whole" "$total_blocks")
beside_us=$(sed -n 's/^CPU per acknowledged block: \([0-9.]*\) us$/\1/p' "$dir/beside.txt")

{
  echo "== ALSA sequencer in the VM ($(nproc) guest processors)"
  printf 'one update alone: %s s, CPU per acknowledged block %s us over %s blocks (%s us over its whole run; load %s)\n' \
    "$alone_wall" "$alone_us" "$alone_blocks" "$alone_whole_us" "$alone_load"
  printf 'minimal client alone: CPU per acknowledged block %s us (load %s)\n' "$rtt_us" "$rtt_load"
  printf 'voluntary context switches per acknowledged block: updater-cli alone %s, minimal client alone %s; updater-cli of the %s %s, minimal client beside them %s\n' \
    "$alone_switches" "$(switches_of "$dir/rtt.txt")" "$units" "$all_switches" "$(switches_of "$dir/beside.txt")"
  printf '%s units by update --all: %s s (the slowest), CPU per acknowledged block %s us over %s of %s blocks (%s us over the whole run; load %s, then %s)\n' \
    "$units" "$all_wall" "$all_us" "$all_blocks" "$total_blocks" "$all_whole_us" "$all_load0" "$all_load1"
  printf 'minimal client beside them: CPU per acknowledged block %s us\n' "$beside_us"
  printf 'slowest of %s / one alone: %s (target at most 1.2)\n' "$units" "$(ratio "$all_wall" "$alone_wall")"
  printf 'CPU per acknowledged block, updater-cli / minimal client: alone %s, beside the %s: %s (target at most 1.5)\n' \
    "$(ratio "$alone_us" "$rtt_us")" "$units" "$(ratio "$all_us" "$beside_us")"
  echo "every unit ends with MAIN equal to the image: yes"
} | tee "$results/summary.txt"
