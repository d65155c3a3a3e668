#!/usr/bin/env bash
# The web page against a yardstick and the native program on one MIDI path: boots the VM once
# (tools/vm/run-in-vm.sh) and runs this script again inside (--in-guest), where each of three
# updates a fresh device-sim --alsa over the kernel's sequencer, one after the other in that boot:
#  1. the page in headless Chromium (tests/e2e/web-in-guest.mjs): Execute to "Version update
#     completed.", timed inside the page;
#  2. the minimal Web MIDI page (tools/bench/minimal-webmidi/, driven by its run.mjs) in the same
#     Chromium, with the image the site carries: only what the protocol needs (ports, identity,
#     StartUpdate, the two erases, each block awaited, FinishUpdate), timed inside the page;
#  3. `updater-cli update --yes --json`: from its "device" event (the device found, the update about
#     to start) to its "result" event, and the whole run's wall time beside it.
# Each device must end with MAIN equal to the image. Printed: each time with the guest's load
# (/proc/loadavg) at the end of its run (its one-minute figure covers the run), the host's before
# the boot, the page's time against the minimal page's beside the target (at most 1.2) and
# against the native program's, what the minimal page leaves out, and the page's size: its
# program (.wasm) and scripts (.js) as they are and gzipped (gzip -9), the firmware images left
# out. Figures, not a test: none is judged.
#
# Usage: tools/bench/web-vs-native.sh [--build DIR] [--site DIR]
#        (defaults: build and build-wasm/site; device-sim and updater-cli built in DIR, the site
#        built by the wasm preset, the browser tests' packages installed: stage 75 does both)
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1

build=build
site='build-wasm/site'
results=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --site) site=$2; shift 2 ;;
    --in-guest) results=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--site DIR]" >&2; exit 2 ;;
  esac
done
fail() {
  echo "web-vs-native: $*" >&2
  exit 1
}
build=$(cd "$build" && pwd) || fail "no build folder $build"
site=$(cd "$site" && pwd) || fail "no site folder $site (cmake --preset wasm)"
cli=$build/apps/updater-cli/updater-cli
[ -x "$cli" ] || cli=$build/updater-cli
for need in "$cli" "$build/sim/device-sim/device-sim" "$site/index.html" \
            tests/apps/updater-web/node_modules/puppeteer-core; do
  [ -e "$need" ] || fail "$need is missing (the dev build, the wasm preset, npm ci in tests/apps/updater-web)"
done
load() { cut -d' ' -f1-3 /proc/loadavg; }

if [ -z "$results" ]; then
  results=$build/bench-web-vs-native
  rm -rf "$results"
  mkdir -p "$results"
  # The page's size: what a browser loads to run it (program and scripts), without the images.
  mapfile -t files < <(cd "$site" && find . -path ./firmware -prune -o -type f \( -name '*.wasm' -o -name '*.js' \) -print | sort)
  [ "${#files[@]}" -gt 0 ] || fail "no .wasm or .js in $site"
  raw=0 packed=0
  for f in "${files[@]}"; do
    raw=$((raw + $(stat -c %s "$site/$f")))
    packed=$((packed + $(gzip -9 -c "$site/$f" | wc -c)))
  done
  echo "== the page's size: ${files[*]#./}: $raw bytes, $packed bytes gzipped (gzip -9; images left out)" \
    >"$results/size.txt"
  echo "== the web page, the minimal Web MIDI page and updater-cli in the VM ($(nproc) host cores, host load $(load))"
  bash tools/vm/run-in-vm.sh --results "$results" --memory 3072 --timeout 2400 \
    --env "CHROMIUM=${CHROMIUM:-/usr/bin/chromium}" -- \
    bash tools/bench/web-vs-native.sh --build "$build" --site "$site" --in-guest "$results" ||
    fail "the run in the VM failed (logs in $results)"
  cat "$results/size.txt" "$results/summary.txt"
  echo "host load after the run: $(load)"
  exit 0
fi

# ---- in the guest -------------------------------------------------------------------------------
[ -c /dev/snd/seq ] || fail "no /dev/snd/seq in the guest"
# shellcheck source=../../tests/e2e/web-guest-setup.sh
source tests/e2e/web-guest-setup.sh
web_guest_setup || exit 1
export SESSION_BUILD=$build SESSION_DIR=$results SESSION_LIMIT=1800
# shellcheck source=../robot/session.sh
source tools/robot/session.sh
trap session_stop_all EXIT
export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=web-vs-native-none-$$
TAGS=B1.0,U1.0,1.10
check_main() {
  grep -q '^MAIN equals image 143: yes$' "$1" || fail "$(basename "$1"): MAIN does not equal the image"
}
s=''  # PID, set by session_start_sim

# 1. the page.
session_start_sim s "$results/web-sim.log" --alsa --trace-times --tags "$TAGS" || fail "device-sim did not start"
UPDATER_WEB_SITE=$site timeout 1500 node tests/e2e/web-in-guest.mjs --steps update >"$results/web.log" 2>&1 ||
  { cat "$results/web.log" >&2; fail "the page's update failed"; }
web_load=$(load)
session_stop "$s"
check_main "$results/web-sim.log"
web=$(sed -n 's/^web: update time: \([0-9.]*\) s.*/\1/p' "$results/web.log")
[ -n "$web" ] || fail "the page printed no update time (see $results/web.log)"

# 2. the minimal page.
session_start_sim s "$results/minimal-sim.log" --alsa --trace-times --tags "$TAGS" || fail "device-sim did not start"
timeout 1500 node tools/bench/minimal-webmidi/run.mjs --site "$site" \
  --device "$("$build/sim/device-sim/device-sim" --print-name)" >"$results/minimal.log" 2>&1 ||
  { cat "$results/minimal.log" >&2; fail "the minimal page's update failed"; }
minimal_load=$(load)
session_stop "$s"
check_main "$results/minimal-sim.log"
minimal=$(sed -n 's/^minimal: update time: \([0-9.]*\) s.*/\1/p' "$results/minimal.log")
[ -n "$minimal" ] || fail "the minimal page printed no update time (see $results/minimal.log)"

# 3. the native program.
session_start_sim s "$results/cli-sim.log" --alsa --trace-times --tags "$TAGS" || fail "device-sim did not start"
# Each --json line is stamped as it comes, read line by line in the shell.
t0=$(date +%s.%N)
timeout 1500 "$cli" update --yes --json 2>"$results/cli.err" | while IFS= read -r line; do
  printf '%s %s\n' "$(date +%s.%N)" "$line"
done >"$results/cli.log"
rc=${PIPESTATUS[0]}
t1=$(date +%s.%N)
cli_load=$(load)
session_stop "$s"
[ "$rc" = 0 ] || fail "updater-cli update ended with status $rc (see $results/cli.log, $results/cli.err)"
check_main "$results/cli-sim.log"
stamp() { sed -n "s/^\([0-9.]*\) .*\"event\":\"$1\".*/\1/p" "$results/cli.log" | head -n 1; }
native=$(awk -v a="$(stamp device)" -v b="$(stamp result)" 'BEGIN { if (a > 0 && b > 0) printf "%.1f", b - a; else print "n/a" }')
wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')

# The spans of one update on the device's clock, from device-sim --trace-times (seconds, direction,
# bytes: $7 is a vendor message's command): from the identity request to FinishUpdate's answer;
# the blocks, from the first WriteBlock in to the last acknowledgement out; and the three gaps in
# which a host may do more than the protocol asks: StartUpdate's answer to the first EraseRange,
# the last erase's answer to the first WriteBlock, the last block's answer to FinishUpdate; the
# reads of the flash; and the median of the host's turnaround, from a block's acknowledgement to
# the next block. Prints "TOTAL BLOCKS_SPAN BLOCKS GAP1 GAP2 GAP3 READS TURNAROUND_MS".
device_spans() {
  awk '
    $2 == "->DEVICE" {
      if ($4 == "7E" && $6 == "06" && $7 == "01") { if (identity == "") identity = $1; next }
      if ($4 != "52") next
      c = $7; last_in = c
      if (c == "01") start_in = 1
      if (c == "0A") { if (erase_in == "") erase_in = $1; nerase++ }
      if (c == "02") {
        if (block_in == "") block_in = $1
        else if (acked != "") turn[nturn++] = $1 - acked
        nblocks++; acked = ""
      }
      if (c == "60") nreads++
      if (c == "04") finish_in = $1
      next
    }
    $2 == "<-DEVICE" && $4 == "52" {
      c = $7
      if (c == "00" && last_in == "01" && start_answer == "") start_answer = $1
      if (c == "00" && last_in == "0A" && nerase == 2) erase_answer = $1
      if (c == "02" && finish_in == "") { last_ack = $1; acked = $1 }
      if (c == "00" && last_in == "04" && finish_in != "" && finish_answer == "") finish_answer = $1
    }
    END {
      if (identity == "" || finish_answer == "" || block_in == "" || erase_answer == "") { print "n/a"; exit }
      for (i = 1; i < nturn; i++) {  # insertion sort: mawk has no asort
        v = turn[i]
        for (j = i - 1; j >= 0 && turn[j] > v; j--) turn[j + 1] = turn[j]
        turn[j + 1] = v
      }
      printf "%.3f %.3f %d %.3f %.3f %.3f %d %.2f\n", finish_answer - identity, last_ack - block_in, nblocks,
             erase_in - start_answer, block_in - erase_answer, finish_in - last_ack, nreads,
             nturn ? 1000 * turn[int(nturn / 2)] : 0
    }' "$1"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
read -r w_total w_blocks w_n w_g1 w_g2 w_g3 w_reads w_turn <<<"$(device_spans "$results/web-sim.log")"
read -r m_total m_blocks m_n m_g1 m_g2 m_g3 m_reads m_turn <<<"$(device_spans "$results/minimal-sim.log")"
read -r n_total n_blocks n_n _ _ _ _ n_turn <<<"$(device_spans "$results/cli-sim.log")"
spans() {  # TOTAL BLOCKS_SPAN BLOCKS GAP1 GAP2 GAP3 READS TURNAROUND_MS
  awk -v t="$1" -v b="$2" -v n="$3" -v g1="$4" -v g2="$5" -v g3="$6" -v r="$7" -v turn="$8" 'BEGIN {
    printf "%6.2f s; %d blocks in %.2f s (%.2f ms each, the host'"'"'s turnaround %.2f ms); gaps %.2f + %.2f + %.2f s; %d reads\n",
           t, n, b, 1000 * b / n, turn, g1, g2, g3, r }'
}
less_gaps() { awk -v t="$1" -v g1="$2" -v g2="$3" -v g3="$4" 'BEGIN { printf "%.3f", t - g1 - g2 - g3 }'; }
{
  echo "== one update each on the sequencer in the VM ($(nproc) guest processors), each from a fresh device-sim --alsa"
  printf 'web page (Chromium):     %6s s  Execute to "Version update completed."   (guest load after it: %s)\n' \
    "$web" "$web_load"
  printf 'minimal page (Chromium): %6s s  finding the ports to FinishUpdate'"'"'s answer (guest load after it: %s)\n' \
    "$minimal" "$minimal_load"
  printf '   %s\n' "$(sed -n 's/^minimal: steps: //p' "$results/minimal.log")"
  printf 'updater-cli:             %6s s  device found to result (%s s the whole run) (guest load after it: %s)\n' \
    "$native" "$wall" "$cli_load"
  printf 'page / minimal page: %s (target: at most 1.2)\n' "$(ratio "$web" "$minimal")"
  printf 'page / native:       %s\n' "$(ratio "$web" "$native")"
  echo "The minimal page leaves out what the page does beyond the protocol: the pause before the worker"
  echo "starts (0.5 s) and after StartUpdate's answer (0.5 s), the reads of the flash around the erase"
  echo "(two before, three after) and after the last block (one short read per block, about 411, while"
  echo "the answers settle: at least 2 s), the settle after FinishUpdate's answer (1 s), the retries"
  echo "it would make, its window's drawing, and its image store and instance claim."
  echo "== the same runs on device-sim's clock (--trace-times): identity request to FinishUpdate's answer;"
  echo "   the blocks, first in to last answer (each, and the median of the host's turnaround from an"
  echo "   answer to the next block); the gaps in which a host may do more than the protocol asks:"
  echo "   StartUpdate's answer to the first erase, the erase's answer to the first block, the last"
  echo "   block's answer to FinishUpdate (the page's pause, reads of the flash and settle are there)"
  if [ "$w_total" = n/a ] || [ "$m_total" = n/a ]; then
    echo "   (a device trace lacks a step: no split; see $results/*-sim.log)"
  else
    printf 'web page:     %s\n' "$(spans "$w_total" "$w_blocks" "$w_n" "$w_g1" "$w_g2" "$w_g3" "$w_reads" "$w_turn")"
    printf 'minimal page: %s\n' "$(spans "$m_total" "$m_blocks" "$m_n" "$m_g1" "$m_g2" "$m_g3" "$m_reads" "$m_turn")"
    printf 'updater-cli:  %6.2f s; %d blocks in %.2f s (the host'"'"'s turnaround %.2f ms)\n' \
      "$n_total" "$n_n" "$n_blocks" "$n_turn"
    printf 'the page outside that span (the click'"'"'s pause, the settle after FinishUpdate, the drawing): %s s\n' \
      "$(awk -v a="$web" -v b="$w_total" 'BEGIN { printf "%.2f", a - b }')"
    printf 'page / minimal page without the settles, pauses and reads (the span less its gaps): %s\n' \
      "$(ratio "$(less_gaps "$w_total" "$w_g1" "$w_g2" "$w_g3")" "$(less_gaps "$m_total" "$m_g1" "$m_g2" "$m_g3")")"
    printf 'page / minimal page, the blocks alone: %s\n' "$(ratio "$w_blocks" "$m_blocks")"
  fi
} >"$results/summary.txt"
