#!/usr/bin/env bash
# End-to-end tests: the real Updater window (offscreen) against device-sim over a JACK server with
# the dummy backend in sync mode. The robot plugin acts as the user; device-sim's summary tells
# what reached the flash. Each case gets its own server; everything runs under `timeout` and is
# stopped by PID, also when a case fails. The whole run has a network namespace of its own when
# `unshare` can make one: the copies' instance claims (abstract sockets) then never meet a copy of
# the program that runs on the machine meanwhile, so "copy 1 is instance 1" holds whatever runs.
# With E2E_SERVER=pipewire each case runs on PipeWire's JACK (a minimal daemon at quantum 256)
# instead of jackd.
# Usage: tests/e2e/run-e2e.sh [BUILD_DIR] [CASE...]     (default build; every case)
# The cases run by name (case_$case, below), which shellcheck cannot follow: it takes them and
# the helpers only they call for unreachable code.
# shellcheck disable=SC2317
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
if [ "${UPDATER_E2E_NETNS:-}" != 1 ]; then
  ns=()
  if [ "$(id -u)" = 0 ]; then ns=(unshare --net); else ns=(unshare --user --map-root-user --net); fi
  if "${ns[@]}" true 2>/dev/null; then
    UPDATER_E2E_NETNS=1 exec "${ns[@]}" bash "$0" "$@"
  fi
  echo "e2e: no network namespace can be made here; a copy of Updater running meanwhile may take instance 1" >&2
fi
build=${1:-build}
shift || true
build=$(cd "$build" && pwd)

for need in "$build/Updater" "$build/sim/device-sim/device-sim" "$build/robot-plugins/generic/libupdater_robot.so"; do
  if [ ! -e "$need" ]; then
    echo "e2e: $need is not built (Qt 6 and JACK are needed)" >&2
    exit 1
  fi
done
for tool in jackd jack_wait timeout; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing" >&2; exit 1; }
done

export SESSION_BUILD=$build
export SESSION_DIR=${E2E_DIR:-$build/e2e}
export SESSION_LIMIT=300
rm -rf "$SESSION_DIR"
mkdir -p "$SESSION_DIR"
# shellcheck source=../../tools/robot/session.sh
source tools/robot/session.sh
trap session_stop_all EXIT
trap 'session_stop_all; exit 130' INT TERM

PERIOD=256
TAGS=B1.0,U1.0,1.10  # BOOT, UPDATER, MAIN tags of the simulated device

# The steps every case begins with: Enter on the start-up warning, then the device is found.
start_steps() {
  cat <<EOF
timeout 60
wait-box #112 | #120
enter
title | ${1:-\$INSTANCE_NAME_FIRST}
wait-text device | \$DEVICE_FOUND_TEXT
wait-enabled execute
EOF
}

fail() {
  echo "e2e: $case: $*" >&2
  local f
  for f in "$SESSION_DIR/$case"*.log "$SESSION_DIR/$case"*.err; do
    [ -s "$f" ] || continue
    echo "---- $f" >&2
    tail -n 40 "$f" >&2
  done
  return 1
}

# Waits for the copy of the program with PID $1 (log $2) to end after its robot's last step.
finish_updater() {
  local pid=$1 log=$2 rc
  wait "$pid"
  rc=$?
  grep -q '^robot: done' "$log" || { fail "the robot did not finish (exit status $rc)"; return 1; }
  [ "$rc" = 0 ] || { fail "Updater ended with status $rc"; return 1; }
}

# Stops device-sim $1 and checks its summary (log $2) for each further pattern.
check_sim() {
  local pid=$1 log=$2
  shift 2
  session_stop "$pid"
  local pattern
  for pattern in "$@"; do
    grep -q -- "$pattern" "$log" || { fail "device-sim's summary lacks \"$pattern\""; return 1; }
  done
}

begin_case() {
  if [ "${E2E_SERVER:-jackd}" = pipewire ]; then
    session_start_pipewire "$PERIOD" || return 1
  else
    server=e2e-$$-$case
    session_start_jackd "$server" "$PERIOD" || return 1
  fi
}

# A full update: the status line ends with "Version update completed." and MAIN holds the image.
case_update() {
  local sim app  # PIDs, set by session_start_sim and session_run_updater
  begin_case || return 1
  session_start_sim sim "$SESSION_DIR/update-sim.log" --tags "$TAGS" || return 1
  { start_steps
    cat <<EOF
click execute
timeout 240
wait-text status | #108
wait-disabled execute
shot $SESSION_DIR/update-window.png
click exit
EOF
  } >"$SESSION_DIR/update.steps"
  session_run_updater app "$SESSION_DIR/update.log" "$SESSION_DIR/update.steps"
  finish_updater "$app" "$SESSION_DIR/update.log" || return 1
  grep -q '^region: 2/2' "$SESSION_DIR/update.log" || { fail "the region counter never showed 2/2"; return 1; }
  # PipeWire may lose an answer, and its block is then written again: MAIN == image is what counts.
  local blocks='^blocks written: 820$'
  [ "${E2E_SERVER:-jackd}" = pipewire ] && blocks='^blocks written: '
  check_sim "$sim" "$SESSION_DIR/update-sim.log" "$blocks" '^error answers sent: 0$' '^MAIN equals image 143: yes$'
}

# Answers that don't add up, over real ports: the device sends one extra acknowledgement just
# before it rejects block 11 (case extra_ack), or answers block 20 with an error and 150 ms later
# with an acknowledgement and rejects block 24 once (case error_then_ack). Taken at face value
# the answers run one ahead of the blocks and a rejected block stays erased; the update must read
# the area back, write what differs, and only then say "Version update completed.".
update_with_faults() {
  local sim app  # PIDs, set by session_start_sim and session_run_updater
  local name=$1
  shift
  begin_case || return 1
  session_start_sim sim "$SESSION_DIR/$name-sim.log" --tags "$TAGS" "$@" || return 1
  { start_steps
    cat <<EOF
click execute
timeout 240
wait-text status | #108
wait-disabled execute
click exit
EOF
  } >"$SESSION_DIR/$name.steps"
  session_run_updater app "$SESSION_DIR/$name.log" "$SESSION_DIR/$name.steps"
  finish_updater "$app" "$SESSION_DIR/$name.log" || return 1
  if grep -q '^box "Error"' "$SESSION_DIR/$name.log"; then
    fail "an error box was shown"
    return 1
  fi
  check_sim "$sim" "$SESSION_DIR/$name-sim.log" '^MAIN equals image 143: yes$'
}
case_extra_ack() {
  update_with_faults extra_ack --fail-block 0x25D800:0x12 --extra-ack-at-block 12
}
case_error_then_ack() {
  update_with_faults error_then_ack --error-then-ack 0x264000:0x12:150 --fail-block 0x266000:0x12
}

# A version check: the box shows the device's three tags and the image's tag; nothing is written.
case_version() {
  local sim app  # PIDs, set by session_start_sim and session_run_updater
  begin_case || return 1
  session_start_sim sim "$SESSION_DIR/version-sim.log" --tags "$TAGS" || return 1
  { start_steps
    cat <<EOF
click version-check
wait-box \$VERSION_REPORT_CAPTION
shot $SESSION_DIR/version-box.png
ok
wait-enabled execute
click exit
EOF
  } >"$SESSION_DIR/version.steps"
  session_run_updater app "$SESSION_DIR/version.log" "$SESSION_DIR/version.steps"
  finish_updater "$app" "$SESSION_DIR/version.log" || return 1
  # The box as printed: its caption line and the three indented lines after it.
  local box
  box=$(grep -A3 '^box "Version Information"' "$SESSION_DIR/version.log")
  local want
  for want in $'BOOT:\t\tB1.0' $'UPDATER: \tU1.0' $'MAIN:\t\t1.10 -> 1.12'; do
    grep -qF -- "$want" <<<"$box" || { fail "the version box lacks \"$want\": $box"; return 1; }
  done
  check_sim "$sim" "$SESSION_DIR/version-sim.log" '^blocks written: 0$'
}

# A device in its normal mode refuses the update: "Please set the Version update mode.".
case_normal_mode() {
  local sim app  # PIDs, set by session_start_sim and session_run_updater
  begin_case || return 1
  session_start_sim sim "$SESSION_DIR/normal_mode-sim.log" --tags "$TAGS" --normal-mode || return 1
  { start_steps
    cat <<EOF
click execute
wait-box #111 | #106
shot $SESSION_DIR/normal_mode-box.png
ok
wait-enabled execute
click exit
EOF
  } >"$SESSION_DIR/normal_mode.steps"
  session_run_updater app "$SESSION_DIR/normal_mode.log" "$SESSION_DIR/normal_mode.steps"
  finish_updater "$app" "$SESSION_DIR/normal_mode.log" || return 1
  check_sim "$sim" "$SESSION_DIR/normal_mode-sim.log" '^blocks written: 0$' '^MAIN equals image 143: no$'
}

# The device disappears after 5 blocks (its ports are removed): every further block goes
# unanswered, each try costs the program's 1 s wait, and the 32nd ends the writing with
# "Time out error(4)". About 35 s; no hang, the buttons come back.
case_vanish() {
  local sim app  # PIDs, set by session_start_sim and session_run_updater
  begin_case || return 1
  session_start_sim sim "$SESSION_DIR/vanish-sim.log" --tags "$TAGS" --vanish-after 5 || return 1
  { start_steps
    cat <<EOF
click execute
timeout 120
wait-box #111 | #117
shot $SESSION_DIR/vanish-box.png
ok
timeout 30
wait-enabled execute
click exit
EOF
  } >"$SESSION_DIR/vanish.steps"
  session_run_updater app "$SESSION_DIR/vanish.log" "$SESSION_DIR/vanish.steps"
  finish_updater "$app" "$SESSION_DIR/vanish.log" || return 1
  grep '^status: ' "$SESSION_DIR/vanish.log" | tail -n 1 | grep -q ' 10240 / ' ||
    { fail "the status line did not stop at 5 blocks"; return 1; }
  check_sim "$sim" "$SESSION_DIR/vanish-sim.log" '^blocks written: 5$' '^MAIN equals image 143: no$'
}

# Two devices and two copies: copy 1 takes instance 1 and the device named for card 1, copy 2
# takes instance 2 and the device of card 2 (whose ports the program lists with " (2)"). Both
# updates run at the same time; each device must end with the whole image. Copy 1 scans before
# device 2 is plugged in: instance 1 looks for the fragments without a number, which the names of
# device 2 contain as well, so with both devices present its scan reports several devices.
case_two_copies() {
  local sim1 sim2 app1 app2  # PIDs, set by session_start_sim and session_run_updater
  begin_case || return 1
  local go=$SESSION_DIR/two_copies.go n
  for n in 1 2; do
    { if [ "$n" = 1 ]; then start_steps; else start_steps "\$INSTANCE_NAME:2"; fi
      cat <<EOF
wait-file $go
click execute
timeout 300
wait-text status | #108
shot $SESSION_DIR/two_copies-window$n.png
wait-disabled execute
click exit
EOF
    } >"$SESSION_DIR/two_copies$n.steps"
  done
  session_start_sim sim1 "$SESSION_DIR/two_copies-sim1.log" --tags "$TAGS" --card 1 || return 1
  session_run_updater app1 "$SESSION_DIR/two_copies1.log" "$SESSION_DIR/two_copies1.steps"
  session_wait_line "$SESSION_DIR/two_copies1.log" '^device: Device found' 60 "$app1" ||
    { fail "copy 1 did not find device 1"; return 1; }
  session_start_sim sim2 "$SESSION_DIR/two_copies-sim2.log" --tags "$TAGS" --card 2 || return 1
  session_run_updater app2 "$SESSION_DIR/two_copies2.log" "$SESSION_DIR/two_copies2.steps"
  session_wait_line "$SESSION_DIR/two_copies2.log" '^device: Device found' 60 "$app2" ||
    { fail "copy 2 did not find device 2"; return 1; }
  touch "$go"
  finish_updater "$app1" "$SESSION_DIR/two_copies1.log" || return 1
  finish_updater "$app2" "$SESSION_DIR/two_copies2.log" || return 1
  grep -q '^window: .* Updater$' "$SESSION_DIR/two_copies1.log" || { fail "copy 1 is not instance 1"; return 1; }
  check_sim "$sim1" "$SESSION_DIR/two_copies-sim1.log" '^blocks written: 820$' '^MAIN equals image 143: yes$' ||
    return 1
  check_sim "$sim2" "$SESSION_DIR/two_copies-sim2.log" '^blocks written: 820$' '^MAIN equals image 143: yes$'
}

# Four devices and four copies updating at once (the benchmark tools/bench/twenty-bench.sh with
# four copies, already in this run's namespace): every device must end with the image and every
# copy with "Version update completed."; its figures are printed, not judged.
case_four_copies() {
  UPDATER_BENCH_NETNS=1 timeout 600 bash tools/bench/twenty-bench.sh --copies 4 --build "$build" --no-build \
    --out "$SESSION_DIR/four_copies" >"$SESSION_DIR/four_copies.out" 2>&1 ||
    { cat "$SESSION_DIR/four_copies.out" >&2; fail "four copies did not all complete with the image"; return 1; }
  sed 's/^/    /' "$SESSION_DIR/four_copies/summary.txt"
}

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(update version normal_mode vanish extra_ack error_then_ack two_copies four_copies)
failed=0
for case in "${cases[@]}"; do
  start=$SECONDS
  if "case_$case"; then
    echo "e2e: $case: passed ($((SECONDS - start)) s)"
  else
    echo "e2e: $case: FAILED ($((SECONDS - start)) s)"
    failed=1
  fi
  session_stop_all
done
exit $failed
