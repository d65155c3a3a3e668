#!/usr/bin/env bash
# Copies side by side (a harness that prints figures; with --copies 4 it is also the end-to-end
# case "four_copies" of tests/e2e/run-e2e.sh, which only looks at its exit status).
#
# One JACK server (dummy backend, sync mode, period 64 frames), then in the same run:
#  1. one update alone: device-sim card 1 and one Updater, nothing else on the server;
#  2. N devices (device-sim cards 1..N) and N copies of Updater (instances 1..N), copy 1 started
#     first and left to find its device before the others are plugged in (instance 1 looks for the
#     names without a number, which every other device's names contain too); then all N click
#     "Execute" at once.
# Every device must end with MAIN equal to the image and every copy with "Version update
# completed."; the exit status is 0 only then. Printed:
#  - the time from the click on "Execute" to "Version update completed." of the update alone and
#    of each of the N, the slowest of the N and its ratio to the one alone;
#  - each copy's CPU time (every thread of the process) per acknowledged block in the writing
#    phase, between the first and the last "Data transmit" line the robot saw; the robot ticks in
#    the process 20 times a second and is counted with it;
#  - each copy's proportional (Pss) and private memory once its update has completed;
#  - each device-sim's CPU time per block over the whole run of the N (its idle JACK cycles while
#    others finish included), and jackd's CPU time over the same span.
# Everything runs in a network namespace of its own when `unshare` can make one, so that the
# copies' instance claims (abstract sockets) meet no copy of the program running elsewhere.
#
# Usage: tools/bench/twenty-bench.sh [--copies N] [--build DIR] [--out DIR] [--no-build]
#        (defaults: 20 copies, build dir build-bench, configured and built here; output in
#        DIR/bench-twenty)
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=tools/jobs.sh
source tools/jobs.sh

copies=20
build="build-bench"  # quoted: shellcheck takes build-bench for a subtraction
out=
do_build=1
while [ $# -gt 0 ]; do
  case $1 in
    --copies) copies=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    *) echo "usage: $0 [--copies N] [--build DIR] [--out DIR] [--no-build]" >&2; exit 2 ;;
  esac
done
if ! [[ $copies =~ ^[0-9]+$ ]] || [ "$copies" -lt 1 ] || [ "$copies" -gt 20 ]; then
  echo "twenty-bench: --copies takes 1 to 20" >&2
  exit 2
fi

if [ "${UPDATER_BENCH_NETNS:-}" != 1 ]; then
  if [ "$do_build" = 1 ]; then
    cmake --preset bench -B "$build" >/dev/null
    cmake --build "$build" -j "$UPDATER_BUILD_JOBS" --target updater_program device-sim updater_robot
  fi
  args=(--copies "$copies" --build "$build" --no-build)
  [ -n "$out" ] && args+=(--out "$out")
  # A network namespace of its own (as root, or as a user through a user namespace).
  ns=()
  if [ "$(id -u)" = 0 ]; then ns=(unshare --net); else ns=(unshare --user --map-root-user --net); fi
  if "${ns[@]}" true 2>/dev/null; then
    UPDATER_BENCH_NETNS=1 exec "${ns[@]}" bash "$0" "${args[@]}"
  fi
  echo "twenty-bench: no network namespace can be made here; the copies share the machine's claims" >&2
  UPDATER_BENCH_NETNS=1 exec bash "$0" "${args[@]}"
fi

build=$(cd "$build" && pwd)
for need in "$build/Updater" "$build/sim/device-sim/device-sim" "$build/robot-plugins/generic/libupdater_robot.so"; do
  [ -e "$need" ] || { echo "twenty-bench: $need is not built" >&2; exit 1; }
done

export SESSION_BUILD=$build
export SESSION_DIR=${out:-$build/bench-twenty}
export SESSION_LIMIT=900
export UPDATER_ROBOT_CLOCK=cpu  # the robot prints its clock and the process's CPU time
rm -rf "$SESSION_DIR"
mkdir -p "$SESSION_DIR"
# shellcheck source=../robot/session.sh
source tools/robot/session.sh
trap session_stop_all EXIT
trap 'session_stop_all; exit 130' INT TERM

dir=$SESSION_DIR
TAGS=1.00,1.00,1.10
BLOCK=2048

fail() {
  echo "twenty-bench: $*" >&2
  exit 1
}

# The PID of the program that `timeout` (PID $1) runs.
child_of() { pgrep -P "$1" | head -n1; }

# CPU time in nanoseconds that every thread of process $1 has used so far.
cpu_ns() {
  local sum=0 t
  for t in /proc/"$1"/task/*/schedstat; do
    read -r v _ <"$t" 2>/dev/null || continue
    sum=$((sum + v))
  done
  echo "$sum"
}

# Memory of process $1 in kB: "PSS PRIVATE_DIRTY PRIVATE". Pss shares every page among the
# processes that map it (JACK's shared segment with jackd and every other client); private dirty is
# what the process wrote for itself; private adds the clean pages no other process maps, which
# for a copy alone includes the pages of its libraries.
memory_kb() {
  awk '/^Pss:/ { pss = $2 } /^Private_Dirty:/ { dirty = $2 } /^Private_(Clean|Dirty):/ { priv += $2 }
       END { print pss, dirty, priv }' "/proc/$1/smaps_rollup"
}

# Robot log fields: "[ seconds cpu seconds] label: text".
clock_of() { grep -m1 -- "$2" "$1" | sed 's/^\[ *\([0-9.]*\) .*/\1/'; }

# Update time of log $1: from the click on "Execute" to "Version update completed.".
update_seconds() {
  local click done_
  click=$(clock_of "$1" 'robot: click "Execute"')
  done_=$(clock_of "$1" 'status: Version update completed.')
  [ -n "$click" ] && [ -n "$done_" ] || return 1
  awk -v a="$click" -v b="$done_" 'BEGIN { printf "%.2f", b - a }'
}

# CPU microseconds per acknowledged block in the writing phase of log $1: between the first and
# the last status line "Data transmit  OFFSET / TOTAL" the robot printed.
cpu_per_block_us() {
  grep 'status: Data transmit' "$1" |
    sed 's/^\[ *[0-9.]* cpu *\([0-9.]*\)\] status: Data transmit *\([0-9]*\) .*/\1 \2/' |
    awk -v block=$BLOCK 'NR == 1 { c0 = $1; o0 = $2 } { c1 = $1; o1 = $2 }
      END { n = (o1 - o0) / block; if (n < 1) exit 1; printf "%.1f %d\n", (c1 - c0) * 1e6 / n, n }'
}

# Steps of one copy: the start-up, the device found, then "Execute" once $go exists; after
# the update it waits for $measured before it clicks "Exit".
steps_of() {
  local title=$1 go=$2 measured=$3
  cat <<EOF
timeout 120
wait-box #112 | #120
enter
$title
wait-text device | \$DEVICE_FOUND_TEXT
wait-enabled execute
wait-file $go
click execute
timeout 600
wait-text status | #108
wait-disabled execute
wait-file $measured
click exit
EOF
}

check_sim_summary() {
  grep -q '^MAIN equals image 143: yes$' "$1" || fail "$(basename "$1"): MAIN does not equal the image"
  grep -q '^error answers sent: 0$' "$1" || fail "$(basename "$1"): the device sent error answers"
}

echo "== $copies copies side by side, JACK period 64 frames ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
session_start_jackd "bench-twenty-$$" 64 || fail "jackd did not start"
sim='' app='' s='' a=''  # PIDs, set by session_start_sim and session_run_updater
jackd_pid=$(child_of "${SESSION_PIDS[0]}")

# ---- 1. one update alone --------------------------------------------------------------------
session_start_sim sim "$dir/alone-sim.log" --card 1 --tags "$TAGS" || fail "device-sim did not start"
steps_of "title | \$INSTANCE_NAME_FIRST" "$dir/alone.go" "$dir/alone.measured" >"$dir/alone.steps"
touch "$dir/alone.go"
session_run_updater app "$dir/alone.log" "$dir/alone.steps"
session_wait_line "$dir/alone.log" '^\[.*\] status: Version update completed' 300 "$app" ||
  fail "the update alone did not complete (see $dir/alone.log)"
read -r alone_pss alone_dirty alone_priv < <(memory_kb "$(child_of "$app")")
touch "$dir/alone.measured"
wait "$app" || fail "the Updater alone ended with status $?"
session_stop "$sim"
check_sim_summary "$dir/alone-sim.log"
alone=$(update_seconds "$dir/alone.log") || fail "no update time in $dir/alone.log"
read -r alone_cpu alone_blocks < <(cpu_per_block_us "$dir/alone.log") || fail "no writing phase in $dir/alone.log"

# ---- 2. N side by side ----------------------------------------------------------------------
go=$dir/all.go
measured=$dir/all.measured
declare -a sims apps
session_start_sim s "$dir/sim1.log" --card 1 --tags "$TAGS" || fail "device-sim 1 did not start"
sims[1]=$s
steps_of "title | \$INSTANCE_NAME_FIRST" "$go" "$measured" >"$dir/copy1.steps"
session_run_updater a "$dir/copy1.log" "$dir/copy1.steps"
apps[1]=$a
session_wait_line "$dir/copy1.log" '^\[.*\] device: Device found' 60 "$a" || fail "copy 1 did not find device 1"
for ((n = 2; n <= copies; n++)); do
  session_start_sim s "$dir/sim$n.log" --card "$n" --tags "$TAGS" || fail "device-sim $n did not start"
  sims[n]=$s
done
for ((n = 2; n <= copies; n++)); do
  # Copies 2..N take the free instance numbers in the order they start; each finds the device
  # of its own number.
  steps_of "" "$go" "$measured" >"$dir/copy$n.steps"
  session_run_updater a "$dir/copy$n.log" "$dir/copy$n.steps"
  apps[n]=$a
done
for ((n = 2; n <= copies; n++)); do
  session_wait_line "$dir/copy$n.log" '^\[.*\] device: Device found' 120 "${apps[n]}" ||
    fail "copy $n did not find its device (see $dir/copy$n.log)"
done

declare -a sim_pids sim_cpu0
for ((n = 1; n <= copies; n++)); do
  sim_pids[n]=$(child_of "${sims[n]}")
  sim_cpu0[n]=$(cpu_ns "${sim_pids[n]}")
done
jackd_cpu0=$(cpu_ns "$jackd_pid")
t0=$(date +%s.%N)
touch "$go"
declare -a mem
for ((n = 1; n <= copies; n++)); do
  session_wait_line "$dir/copy$n.log" '^\[.*\] status: Version update completed' 600 "${apps[n]}" ||
    fail "copy $n did not complete its update (see $dir/copy$n.log)"
done
t1=$(date +%s.%N)
jackd_cpu1=$(cpu_ns "$jackd_pid")
declare -a sim_cpu1
for ((n = 1; n <= copies; n++)); do
  sim_cpu1[n]=$(cpu_ns "${sim_pids[n]}")
  mem[n]=$(memory_kb "$(child_of "${apps[n]}")")
done
touch "$measured"
for ((n = 1; n <= copies; n++)); do
  wait "${apps[n]}" || fail "copy $n ended with status $?"
done
for ((n = 1; n <= copies; n++)); do
  session_stop "${sims[n]}"
  check_sim_summary "$dir/sim$n.log"
done
grep -q '^\[.*\] window: .* Updater$' "$dir/copy1.log" || fail "copy 1 is not instance 1"

# ---- figures --------------------------------------------------------------------------------
{
  echo "== one update alone"
  printf 'update time (Execute to "Version update completed."): %s s\n' "$alone"
  printf 'CPU per acknowledged block while writing: %s us (over %s blocks)\n' "$alone_cpu" "$alone_blocks"
  printf 'memory after the update: Pss %s kB, private dirty %s kB, private %s kB\n' "$alone_pss" "$alone_dirty" "$alone_priv"
  echo "== $copies copies at once (wall time of the whole run: $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }') s)"
  printf '%-5s %-7s %-11s %-15s %-9s %-18s %-13s %s\n' copy window "update [s]" "CPU/block [us]" "Pss [kB]" "private dirty [kB]" "private [kB]" \
    "device-sim CPU/block [us]"
  slowest=0
  cpu_max=0
  for ((n = 1; n <= copies; n++)); do
    log=$dir/copy$n.log
    t=$(update_seconds "$log") || fail "no update time in $log"
    read -r c _ < <(cpu_per_block_us "$log") || fail "no writing phase in $log"
    title=$(grep -m1 '^\[.*\] window: ' "$log" | sed 's/.*Updater\( (\([0-9]*\))\)\{0,1\}$/\2/')
    [ -n "$title" ] || title=1
    read -r pss dirty priv <<<"${mem[n]}"
    blocks=$(sed -n 's/^blocks written: \([0-9]*\)$/\1/p' "$dir/sim$n.log")
    simc=$(awk -v a="${sim_cpu0[n]}" -v b="${sim_cpu1[n]}" -v k="$blocks" 'BEGIN { printf "%.1f", (b - a) / 1000 / k }')
    printf '%-5s %-7s %-11s %-15s %-9s %-18s %-13s %s\n' "$n" "$title" "$t" "$c" "$pss" "$dirty" "$priv" "$simc"
    slowest=$(awk -v a="$slowest" -v b="$t" 'BEGIN { print (b > a) ? b : a }')
    cpu_max=$(awk -v a="$cpu_max" -v b="$c" 'BEGIN { print (b > a) ? b : a }')
  done
  printf 'slowest of %s: %s s = %s x the update alone (target at most 1.2)\n' "$copies" "$slowest" \
    "$(awk -v a="$slowest" -v b="$alone" 'BEGIN { printf "%.2f", a / b }')"
  printf 'highest CPU per acknowledged block of a copy: %s us (target at most 50)\n' "$cpu_max"
  printf 'jackd CPU over the run of the %s: %s ms\n' "$copies" \
    "$(awk -v a="$jackd_cpu0" -v b="$jackd_cpu1" 'BEGIN { printf "%.0f", (b - a) / 1e6 }')"
  echo "every device ends with MAIN equal to the image: yes"
} | tee "$dir/summary.txt"
