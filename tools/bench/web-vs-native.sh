#!/usr/bin/env bash
# The web page against the native program on one MIDI path: boots the VM once
# (tools/vm/run-in-vm.sh) and runs this script again inside (--in-guest), where both update a fresh
# device-sim --alsa over the kernel's sequencer:
#  1. the page in headless Chromium (tests/e2e/web-in-guest.mjs): Execute to "Version update
#     completed.", timed inside the page;
#  2. `updater-cli update --yes --json`: from its "device" event (the device found, the update about
#     to start) to its "result" event, and the whole run's wall time beside it.
# Each device must end with MAIN equal to the image. Printed with the guest's load (/proc/loadavg)
# at the end of each run (its one-minute figure covers the run), the host's before the boot, and
# the page's size: its program (.wasm) and scripts (.js) as they are and gzipped (gzip -9), the
# firmware images left out. Figures, not a test: none is judged.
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
  echo "== web page against updater-cli in the VM ($(nproc) host cores, host load $(load))"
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
session_start_sim s "$results/web-sim.log" --alsa --tags "$TAGS" || fail "device-sim did not start"
UPDATER_WEB_SITE=$site timeout 1500 node tests/e2e/web-in-guest.mjs --steps update >"$results/web.log" 2>&1 ||
  { cat "$results/web.log" >&2; fail "the page's update failed"; }
web_load=$(load)
session_stop "$s"
check_main "$results/web-sim.log"
web=$(sed -n 's/^web: update time: \([0-9.]*\) s.*/\1/p' "$results/web.log")
[ -n "$web" ] || fail "the page printed no update time (see $results/web.log)"

# 2. the native program.
session_start_sim s "$results/cli-sim.log" --alsa --tags "$TAGS" || fail "device-sim did not start"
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

{
  echo "== one update each on the sequencer in the VM ($(nproc) guest processors), each from a fresh device-sim --alsa"
  printf 'web page (Chromium):  %6s s  Execute to "Version update completed."   (guest load after it: %s)\n' \
    "$web" "$web_load"
  printf 'updater-cli:          %6s s  device found to result (%s s the whole run) (guest load after it: %s)\n' \
    "$native" "$wall" "$cli_load"
  printf 'page / native: %s\n' "$(awk -v a="$web" -v b="$native" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')"
} >"$results/summary.txt"
