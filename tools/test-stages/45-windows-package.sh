#!/usr/bin/env bash
# The Windows packages of the cross build (build-win/, the mingw preset as 40-windows.sh configures it):
#   - the ZIP holds exactly the files its README names (Updater.exe, updater-cli.exe once it is
#     built, README.txt, licenses\...), the licence texts among them;
#   - the NSIS installer, run silently under Wine (/S), installs per machine into Program Files
#     with a Start-menu shortcut for all users, an uninstaller and its uninstall registry entry;
#   - the installed Updater.exe starts: the suite's GUI test (UpdaterGui.*) runs on that copy;
#     the installed updater-cli.exe, when the package has it, prints the program's version;
#   - the uninstaller, run silently, removes the program folder, the shortcuts and the registry
#     entries again.
# The Wine prefix is its own (build-win/wineprefix-package) and made afresh each run. Wine's menu
# builder is switched off, so that the shortcut never reaches the Linux desktop's menus. The
# wineserver of that prefix (and with it every Wine process) and Xvfb are stopped on the way out.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=tools/jobs.sh
source tools/jobs.sh
say() { echo "45-windows-package: $*"; }
fail() { echo "45-windows-package: FAILED: $*" >&2; exit 1; }

build=$PWD/build-win  # the mingw preset's folder

echo "== Windows cross build (build-win/), cpack -G ZIP and -G NSIS"
cmake --preset mingw -B "$build"
cmake --build "$build" -j "$UPDATER_BUILD_JOBS"
rm -f "$build"/ktd4-updater-*-win64.zip "$build"/ktd4-updater-*-win64.exe
(cd "$build" && cpack -G ZIP && cpack -G NSIS)
zips=("$build"/*-win64.zip)
installers=("$build"/*-win64.exe)
{ [ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ]; } || fail "expected one ZIP in $build: ${zips[*]}"
{ [ ${#installers[@]} -eq 1 ] && [ -f "${installers[0]}" ]; } || fail "expected one installer in $build: ${installers[*]}"
zip=${zips[0]}
installer=${installers[0]}
work=$build/package-test
rm -rf "$work"
mkdir -p "$work"

echo "== $(basename "$zip")"
top=$(basename "$zip" .zip)
(cd "$work" && cmake -E tar xf "$zip")
[ -d "$work/$top" ] || fail "the ZIP has no top folder $top"
(cd "$work/$top" && find . -type f | sed 's|^\./||' | sort) >"$work/zip-files"
# The files the README names: its "Files" lines, "  <name>   <what it is>"; a folder (name\)
# stands for every file in it.
# (tr takes '\\' for one backslash.)
# shellcheck disable=SC1003
tr -d '\r' <"$work/$top/README.txt" | sed -n '/^Files$/,/^$/p' | sed -n 's/^  \([^ ]*\)  .*/\1/p' |
  tr '\\' '/' >"$work/readme-names"
[ -s "$work/readme-names" ] || fail "the README names no files"
while read -r n; do
  case $n in
    */) grep -q "^$n." "$work/zip-files" || fail "README names $n, the ZIP has nothing in it" ;;
    *) grep -qxF "$n" "$work/zip-files" || fail "README names $n, the ZIP does not hold it" ;;
  esac
done <"$work/readme-names"
while read -r f; do
  grep -qxF "$f" "$work/readme-names" || grep -qxF "${f%/*}/" "$work/readme-names" ||
    fail "the ZIP holds $f, which the README does not name"
done <"$work/zip-files"
for f in Updater.exe README.txt licenses/README.txt licenses/gcc-runtime.txt licenses/mingw-w64-runtime.txt \
         licenses/GPL-3.txt; do
  grep -qxF "$f" "$work/zip-files" || fail "the ZIP has no $f"
done
grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$work/$top/licenses/gcc-runtime.txt" ||
  fail "gcc-runtime.txt does not hold the GCC Runtime Library Exception"
grep -q 'winpthreads' "$work/$top/licenses/mingw-w64-runtime.txt" ||
  fail "mingw-w64-runtime.txt does not cover winpthreads"
sed 's/^/  /' "$work/zip-files"

# ---- The installer under Wine --------------------------------------------------------------------
export UPDATER_WINEPREFIX=$build/wineprefix-package
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# shellcheck source=tools/wine/wine-env.sh
. tools/wine/wine-env.sh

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

display_file=$(mktemp)
timeout 1200 Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  sleep 0.1
done
[ -s "$display_file" ] || fail "Xvfb did not start"
DISPLAY=":$(head -n1 "$display_file")"
export DISPLAY

echo "== a fresh Wine prefix (build-win/wineprefix-package)"
"$UPDATER_WINESERVER" -k </dev/null >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
updater_wine_start || fail "cannot make the Wine prefix"
wine_run() { timeout 300 tools/wine/wine-run "$@"; }

drive_c=$WINEPREFIX/drive_c
# Names as the packaging gave them to CPack: the program folder (also the Start-menu folder and
# the shortcut's name), the registry key, the vendor.
cpack_setting() { sed -n "s/^set($1 \"\(.*\)\")\$/\1/p" "$build/CPackConfig.cmake"; }
caption=$(cpack_setting CPACK_PACKAGE_INSTALL_DIRECTORY)
registry_key=$(cpack_setting CPACK_PACKAGE_INSTALL_REGISTRY_KEY)
vendor=$(cpack_setting CPACK_PACKAGE_VENDOR)
{ [ -n "$caption" ] && [ -n "$registry_key" ] && [ -n "$vendor" ]; } || fail "cannot read the names from CPackConfig.cmake"
program_dir="$drive_c/Program Files/$caption"
start_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$registry_key"
# What the installer may touch, listed before and after: the program folders, every Start menu
# and desktop, for all users and each user.
watched() {
  (cd "$drive_c" && find "Program Files" "Program Files (x86)" "ProgramData/Microsoft/Windows/Start Menu" \
     users/*/Desktop users/*/AppData/Roaming/Microsoft/Windows/"Start Menu" users/Public/Desktop \
     2>/dev/null | sort)
}
watched >"$work/before"

echo "== $(basename "$installer") /S"
wine_run "$installer" /S || fail "the installer ended with status $?"
for f in Updater.exe Uninstall.exe README.txt licenses/README.txt; do
  [ -f "$program_dir/$f" ] || fail "not installed: Program Files/$caption/$f"
done
shortcut="$start_menu/$caption/$caption.lnk"
[ -f "$shortcut" ] || fail "no Start-menu shortcut for all users: ${shortcut#"$drive_c/"}"
user_menu="AppData/Roaming/Microsoft/Windows/Start Menu/Programs/$caption"
if ls "$drive_c"/users/*/"$user_menu" >/dev/null 2>&1; then
  fail "the installer put shortcuts into a user's own Start menu (not per machine)"
fi
wine_run reg query "$uninstall_key" /v UninstallString >"$work/uninstall-entry" ||
  fail "no uninstall entry $uninstall_key"
say "installed: Program Files/$caption, Start menu shortcut, $(grep -o 'UninstallString.*' "$work/uninstall-entry")"
comm -13 "$work/before" <(watched) | sed 's/^/  + /'

echo "== the installed Updater.exe: the GUI test on that copy (DISPLAY=$DISPLAY)"
updater_windows_path="C:\\Program Files\\$caption\\Updater.exe"
UPDATER_EXE_UNDER_TEST=$updater_windows_path \
  wine_run "$build/tests/platform/win32/win32_process_tests.exe" --gtest_filter='UpdaterGui.*' >"$work/gui-test.log" 2>&1 ||
  { cat "$work/gui-test.log" >&2; fail "the GUI test on the installed Updater.exe"; }
cat "$work/gui-test.log"
{ grep -q '^\[  PASSED  \] 1 test' "$work/gui-test.log" && ! grep -q 'SKIPPED' "$work/gui-test.log"; } ||
  fail "the GUI test did not run and pass"

if [ -f "$program_dir/updater-cli.exe" ]; then
  echo "== the installed updater-cli.exe --version"
  program_version=$(sed -n 's/.*PROGRAM_VERSION\[\] = "\(.*\)";/\1/p' "$build/generated/res/ProgramVersion.h")
  cli_version=$(wine_run "C:\\Program Files\\$caption\\updater-cli.exe" --version) || fail "updater-cli.exe --version"
  say "updater-cli.exe --version: $cli_version"
  grep -qF "$program_version" <<<"$cli_version" || fail "updater-cli.exe does not say $program_version"
  grep -q "^carries MAIN firmware [^ ]" <<<"$cli_version" || fail "updater-cli.exe does not name the firmware it carries"
fi

echo "== Uninstall.exe /S"
# The uninstaller copies itself to the temporary folder and goes on from there after Uninstall.exe
# has returned; it removes the program folder and its registry entries first and the Start menu
# folder last. So wait until everything watched is as it was before the installation (or a minute
# has passed), not only until the program folder is gone.
wine_run "C:\\Program Files\\$caption\\Uninstall.exe" /S || fail "the uninstaller ended with status $?"
for _ in $(seq 1 600); do
  watched >"$work/after"
  [ ! -e "$program_dir" ] && cmp -s "$work/before" "$work/after" && break
  sleep 0.1
done
[ ! -e "$program_dir" ] || fail "Program Files/$caption is still there 60 s after the uninstaller started"
if ! cmp -s "$work/before" "$work/after"; then
  diff "$work/before" "$work/after" >&2 || true
  fail "the uninstaller left files behind"
fi
if wine_run reg query "$uninstall_key" >/dev/null 2>&1; then
  fail "the uninstall entry $uninstall_key is still there"
fi
if wine_run reg query "HKLM\\Software\\$vendor\\$registry_key" >/dev/null 2>&1; then
  fail "the registry key HKLM\\Software\\$vendor\\$registry_key is still there"
fi
say "installed, started and uninstalled; nothing is left"
