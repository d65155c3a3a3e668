#!/usr/bin/env bash
# Starts a simulated VEXO KTD-4 to try the programs on by hand, and leaves it running: device-sim
# (version-update mode, MAIN at version 1.10, as in the main job) on JACK MIDI ports. The JACK
# server is the one that answers ($JACK_DEFAULT_SERVER, else the default server); without one, a
# server with the dummy backend is started under that name, so that `updater-cli` and `Updater`
# started from any shell find the device with nothing set. First it builds, with the main preset,
# device-sim and updater-cli. It prints the PIDs of what it started and how to stop them.
#
# Usage: tools/run-device.sh          start (refused while the last start's device-sim still runs)
#        tools/run-device.sh stop     stop what the last start left running: device-sim, then the
#                                     JACK server if it was started here
# What runs has no time limit, unless $UPDATER_DEVICE_LIMIT gives one in seconds. Logs and the
# PIDs are in build/device/ (or $UPDATER_BUILD_DIR/device/).
set -euo pipefail
cd "$(dirname "$0")/.."
MAIN_TAG=device
# shellcheck source=main-session.sh
source tools/main-session.sh
pids=$build/device/pids  # lines "device-sim PID" and "jackd PID" of the last start

# The PID of the process started as $1 ("device-sim" or "jackd") by the last start, if it still
# runs as that (a PID taken by another program since is left alone).
recorded_pid() {
  local what=$1 pid
  pid=$(sed -n "s/^$what \([0-9][0-9]*\)\$/\1/p" "$pids" 2>/dev/null) || return 1
  [ -n "$pid" ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "$what" && echo "$pid"
}

if [ "${1:-}" = stop ]; then
  stopped=0
  for what in device-sim jackd; do
    pid=$(recorded_pid "$what") || continue
    echo "device: stopping $what (PID $pid)"
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "device: $what (PID $pid) did not stop on SIGTERM" >&2
      exit 1
    fi
    stopped=$((stopped + 1))
  done
  rm -f "$pids"
  [ "$stopped" -gt 0 ] || echo "device: nothing of the last start runs"
  exit 0
elif [ $# -gt 0 ]; then
  echo "usage: tools/run-device.sh [stop]" >&2
  exit 2
fi

if pid=$(recorded_pid device-sim); then
  # A second device under the same port names would make every program report two devices.
  echo "device: device-sim already runs (PID $pid); stop it first: bash tools/run-device.sh stop" >&2
  exit 1
fi

# The main job's packages: the main preset configures the whole tree (Qt among it), and the
# processes are stopped with coreutils' timeout and procps' pkill.
main_build toolchain linuxmidi qt e2e -- device-sim updater-cli

export SESSION_LIMIT=${UPDATER_DEVICE_LIMIT:-0}  # timeout's 0: no limit
main_session device
# Whatever was started is stopped again when the start fails; once it stands, it is left running.
trap session_stop_all EXIT
trap 'session_stop_all; exit 130' INT TERM
server=${JACK_DEFAULT_SERVER:-default}
main_jack "$server"
sim=''
main_start_sim sim
{
  echo "device-sim $sim"
  [ -z "$main_jackd" ] || echo "jackd $main_jackd"
} >"$pids"
trap - EXIT INT TERM

cli=$build/updater-cli
env=''
[ "$server" = default ] || env="JACK_DEFAULT_SERVER=$server "
echo
echo "device: device-sim runs, PID $sim (log: $SESSION_DIR/device-sim.log)"
if [ -n "$main_jackd" ]; then
  echo "device: JACK server \"$server\" runs, PID $main_jackd (log: $SESSION_DIR/jackd-$server.log)"
else
  echo "device: on the JACK server \"$server\" that was running (left alone when stopping)"
fi
echo "device: try it:"
echo "    ${env}$cli list"
echo "    ${env}$cli version"
echo "    ${env}$cli update --yes --verify"
echo "device: stop it:"
echo "    bash tools/run-device.sh stop"
echo "device: (or: kill $sim${main_jackd:+ $main_jackd}, device-sim first)"
