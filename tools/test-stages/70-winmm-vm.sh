#!/usr/bin/env bash
# The Windows program against a real WinMM: Wine's, whose MIDI driver reaches the kernel's ALSA
# sequencer, in the virtual machine of tools/vm/ (containers have no /dev/snd/seq). Boots it once
# and runs tests/e2e/winmm-in-guest.sh there: the WinMM backend's loopback tests, Updater.exe
# (instance 1 and 2, driven by the Windows robot) and updater-cli.exe (where the build has it)
# each updating device-sim to MAIN == image, and their version checks. Uses the Windows build of
# stage 40 and the Wine prefix it made (a prefix made here costs seconds, one made inside the
# guest most of a minute); the guest's writes to it stay in the guest. Logs: build-win/vm-winmm/.
set -euo pipefail
cd "$(dirname "$0")/../.."
need=(build/sim/device-sim/device-sim build-win/Updater.exe build-win/tests/platform/win32/win32_winmm_loopback_tests.exe
      build-win/tests/platform/win32/win32_robot.exe)
# The command-line program, once its sources are here, must be built too.
[ -e apps/updater-cli/CMakeLists.txt ] && need+=(build-win/updater-cli.exe)
for f in "${need[@]}"; do
  [ -e "$f" ] || { echo "winmm stage: $f is not built" >&2; exit 1; }
done

export UPDATER_WINEPREFIX="$PWD/build-win/wineprefix"
# shellcheck source=tools/wine/wine-env.sh
. tools/wine/wine-env.sh
# shellcheck source=tools/wine/wine-gui-setup.sh
. tools/wine/wine-gui-setup.sh
if [ ! -f "$WINEPREFIX/.updater-booted" ] || [ ! -f "$WINEPREFIX/.updater-gui" ]; then
  updater_wine_start
  updater_wine_gui_setup
fi
# No server of this prefix runs beside the guest (it would only hold files the guest reads).
"$UPDATER_WINESERVER" -k </dev/null >/dev/null 2>&1 || true

results=$PWD/build-win/vm-winmm
rm -rf "$results"
mkdir -p "$results"
bash tools/vm/run-in-vm.sh --results "$results" --timeout 2400 -- \
  bash tests/e2e/winmm-in-guest.sh build build-win "$results"
