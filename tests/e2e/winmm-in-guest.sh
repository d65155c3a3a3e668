#!/usr/bin/env bash
# Runs inside the virtual machine (tools/test-stages/70-winmm-vm.sh starts it through
# tools/vm/run-in-vm.sh): the Windows program under Wine, whose WinMM reaches the kernel's ALSA
# sequencer, against device-sim named as Windows names a multi-port USB interface
# (--windows-names). In order:
#   1. the WinMM backend's loopback tests against two echo devices;
#   2. two copies of Updater.exe, each driven by the Windows robot: instance 1 with unit 1,
#      instance 2 with unit 2; each reads the versions ("Version Check") and updates its unit;
#   3. updater-cli.exe (where the build has it): the versions, then instance 1 and instance 2
#      each update their unit and read MAIN's tag back (--verify).
# An update counts when the program said so and device-sim's flash holds the image.
#
# Facts of Wine's WinMM this is built around: it reads the list of ports once, at a process's
# first WinMM call, so every device a program is to see runs before the program starts (and
# instance 1 starts before unit 2 exists: with both units listed, instance 1's discovery finds
# two devices, as it would on Windows); a process that used WinMM may crash or hang on its way
# out after its work is done, so a run is judged by what it printed and by the flash, never by
# the exit status (the robot ends a program that does not end by itself).
#
# Usage: tests/e2e/winmm-in-guest.sh BUILD_DIR WINDOWS_BUILD_DIR RESULTS_DIR
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
build=$(cd "$1" && pwd)
buildwin=$(cd "$2" && pwd)
results=$3
mkdir -p "$results"

[ -c /dev/snd/seq ] || { echo "winmm: no /dev/snd/seq in the guest" >&2; exit 1; }
failed=0
TAGS=B1.0,U1.0,1.10

export SESSION_BUILD=$build SESSION_DIR=$results SESSION_LIMIT=900
# shellcheck source=../../tools/robot/session.sh
source tools/robot/session.sh
# shellcheck disable=SC2317  # called by the EXIT trap
stop_wine() { "$UPDATER_WINESERVER" -k </dev/null >/dev/null 2>&1 || true; }
trap 'stop_wine; session_stop_all' EXIT

# The prefix made on the host, seen through the guest's overlay: nothing to make here.
export UPDATER_WINEPREFIX=$buildwin/wineprefix
# shellcheck source=../../tools/wine/wine-env.sh
source tools/wine/wine-env.sh
session_start_xvfb || exit 1
start=$SECONDS
updater_wine_start || { echo "winmm: Wine did not start" >&2; exit 1; }
# The desktop (the prefix's virtual desktop), up before any window: the first program to open a
# window would start it itself, but gives up when it takes longer than Wine waits, as it may in a
# loaded virtual machine, and the program then ends without a window.
# (When Wine has begun to start it already, this explorer leaves it to that one and ends.)
tools/wine/wine-exec "$results/explorer.log" "$results/explorer.err" explorer.exe /desktop=Default,800x600 &
for _ in $(seq 3000); do
  xwininfo -root -tree 2>/dev/null | grep '"Default - Wine desktop"' >/dev/null && break
  sleep 0.2
done
xwininfo -root -tree 2>/dev/null | grep '"Default - Wine desktop"' >/dev/null ||
  { echo "winmm: Wine's desktop did not come up" >&2; exit 1; }
echo "winmm: Wine and its desktop started ($((SECONDS - start)) s)"

# A Windows program's output, then its errors, without the C runtime's \r, and how the process
# ended (in a subshell that waits for it, so that the shell's report of a crash goes into the log
# too). Every Wine start here goes through wine-exec, which starts again what Wine could not start.
wine_run() {
  local log=$1
  shift
  (
    timeout "$SESSION_LIMIT" tools/wine/wine-exec "$log.raw" "$log.err" "$@"
    exit $?
  ) 2>"$log.shell"
  local rc=$?
  cat "$log.raw" "$log.err" "$log.shell" | tr -d '\r' >"$log"
  echo "(process ended with status $rc)" >>"$log"
  rm -f "$log.raw" "$log.err" "$log.shell"
  return $rc
}

show_logs() {
  local f
  for f in "$@"; do
    [ -s "$f" ] || continue
    echo "---- $f" >&2
    tail -n 30 "$f" >&2
  done
}

# ---- 1. The backend's loopback tests ------------------------------------------------------------
start=$SECONDS
if session_start_sim echo1 "$results/echo1.log" --alsa --windows-names --echo &&
   session_start_sim echo2 "$results/echo2.log" --alsa --windows-names --unit 2 --echo; then
  wine_run "$results/loopback.log" "$buildwin/tests/platform/win32/win32_winmm_loopback_tests.exe" --gtest_color=no
  if grep -q '^\[  PASSED  \]' "$results/loopback.log" && ! grep -q '^\[  FAILED  \]' "$results/loopback.log"; then
    echo "winmm: loopback tests passed ($((SECONDS - start)) s)"
  else
    echo "winmm: loopback tests FAILED ($((SECONDS - start)) s):" >&2
    grep -E 'FAILED|Failure|Expected|Which is|Actual|error' "$results/loopback.log" | head -n 60 >&2
    failed=1
  fi
else
  failed=1
fi
session_stop "${echo1:-0}"
session_stop "${echo2:-0}"

# ---- 2. Updater.exe, instance 1 and instance 2 ----------------------------------------------------
# Steps of copy N: the start-up warning, its unit found, the versions read, then (once both
# copies are there) the update to the end, and "Exit".
updater_steps() {
  local title=$1 go=$2 shot=$3
  cat <<EOF
timeout 600
wait-box #112 | #120
enter
title | $title
wait-text device | \$DEVICE_FOUND_TEXT
wait-enabled execute
click version-check
wait-box \$VERSION_REPORT_CAPTION
ok
wait-enabled execute
wait-file $go
click execute
timeout 900
wait-text status | #108
wait-disabled execute
shot $shot
click exit
EOF
}

# The version box as the robot printed it: its caption line and the three lines after it.
check_versions() {
  local log=$1 box want
  box=$(grep -A3 '^box "Version Information"' "$log")
  for want in $'BOOT:\t\tB1.0' $'UPDATER: \tU1.0' $'MAIN:\t\t1.10 -> 1.12'; do
    grep -qF -- "$want" <<<"$box" || { echo "winmm: the version box lacks \"$want\": $box" >&2; return 1; }
  done
}

# Stops device-sim $1 and checks from its summary (log $2) that MAIN holds the whole image.
check_flash() {
  local pid=$1 log=$2
  session_stop "$pid"
  session_sim_wrote_image "$log" && grep -q '^error answers sent: 0$' "$log"
}

start=$SECONDS
go=$results/updaters.go
rm -f "$go"
robot_ok=1
robot_pids=()
for n in 1 2; do
  # The robot expands these names itself.
  # shellcheck disable=SC2016
  title='$INSTANCE_NAME_FIRST'
  # shellcheck disable=SC2016
  [ "$n" = 2 ] && title='$INSTANCE_NAME:2'
  updater_steps "$title" "$go" "$results/updater$n-window.bmp" >"$results/updater$n.steps"
  # Unit n exists before copy n starts; unit 2 only after copy 1 has read its list.
  unit_args=(--alsa --windows-names --tags "$TAGS")
  [ "$n" = 2 ] && unit_args+=(--unit 2)
  if ! session_start_sim "unit$n" "$results/updater-unit$n.log" "${unit_args[@]}"; then
    robot_ok=0
    break
  fi
  UPDATER_ROBOT_CLOCK=1 UPDATER_ROBOT_FAIL_SHOT="$results/updater$n-failure.bmp" \
    timeout "$SESSION_LIMIT" tools/wine/wine-exec "$results/updater$n.raw" "$results/updater$n.err" \
    "$buildwin/tests/platform/win32/win32_robot.exe" "$results/updater$n.steps" "$buildwin/Updater.exe" &
  robot_pids+=($!)
  SESSION_PIDS+=($!)
  if ! session_wait_line "$results/updater$n.raw" '^\[ *[0-9.]*\] device: Device found' 600 "${robot_pids[-1]}"; then
    echo "winmm: copy $n of Updater.exe did not find unit $n" >&2
    robot_ok=0
    break
  fi
done
if [ "$robot_ok" = 1 ]; then
  for n in 1 2; do
    session_wait_line "$results/updater$n.raw" '^\[ *[0-9.]*\] robot: OK on "Version Information"' 600 "${robot_pids[n - 1]}" ||
      robot_ok=0
  done
  touch "$go"
fi
for n in "${!robot_pids[@]}"; do wait "${robot_pids[n]}" || true; done
for n in 1 2; do
  # Without the clock, as the Qt robot prints.
  [ -e "$results/updater$n.raw" ] && tr -d '\r' <"$results/updater$n.raw" | sed 's/^\[ *[0-9.]*\] //' >"$results/updater$n.log"
  if [ "$robot_ok" = 1 ] && grep -q '^robot: done' "$results/updater$n.log" &&
     check_versions "$results/updater$n.log" && unit_var=unit$n && check_flash "${!unit_var}" "$results/updater-unit$n.log"; then
    echo "winmm: Updater.exe, instance $n: versions read, unit $n updated, MAIN equals the image"
  else
    echo "winmm: Updater.exe, instance $n FAILED:" >&2
    show_logs "$results/updater$n.log" "$results/updater$n.err" "$results/updater-unit$n.log"
    failed=1
  fi
done
echo "winmm: Updater.exe part: $((SECONDS - start)) s"
session_stop_all

# ---- 3. updater-cli.exe -----------------------------------------------------------------------------
# Its JSON lines are judged: the versions it read, and the result line's exit code.
cli=$buildwin/updater-cli.exe
if [ -e "$cli" ]; then
  start=$SECONDS
  cli_ok=1
  cli1='' cli2=''  # PIDs, set by session_start_sim
  # Unit 1 alone: the versions, then the update of instance 1.
  if session_start_sim cli1 "$results/cli-unit1.log" --alsa --windows-names --tags "$TAGS"; then
    wine_run "$results/cli-version.log" "$cli" version --json
    for want in '"MAIN_device":"1.10"' '"MAIN_image":"1.12"' '"BOOT_device":"B1.0"' '"UPDATER_device":"U1.0"'; do
      grep -q "\"event\":\"versions\".*$want" "$results/cli-version.log" ||
        { echo "winmm: updater-cli version lacks $want" >&2; cli_ok=0; }
    done
    grep -q '"event":"result".*"exit_code":0[,}]' "$results/cli-version.log" || cli_ok=0
    wine_run "$results/cli-update1.log" "$cli" update --yes --verify --json
    grep -q '"event":"result".*"exit_code":0[,}]' "$results/cli-update1.log" || cli_ok=0
    # Unit 2 beside unit 1: instance 2 takes it.
    if session_start_sim cli2 "$results/cli-unit2.log" --alsa --windows-names --unit 2 --tags "$TAGS"; then
      wine_run "$results/cli-update2.log" "$cli" update --instance 2 --yes --verify --json
      grep -q '"event":"result".*"exit_code":0[,}]' "$results/cli-update2.log" || cli_ok=0
      check_flash "$cli2" "$results/cli-unit2.log" || cli_ok=0
    else
      cli_ok=0
    fi
    check_flash "$cli1" "$results/cli-unit1.log" || cli_ok=0
  else
    cli_ok=0
  fi
  if [ "$cli_ok" = 1 ]; then
    echo "winmm: updater-cli.exe: versions read; instance 1 and 2 updated and verified, MAIN equals the image ($((SECONDS - start)) s)"
  else
    echo "winmm: updater-cli.exe FAILED ($((SECONDS - start)) s):" >&2
    show_logs "$results"/cli-*.log
    failed=1
  fi
  session_stop_all
else
  echo "winmm: updater-cli.exe is not in this build: its part is left out"
fi
exit $failed
