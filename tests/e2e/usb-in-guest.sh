#!/usr/bin/env bash
# Runs inside the virtual machine (tools/test-stages/68-usb-vm.sh starts it through
# tools/vm/run-in-vm.sh): device-sim behind a USB MIDI gadget (tools/vm/usb-gadget.sh, bound to
# dummy_hcd), met by the programs through the kernel's USB audio driver as a plugged-in interface.
# Under each program, the window program (offscreen, driven by the robot) and updater-cli, the
# cable is pulled (the gadget unbound) at three moments: after the erase, in the middle of the
# writing, during a version check. The program must end without success (window: an error box,
# CLI: a non-zero exit without the success result, and a result that says the interface was
# disconnected: the removal was noticed, not waited out) within PULL_LIMIT seconds (a guard
# against a hang; the programs end about a second after the unbinding); then the cable goes
# back in, the program finds the device again (window: Rescan Device; CLI: a new run) and a new
# update brings MAIN to the image. After the pull during the version check, the versions are read
# again and must show the device's tags. How long each program took to end after the pull, and
# what it said, is printed. (Each update over the emulated USB costs about 40 s in the VM: the
# plain update and version check are the second half of these cases, not runs of their own.)
# Logs go to RESULTS (a folder the host sees). PULL_ROUNDS (default 1) runs the six pull cases
# that many times in a row in one boot; NOTICE_LIMIT, when set, is how many seconds after the
# unbinding has ended a program may take to end (tools/soak/usb-pulls.sh sets it; the stage
# keeps only the guard against a hang, as an emulated guest on a loaded machine may take longer).
# Usage: tests/e2e/usb-in-guest.sh BUILD_DIR RESULTS_DIR
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
build=$(cd "$1" && pwd)
results=$2
mkdir -p "$results"

PULL_LIMIT=40  # seconds a program may take to end after the cable is pulled
PULL_ROUNDS=${PULL_ROUNDS:-1}
NOTICE_LIMIT=${NOTICE_LIMIT:-}
# The gadget's card: f_midi names it "f_midi", which ALSA keeps as the id "fmidi".
RAWMIDI=hw:CARD=fmidi
TAGS=B1.0,U1.0,1.10
sim_bin=$build/sim/device-sim/device-sim
cli=$build/updater-cli
failed=0

product=$("$sim_bin" --print-name) || { echo "usb: device-sim cannot be run" >&2; exit 1; }
host_port="$product MIDI 2"  # as the USB audio driver names the interface's second port

gadget() { bash tools/vm/usb-gadget.sh --sim "$sim_bin" "$@"; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
host_port_there() { grep -qF "\"$host_port\"" /proc/asound/seq/clients 2>/dev/null; }

# Waits until the host's side shows the port ($1 = present) or no longer does ($1 = absent).
wait_host_port() {
  local want=$1
  for _ in $(seq 1 300); do
    if host_port_there; then [ "$want" = present ] && return 0; else [ "$want" = absent ] && return 0; fi
    sleep 0.1
  done
  echo "usb: the host's port \"$host_port\" is not $want after 30 s" >&2
  return 1
}

# Plugs the cable back in: the host sees the device again and device-sim (PID $1, log $2) has
# opened the gadget again.
replug() {
  local pid=$1 log=$2 backs
  backs=$(grep -c ' back$' "$log")
  gadget plug && wait_host_port present || return 1
  for _ in $(seq 1 300); do
    [ "$(grep -c ' back$' "$log")" -gt "$backs" ] && return 0
    session_alive "$pid" || break
    sleep 0.1
  done
  echo "usb: device-sim did not open the gadget again:" >&2
  tail -n 20 "$log" >&2
  return 1
}

# Stops device-sim $1 and checks from its summary (log $2) that MAIN holds the image.
check_flash() {
  session_stop "$1"
  grep -q '^MAIN equals image 143: yes$' "$2"
}

# The version box as the robot printed it: its caption line and the three lines after it.
check_versions() {
  local box want
  box=$(grep -A3 '^box "Version Information"' "$1")
  for want in $'BOOT:\t\tB1.0' $'UPDATER: \tU1.0' $'MAIN:\t\t1.10 -> 1.12'; do
    grep -qF -- "$want" <<<"$box" || { echo "usb: the version box lacks \"$want\": $box" >&2; return 1; }
  done
}

show_logs() {
  local log
  for log in "$@"; do
    [ -e "$log" ] && { echo "--- $log" >&2; tail -n 25 "$log" >&2; }
  done
}

export SESSION_BUILD=$build SESSION_DIR=$results SESSION_LIMIT=600
# shellcheck source=../../tools/robot/session.sh
source tools/robot/session.sh
trap 'session_stop_all; gadget remove' EXIT
# No JACK server here: the programs take the sequencer because it lists the device.
export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=updater-none-$$

start=$SECONDS
if ! gadget create || ! gadget plug || ! wait_host_port present; then
  echo "usb: the gadget did not come up on the host's side:" >&2
  cat /proc/asound/cards >&2
  exit 1
fi
echo "usb: gadget \"$product\" plugged in, the host sees \"$host_port\" ($((SECONDS - start)) s)"

# ---- cable pulls ----------------------------------------------------------------------------------------
sim=''  # device-sim's PID, set by session_start_sim
# The moments: device-sim announces them and holds the device for longer than the pull takes
# (unbinding takes seconds in the VM), so that the pull lands there: block 1 comes in only after
# the erase has been answered, and is held before anything is written; the first read is held
# before it is answered. In the middle of the writing the device goes on until the cable goes.
declare -A ANNOUNCE=([erase]=block:1:15000 [writing]=block:400 [version]=read:15000)
declare -A WHAT=([erase]='after the erase' [writing]='in the middle of the writing' [version]='during a version check')

# Window: the first action (update or version check) meets the pull and must end in an error
# box; after the re-plug (the file $go), Rescan Device finds the device, the versions are read
# when $3 is 1, and an update completes.
window_steps() {
  local first=$1 go=$2 versions=$3
  cat <<EOF
timeout 120
wait-box #112 | #120
enter
wait-text device | \$DEVICE_FOUND_TEXT
wait-enabled execute
click $first
timeout 120
wait-box #111
ok
wait-file $go
click rescan
wait-text device | \$DEVICE_FOUND_TEXT
wait-enabled execute
EOF
  [ "$versions" = 1 ] && printf '%s\n' 'click version-check' "wait-box \$VERSION_REPORT_CAPTION" ok 'wait-enabled execute'
  cat <<EOF
click execute
timeout 600
wait-text status | #108
wait-disabled execute
click exit
EOF
}

# One pull: program $1 (window or cli), moment $2. Prints how long the program took to end.
pull_case() {
  local program=$1 moment=$2 name="$1-$2${3:+-$3}" case_start=$SECONDS
  local log=$results/$name.log simlog=$results/$name-sim.log app_pid='' rc=0 pulled ended=0 took said
  local go=$results/$name.go first=execute command=update versions=0
  [ "$moment" = version ] && { first=version-check; command=version; versions=1; }
  rm -f "$go"
  session_start_sim sim "$simlog" --rawmidi "$RAWMIDI" --tags "$TAGS" --announce "${ANNOUNCE[$moment]}" || return 1
  if [ "$program" = window ]; then
    window_steps "$first" "$go" "$versions" >"$results/$name.steps"
    session_run_updater app_pid "$log" "$results/$name.steps"
  else
    # With a trace of every message: what the program saw before it noticed the pull.
    if [ "$command" = update ]; then
      timeout 300 "$cli" update --yes --json --trace "$results/$name.trace" >"$log" 2>&1 &
    else
      timeout 300 "$cli" version --json --trace "$results/$name.trace" >"$log" 2>&1 &
    fi
    app_pid=$!
  fi
  if ! session_wait_line "$simlog" '^device-sim: announce ' 300 "$app_pid"; then
    echo "usb: $name: the moment never came" >&2
    show_logs "$log" "$simlog"
    return 1
  fi
  local pulling
  pulling=$(now)
  gadget pull || return 1
  pulled=$(now)
  # The program's end: the window's next box (the first is the warning at the start), or the
  # CLI's exit.
  for _ in $(seq 1 $((PULL_LIMIT * 10 + 100))); do
    if [ "$program" = window ]; then
      [ "$(grep -c '^box ' "$log")" -ge 2 ] && { ended=1; break; }
      session_alive "$app_pid" || break
    else
      session_alive "$app_pid" || { ended=1; break; }
    fi
    sleep 0.1
  done
  took=$(since "$pulling")  # from the moment the cable went: unbinding may take seconds
  if [ "$program" = window ]; then
    cp "$log" "$results/$name-at-end.log"
    said=$(sed -n '/^robot: click/,$p' "$log" | sed -n '/^box /,$p' | head -n 3 | tr '\n\t' '  ')
  else
    wait "$app_pid"
    rc=$?
    said=$(grep -v '"event":"progress"' "$log" | tail -n 3 | tr '\n' ' ')
  fi
  echo "usb: $program, pull ${WHAT[$moment]}: ended $took s after it (limit $PULL_LIMIT s; unbinding took" \
    "$(awk -v a="$pulling" -v b="$pulled" 'BEGIN { printf "%.1f", b - a }') s), status $rc: $said"
  local ok=1
  if [ "$ended" != 1 ] || awk -v t="$took" -v l="$PULL_LIMIT" 'BEGIN { exit !(t > l) }'; then
    echo "usb: $name: the program did not end within $PULL_LIMIT s of the pull" >&2
    ok=0
  fi
  local noticed
  noticed=$(awk -v t="$took" -v a="$pulling" -v b="$pulled" 'BEGIN { n = t - (b - a); printf "%.1f", n < 0 ? 0 : n }')
  echo "pull-noticed $program $moment $noticed" >>"$results/pulls.txt"
  if [ -n "$NOTICE_LIMIT" ] && awk -v n="$noticed" -v l="$NOTICE_LIMIT" 'BEGIN { exit !(n > l) }'; then
    echo "usb: $name: the program ended $noticed s after the unbinding, more than $NOTICE_LIMIT s" >&2
    ok=0
  fi
  if [ "$program" = window ]; then
    { [ "$(grep -c '^box "Error"' "$results/$name-at-end.log")" = 1 ] &&
      ! grep -q 'Version update completed\.' "$results/$name-at-end.log"; } ||
      { echo "usb: $name: no error box, or success reported" >&2; ok=0; }
  else
    { [ "$rc" != 0 ] && ! grep -q '"event":"result".*"exit_code":0[,}]' "$log"; } ||
      { echo "usb: $name: success reported after the pull" >&2; ok=0; }
    # The sequencer announces the port's removal: the result says the interface was disconnected.
    grep -q '"event":"result".*"disconnected":true' "$log" ||
      { echo "usb: $name: the result does not say that the interface was disconnected" >&2; ok=0; }
  fi
  # The cable back in; the program finds the device again and updates it.
  if ! replug "$sim" "$simlog"; then
    ok=0
  elif [ "$program" = window ]; then
    touch "$go"
    wait "$app_pid"
    rc=$?
    { [ "$rc" = 0 ] && grep -q '^robot: done' "$log"; } ||
      { echo "usb: $name: no completed update after the re-plug (status $rc)" >&2; ok=0; }
    [ "$versions" = 0 ] || check_versions "$log" || ok=0
  else
    if [ "$versions" = 1 ]; then
      timeout 300 "$cli" version --json >"$results/$name-versions.log" 2>&1 || ok=0
      for want in '"MAIN_device":"1.10"' '"MAIN_image":"1.12"' '"BOOT_device":"B1.0"' '"UPDATER_device":"U1.0"'; do
        grep -q "\"event\":\"versions\".*$want" "$results/$name-versions.log" ||
          { echo "usb: $name: updater-cli version lacks $want" >&2; ok=0; }
      done
    fi
    timeout 600 "$cli" update --yes --json >"$results/$name-again.log" 2>&1
    grep -q '"event":"result".*"exit_code":0[,}]' "$results/$name-again.log" ||
      { echo "usb: $name: no completed update after the re-plug" >&2; ok=0; }
  fi
  check_flash "$sim" "$simlog" || { echo "usb: $name: MAIN does not equal the image" >&2; ok=0; }
  session_stop_all
  if [ "$ok" = 1 ]; then
    echo "usb: $name: re-plugged, found again, MAIN equals the image ($((SECONDS - case_start)) s)"
    return 0
  fi
  show_logs "$log" "${log%.log}.err" "$results/$name-versions.log" "$results/$name-again.log" "$simlog"
  return 1
}

rm -f "$results/pulls.txt"
for round in $(seq 1 "$PULL_ROUNDS"); do
  suffix=''
  [ "$PULL_ROUNDS" = 1 ] || { suffix=$round; echo "usb: round $round of $PULL_ROUNDS"; }
  for program in window cli; do
    for moment in erase writing version; do
      pull_case "$program" "$moment" "$suffix" || failed=1
      # The next case starts with the cable in.
      [ "$(gadget state)" = plugged ] || { gadget plug && wait_host_port present; } || failed=1
    done
  done
done
# How long after the unbinding the programs ended, over every pull.
awk '{ n++; s += $4; if ($4 > m) m = $4 } END { if (n) printf "usb: %d pulls, ended after the unbinding in %.1f s on average, %.1f s at most\n", n, s / n, m }' \
  "$results/pulls.txt"
exit $failed
