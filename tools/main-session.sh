# shellcheck shell=bash
# The start-up that tools/run-main.sh and tools/run-device.sh share: the packages and the main
# preset's build, the functions of tools/robot/session.sh, a JACK server and device-sim as the main
# job has them. Source it from the top of the tree with MAIN_TAG set (the word every line the
# script prints starts with). It sets build: the build folder, build/ or $UPDATER_BUILD_DIR
# (another folder, for trying a script beside a running build).
#
#   main_build LIST... -- TARGET...   installs the package lists of tools/deps/ (tools/setup.sh),
#                                     configures the main preset in $build, builds the targets
#   main_session NAME                 sources session.sh with its logs in $build/NAME/
#   main_jack NAME                    uses the JACK server that answers ($JACK_DEFAULT_SERVER, else
#                                     "default"), else starts NAME with the dummy backend; exports
#                                     JACK_DEFAULT_SERVER; main_jackd gets the PID of the server
#                                     started here, or stays empty
#   main_start_sim VAR                starts device-sim as the main job has it; VAR gets its PID

build=${UPDATER_BUILD_DIR:-build}
main_jackd=''

main_build() {
  local lists=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    lists+=("$1")
    shift
  done
  shift
  bash tools/setup.sh "${lists[@]}"
  cmake --preset main -B "$build"
  # shellcheck source=tools/jobs.sh
  source tools/jobs.sh
  cmake --build "$build" -j "$UPDATER_BUILD_JOBS" --target "$@"
}

main_session() {
  export SESSION_BUILD=$PWD/$build
  export SESSION_DIR=$SESSION_BUILD/$1
  mkdir -p "$SESSION_DIR"
  # shellcheck source=robot/session.sh
  source tools/robot/session.sh
}

main_jack() {
  export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
  if timeout 10 jack_wait -c -s "${JACK_DEFAULT_SERVER:-default}" 2>/dev/null | grep -q '^running'; then
    export JACK_DEFAULT_SERVER=${JACK_DEFAULT_SERVER:-default}
    echo "$MAIN_TAG: using the running JACK server \"$JACK_DEFAULT_SERVER\""
  else
    echo "$MAIN_TAG: starting JACK server \"$1\" (dummy backend)"
    session_start_jackd "$1" 256
    # shellcheck disable=SC2034  # read by the script that sources this (tools/run-device.sh)
    main_jackd=${SESSION_PIDS[-1]}
  fi
}

main_start_sim() {
  echo "$MAIN_TAG: starting device-sim (version-update mode, tags BOOT 1.00, UPDATER 1.00, MAIN 1.10)"
  # Erasing takes a little time, as on the device (0.8 s for the MAIN region), so the window shows it.
  session_start_sim "$1" "$SESSION_DIR/device-sim.log" --tags 1.00,1.00,1.10 --erase-us 2000
  sed "s/^/$MAIN_TAG: /" "$SESSION_DIR/device-sim.log"
}
