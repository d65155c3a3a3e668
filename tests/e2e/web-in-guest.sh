#!/usr/bin/env bash
# Runs inside the virtual machine (tools/test-stages/77-web-vm.sh starts it through
# tools/vm/run-in-vm.sh): the web page, in headless Chromium, updates device-sim --alsa over the
# kernel's sequencer through the browser's own Web MIDI (no stand-in): start-up warning, Execute,
# to "Version update completed."; then the page's Version Check must show the image's MAIN tag,
# and device-sim, stopped, must hold the served image in MAIN. Each step's time is printed.
# Logs go to RESULTS (a folder the host sees).
# Usage: tests/e2e/web-in-guest.sh BUILD_DIR SITE_DIR RESULTS_DIR
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
build=$(cd "$1" && pwd)
site=$(cd "$2" && pwd)
results=$3
mkdir -p "$results"

fail() {
  echo "web-vm: $*" >&2
  exit 1
}
[ -c /dev/snd/seq ] || fail "no /dev/snd/seq in the guest"
# shellcheck source=web-guest-setup.sh
source tests/e2e/web-guest-setup.sh
web_guest_setup || exit 1

# The image the page serves must be the one device-sim compares MAIN with (both builds make it
# from the same sources).
served=$site/firmware/143.bin
carried=$(sed -n 's/^UPDATER_FIRMWARE_IMAGE_DIR:INTERNAL=//p' "$build/CMakeCache.txt")/143.bin
cmp -s "$served" "$carried" || fail "the site's image $served differs from device-sim's $carried"

export SESSION_BUILD=$build SESSION_DIR=$results SESSION_LIMIT=900
# shellcheck source=../../tools/robot/session.sh
source tools/robot/session.sh
trap session_stop_all EXIT

start=$SECONDS
sim=''  # PID, set by session_start_sim
session_start_sim sim "$results/web-sim.log" --alsa --tags B1.0,U1.0,1.10 || fail "device-sim did not start"
echo "web-vm: device-sim on the sequencer ($((SECONDS - start)) s)"

start=$SECONDS
export UPDATER_WEB_SITE=$site
# The driver's lines shown as they come (the guest has no /dev/fd for a process substitution).
timeout 1200 node tests/e2e/web-in-guest.mjs --steps update,version --tags B1.0,U1.0 2>"$results/web-page.err" |
  tee "$results/web-page.log" | sed -u 's/^web: /web-vm: /'
page_rc=${PIPESTATUS[0]}
echo "web-vm: the page's run took $((SECONDS - start)) s"
session_stop "$sim"
if [ "$page_rc" != 0 ]; then
  cat "$results/web-page.err" >&2
  tail -n 20 "$results/web-sim.log" >&2
  fail "the page did not update the device"
fi
if ! session_sim_wrote_image "$results/web-sim.log"; then
  tail -n 20 "$results/web-sim.log" >&2
  fail "the device does not hold the image in MAIN after the page's update"
fi
echo "web-vm: device-sim holds the served image in MAIN ($(sed -n 's/^blocks written: //p' "$results/web-sim.log") blocks written)"
