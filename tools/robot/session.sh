# shellcheck shell=bash
# Functions for running the real Updater against device-sim on a JACK server (dummy backend):
# a server, simulated devices, copies of the program driven by the robot plugin. Every process
# runs under `timeout`, is remembered by PID and is stopped by PID (session_stop_all, from a trap).
# Source it with SESSION_BUILD (the build folder) and SESSION_DIR (a folder for logs) set.
#
#   session_start_jackd NAME PERIOD    starts jackd -n NAME (dummy, sync mode) and waits until it answers
#   session_start_pipewire QUANTUM     starts a minimal PipeWire daemon (tools/pipewire/, own runtime
#                                      folder, dummy driver at QUANTUM frames) and points every JACK
#                                      program started afterwards at PipeWire's JACK library
#   session_start_sim VAR LOG ARGS...  starts device-sim ARGS; VAR gets its PID once its ports exist
#   session_stop PID                   SIGTERM to the timeout process (passed on to its command), then waits
#   session_run_updater VAR LOG STEPS [PLATFORM]
#                                      starts Updater with the robot following STEPS (on the Qt
#                                      platform PLATFORM, default offscreen, under SESSION_WRAP if
#                                      set); VAR gets its PID
#   session_start_xvfb                 starts a virtual X server and exports its DISPLAY
#   session_sim_wrote_image LOG        device-sim's summary in LOG shows MAIN == image 143, every
#                                      block written; prints how many were written twice
#   session_stop_all                   stops everything started here that still runs, newest first

SESSION_PIDS=()
SESSION_WRAP=()  # a command the program runs under (none by default)
SESSION_LIMIT=${SESSION_LIMIT:-600}  # seconds any one process may live

session_log() { printf '%s\n' "$*" >&2; }

session_alive() { kill -0 "$1" 2>/dev/null; }

session_stop() {
  local pid=$1
  if session_alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      session_alive "$pid" || break
      sleep 0.1
    done
    if session_alive "$pid"; then
      # Killing timeout itself would leave its command running: that goes first.
      pkill -KILL -P "$pid" 2>/dev/null || true
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  wait "$pid" 2>/dev/null || true
}

session_stop_all() {
  local i
  for ((i = ${#SESSION_PIDS[@]} - 1; i >= 0; i--)); do
    session_stop "${SESSION_PIDS[i]}"
  done
  SESSION_PIDS=()
}

session_start_jackd() {
  local name=$1 period=$2 log=$SESSION_DIR/jackd-$1.log
  export JACK_DEFAULT_SERVER=$name JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
  timeout "$SESSION_LIMIT" jackd -n "$name" --no-realtime -S -d dummy -r 48000 -p "$period" >"$log" 2>&1 &
  local pid=$!
  SESSION_PIDS+=("$pid")
  # jack_wait may catch jackd in the middle of starting: ask again while jackd runs.
  for _ in 1 2 3; do
    if timeout 15 jack_wait -s "$name" -w -t 10 >/dev/null 2>&1; then
      return 0
    fi
    session_alive "$pid" || break
  done
  session_log "jackd $name did not come up:"
  cat "$log" >&2
  return 1
}

session_start_pipewire() {
  local quantum=$1 dir=$SESSION_DIR/pipewire-$1 log=$SESSION_DIR/pipewire-$1.log
  local jacklib
  jacklib=$(compgen -G '/usr/lib/*/pipewire-0.3/jack/libjack.so.0' | head -n 1) || jacklib=
  if [ -z "$jacklib" ] || ! command -v pipewire >/dev/null; then
    session_log "PipeWire or its JACK library is missing (pipewire, pipewire-jack)"
    return 1
  fi
  rm -rf "$dir"
  mkdir -p "$dir/runtime"
  chmod 0700 "$dir/runtime"
  sed "s/@QUANTUM@/$quantum/g" "$(dirname "${BASH_SOURCE[0]}")/../pipewire/pipewire.conf.in" >"$dir/pipewire.conf"
  export PIPEWIRE_RUNTIME_DIR=$dir/runtime
  timeout "$SESSION_LIMIT" env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$dir/runtime" pipewire -c "$dir/pipewire.conf" \
    >"$log" 2>&1 &
  local pid=$!
  SESSION_PIDS+=("$pid")
  LD_LIBRARY_PATH=$(dirname "$jacklib")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
  export LD_LIBRARY_PATH
  for _ in $(seq 1 100); do
    if [ -S "$dir/runtime/pipewire-0" ] && timeout 10 jack_lsp >/dev/null 2>&1; then
      return 0
    fi
    session_alive "$pid" || break
    sleep 0.1
  done
  session_log "PipeWire did not come up:"
  cat "$log" >&2
  return 1
}

session_start_xvfb() {
  local log=$SESSION_DIR/xvfb.log number=$SESSION_DIR/xvfb.display
  rm -f "$number"
  # Xvfb picks a free display and writes its number once it takes connections.
  timeout "$SESSION_LIMIT" Xvfb -displayfd 3 -screen 0 800x600x24 -dpi 96 -nolisten tcp 3>"$number" >"$log" 2>&1 &
  local pid=$!
  SESSION_PIDS+=("$pid")
  for _ in $(seq 1 200); do
    if grep -q '^[0-9][0-9]*$' "$number" 2>/dev/null; then
      DISPLAY=:$(cat "$number")
      export DISPLAY
      return 0
    fi
    session_alive "$pid" || break
    sleep 0.05
  done
  session_log "Xvfb did not come up:"
  cat "$log" >&2
  return 1
}

# The PID of the last started background process goes into the variable named $1.
session_start_sim() {
  local var=$1 log=$2
  shift 2
  timeout "$SESSION_LIMIT" "$SESSION_BUILD/sim/device-sim/device-sim" "$@" >"$log" 2>&1 &
  local pid=$!
  SESSION_PIDS+=("$pid")
  printf -v "$var" '%s' "$pid"
  for _ in $(seq 1 200); do
    grep -q '^device-sim: .* / ' "$log" 2>/dev/null && return 0
    session_alive "$pid" || break
    sleep 0.05
  done
  session_log "device-sim $* did not come up:"
  cat "$log" >&2
  return 1
}

session_run_updater() {
  local var=$1 log=$2 steps=$3 platform=${4:-offscreen}
  timeout "$SESSION_LIMIT" "${SESSION_WRAP[@]}" env QT_QPA_PLATFORM="$platform" \
    QT_PLUGIN_PATH="$SESSION_BUILD/robot-plugins" QT_QPA_GENERIC_PLUGINS="updater-robot:$steps" \
    UPDATER_ROBOT_FAIL_SHOT="${log%.log}-failure.png" "$SESSION_BUILD/Updater" >"$log" 2>"${log%.log}.err" &
  local pid=$!
  SESSION_PIDS+=("$pid")
  printf -v "$var" '%s' "$pid"
}

# Waits until the file $1 holds a line matching the pattern $2, for at most $3 seconds, while
# process $4 (optional) runs.
session_wait_line() {
  local file=$1 pattern=$2 seconds=$3 pid=${4:-}
  for _ in $(seq 1 $((seconds * 10))); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    [ -n "$pid" ] && ! session_alive "$pid" && { grep -q -- "$pattern" "$file" 2>/dev/null; return; }
    sleep 0.1
  done
  return 1
}

# The image's 820 blocks must each have been written, and MAIN must equal the image. A block may
# be written more than once: an answer later than the block time-out makes the program send the
# block again, which the device accepts (same address, same bytes). In a software-emulated VM a
# slow moment can do that; it is said, not failed, since MAIN is compared byte for byte.
session_sim_wrote_image() {
  local log=$1 blocks image_blocks=820
  grep -q '^MAIN equals image 143: yes$' "$log" || return 1
  blocks=$(sed -n 's/^blocks written: \([0-9]*\)$/\1/p' "$log")
  [ -n "$blocks" ] && [ "$blocks" -ge "$image_blocks" ] || return 1
  if [ "$blocks" -gt "$image_blocks" ]; then
    session_log "note: $((blocks - image_blocks)) block(s) written again after an answer came later than the block time-out ($log)"
  fi
  return 0
}
