#!/usr/bin/env bash
# PipeWire's JACK (pipewire-jack), which most current desktops run in place of jackd: a minimal
# PipeWire daemon (tools/pipewire/, own runtime folder, dummy driver, quantum 256) and, on it, the
# JACK backend's loopback tests and device-sim's two units, then a whole update and a version
# check by the real Updater (offscreen, the robot) of device-sim, to MAIN == image.
#
# PipeWire drops a whole cycle's MIDI when a client misses its wakeup (measured on this kind of
# machine: about 1 message in 500 at quantum 256 while other builds load both cores;
# tools/bench/midi-path-bench.sh). A lost block answer costs the program a retry (the block is
# written again), a lost erase answer fails the update after 30 s; so a part that fails is run
# once more, and says so; failing twice fails the stage. Not run on PipeWire: the cases that stop
# or kill the server, the one that writes an event as large as the port buffer takes (PipeWire
# 0.3.65's JACK crashes in its own thread on that), and the one that counts 80 messages from four
# senders (its chance of meeting a loss is high; it runs on jackd). Logs: build/pipewire/.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
for need in build/Updater build/sim/device-sim/device-sim build/tests/platform/jack/linuxmidi_jack_tests \
            build/tests/platform/jack/linuxmidi_device_sim_tests build/robot-plugins/generic/libupdater_robot.so; do
  [ -e "$need" ] || { echo "PipeWire stage: $need is not built" >&2; exit 1; }
done

export SESSION_BUILD=$PWD/build SESSION_DIR=$PWD/build/pipewire SESSION_LIMIT=900
rm -rf "$SESSION_DIR"
mkdir -p "$SESSION_DIR"

# Runs "$@" (its output into LOG.TRY, an end-to-end case's files into LOG.TRY.d); on failure shows
# the end of it and runs it once more.
twice() {
  local log=$1 try
  shift
  for try in 1 2; do
    if E2E_DIR=$log.$try.d "$@" >"$log.$try" 2>&1; then
      [ "$try" = 2 ] && echo "PipeWire stage: passed on the second try (the first: $log.1)"
      return 0
    fi
    echo "PipeWire stage: FAILED (try $try): $*" >&2
    grep -E 'FAILED|Failure|Expected|Actual|e2e:' "$log.$try" | head -n 30 >&2
  done
  return 1
}

# The backend's tests on PipeWire's JACK, in a daemon of their own.
# shellcheck disable=SC2317  # run by twice
backend_tests() {
  (
    # shellcheck source=../robot/session.sh
    source tools/robot/session.sh
    trap session_stop_all EXIT
    session_start_pipewire 256 || exit 1
    export UPDATER_TEST_JACK=external
    timeout 600 build/tests/platform/jack/linuxmidi_jack_tests --gtest_color=no \
      --gtest_filter='-*ServerDying*:LinuxMidi.NoServer*:*TooLargeMessageFailsAtOnce:*SeveralSendersEachMessageWhole' &&
      timeout 300 build/tests/platform/jack/linuxmidi_device_sim_tests --gtest_color=no
  )
}

failed=0
start=$SECONDS
twice "$SESSION_DIR/backend-tests.log" backend_tests || failed=1
echo "PipeWire stage: backend tests done ($((SECONDS - start)) s)"
start=$SECONDS
twice "$SESSION_DIR/update.log" env E2E_SERVER=pipewire bash tests/e2e/run-e2e.sh build update || failed=1
twice "$SESSION_DIR/version.log" env E2E_SERVER=pipewire bash tests/e2e/run-e2e.sh build version || failed=1
cat "$SESSION_DIR"/update.log.* "$SESSION_DIR"/version.log.* 2>/dev/null | grep '^e2e: '
echo "PipeWire stage: update and version check done ($((SECONDS - start)) s)"
exit $failed
