#!/usr/bin/env bash
# updater-cli over JACK against device-sim: the time of one update alone and of three updates in
# parallel (`update --all`), measured in the same run on the same server. Figures, not a test.
# Usage: tools/bench/cli-bench.sh [BUILD_DIR]      (default build)
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
build=$(cd "${1:-build}" && pwd)
for need in "$build/updater-cli" "$build/sim/device-sim/device-sim"; do
  [ -x "$need" ] || { echo "cli-bench: $need is not built" >&2; exit 1; }
done
export SESSION_BUILD=$build SESSION_DIR=$build/cli-bench SESSION_LIMIT=600
rm -rf "$SESSION_DIR"
mkdir -p "$SESSION_DIR"
# shellcheck source=../robot/session.sh
source tools/robot/session.sh
trap session_stop_all EXIT
trap 'session_stop_all; exit 130' INT TERM

session_start_jackd "cli-bench-$$" 256 || exit 1
sim1='' sim2='' sim3=''  # PIDs, set by session_start_sim
seconds() { date +%s.%N; }

session_start_sim sim1 "$SESSION_DIR/sim1.log" --card 1 || exit 1
start=$(seconds)
timeout 300 "$build/updater-cli" update --yes >"$SESSION_DIR/one.log" 2>&1 || { echo "cli-bench: the single update failed" >&2; cat "$SESSION_DIR/one.log" >&2; exit 1; }
one=$(echo "$(seconds) - $start" | bc)

session_start_sim sim2 "$SESSION_DIR/sim2.log" --card 2 || exit 1
session_start_sim sim3 "$SESSION_DIR/sim3.log" --card 3 || exit 1
start=$(seconds)
timeout 300 "$build/updater-cli" update --all --yes >"$SESSION_DIR/all.log" 2>&1 || { echo "cli-bench: update --all failed" >&2; cat "$SESSION_DIR/all.log" >&2; exit 1; }
all=$(echo "$(seconds) - $start" | bc)
ok=1
for pid in "$sim1" "$sim2" "$sim3"; do session_stop "$pid"; done
for n in 1 2 3; do grep -q '^MAIN equals image 143: yes$' "$SESSION_DIR/sim$n.log" || ok=0; done
[ "$ok" = 1 ] || { echo "cli-bench: a device does not hold the image" >&2; exit 1; }
printf 'one update alone:             %6.1f s\n' "$one"
printf 'three updates in parallel:    %6.1f s  (update --all)\n' "$all"
