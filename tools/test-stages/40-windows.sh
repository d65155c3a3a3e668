#!/usr/bin/env bash
# Windows: cross-builds Updater.exe and the test suite with MinGW-w64 (build-win/) and runs the
# suite under Wine: the portable tests, the Windows platform pieces, instance claims across real
# Wine processes, and Updater.exe itself on an Xvfb display. Leaves the program at
# build-win/Updater.exe and a picture of its main window at build-win/windows-main-window.bmp
# (and .png where ImageMagick's convert is installed).
#
# Everything it starts is ended on the way out: the wineserver of its own prefix (and with it every
# Wine process) and Xvfb, by PID.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=tools/jobs.sh
source tools/jobs.sh

echo "== Windows cross build (build-win/)"
cmake --preset mingw
cmake --build --preset mingw -j "$UPDATER_BUILD_JOBS"

# A prefix of the build's own, so that nothing outside build-win/ is used or changed.
export UPDATER_WINEPREFIX="$PWD/build-win/wineprefix"
# shellcheck source=tools/wine/wine-env.sh
. tools/wine/wine-env.sh
# shellcheck source=tools/wine/wine-gui-setup.sh
. tools/wine/wine-gui-setup.sh

xvfb_pid=
cleanup() {
  "$UPDATER_WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -f "${display_file:-}"
}
trap cleanup EXIT

# A display of its own: Xvfb picks a free number and writes it to the file.
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  sleep 0.1
done
if [ ! -s "$display_file" ]; then
  echo "40-windows: Xvfb did not start" >&2
  exit 1
fi
DISPLAY=":$(head -n1 "$display_file")"
export DISPLAY

# A server left from a run without this display would give the GUI tests no screen.
"$UPDATER_WINESERVER" -k </dev/null >/dev/null 2>&1 || true
updater_wine_start
updater_wine_gui_setup
updater_wine_start

echo "== tests under Wine (DISPLAY=$DISPLAY)"
shot="$PWD/build-win/windows-main-window.bmp"
rm -f "$shot"
UPDATER_SCREENSHOT="$shot" ctest --test-dir build-win --output-on-failure -j "$UPDATER_BUILD_JOBS"
if [ -f "$shot" ] && command -v convert >/dev/null; then
  convert "$shot" "${shot%.bmp}.png"
fi
