#!/usr/bin/env bash
# Sets up, builds and runs the program's main job: the Updater window against a simulated
# VEXO KTD-4 (device-sim, in its version-update mode, MAIN at version 1.10) on JACK MIDI ports.
#
# With a display ($DISPLAY reachable, not CI) the window opens and you act yourself: press Enter
# on the start-up warning, then "Execute" (or "Version Check"); close the window to end. Without
# one (or with CI=true) the window runs in a virtual X server and a robot acts as a user would:
# Enter on the start-up warning, "Version Check", OK on its box, "Execute", then "Exit". What the
# window shows is printed as it goes; images of it are saved under build/ (or $UPDATER_BUILD_DIR). At the end device-sim
# tells what reached the device's flash: the exit status is 0 when MAIN equals the image.
#
# A JACK server already running is used; otherwise one with the dummy backend is started for the
# run. Everything started here is stopped by PID when the script ends, also on failure. It builds
# updater-cli too; tools/run-device.sh leaves a JACK server and device-sim running to try it on.
set -euo pipefail
cd "$(dirname "$0")/.."
MAIN_TAG=main
# shellcheck source=main-session.sh
source tools/main-session.sh
# Only what the main job needs: the compiler, JACK and ALSA, Qt, a virtual X server. The main
# preset: the program, device-sim, the robot and updater-cli (which the README's command-line
# section runs next); the test suite and benchmarks are the test command's.
main_build toolchain linuxmidi qt e2e -- updater_program device-sim updater_robot updater-cli

export SESSION_LIMIT=${UPDATER_MAIN_LIMIT:-900}
main_session main-job
trap session_stop_all EXIT
sim='' app=''  # PIDs, set by main_start_sim and session_run_updater
trap 'session_stop_all; exit 130' INT TERM

# The JACK server: the caller's if one answers, else our own with the dummy backend.
main_jack "updater-main-$$"
main_start_sim sim

interactive=
if [ "${CI:-}" != true ] && [ -n "${DISPLAY:-}" ] && timeout 5 xdpyinfo >/dev/null 2>&1; then
  interactive=1
fi

steps=$SESSION_DIR/robot.steps
if [ -n "$interactive" ]; then
  echo "main: the window opens on $DISPLAY; press Enter on the warning, then click \"Execute\"; close it to end"
  echo "# watch only: the user acts" >"$steps"
  platform=xcb
else
  echo "main: no display: the window runs in a virtual X server and the robot acts as the user"
  cat >"$steps" <<EOF
timeout 60
wait-box #112 | #120
shot $SESSION_BUILD/main-startup.png
enter
wait-text device | \$DEVICE_FOUND_TEXT
click version-check
wait-box \$VERSION_REPORT_CAPTION
shot $SESSION_BUILD/main-version.png
ok
wait-enabled execute
click execute
timeout 600
wait-text status | #108
wait-disabled execute
shot $SESSION_BUILD/main-window.png
click exit
EOF
  session_start_xvfb
  platform=xcb
fi

session_run_updater app "$SESSION_DIR/updater.log" "$steps" "$platform"
tail -n +1 -f --pid="$app" "$SESSION_DIR/updater.log" &
tail_pid=$!
SESSION_PIDS+=("$tail_pid")
rc=0
wait "$app" || rc=$?
wait "$tail_pid" 2>/dev/null || true
if [ "$rc" != 0 ]; then
  echo "main: Updater ended with status $rc" >&2
  tail -n 20 "$SESSION_DIR/updater.err" >&2 || true
fi
if [ -z "$interactive" ]; then
  grep -q '^robot: done' "$SESSION_DIR/updater.log" || rc=1
  for shot in main-startup main-version main-window; do
    [ -s "$SESSION_BUILD/$shot.png" ] && echo "main: image $build/$shot.png"
  done
fi

echo "main: stopping device-sim; its summary:"
session_stop "$sim"
sed -n '/^blocks written/,$p' "$SESSION_DIR/device-sim.log" | sed 's/^/main: /'
if grep -q '^MAIN equals image 143: yes$' "$SESSION_DIR/device-sim.log"; then
  echo "main: the device's MAIN area now holds the program's firmware image"
else
  echo "main: the device's MAIN area does not hold the image"
  rc=1
fi
exit "$rc"
