#!/usr/bin/env bash
# The Windows packages of the cross build (build-win/, the mingw preset as 40-windows.sh configures it):
#   - signed with a throw-away certificate made here (a CA of its own and a code-signing
#     certificate from it, in a temporary folder removed on the way out): osslsigncode verifies
#     Updater.exe and updater-cli.exe in the ZIP, the installer, and the installed programs and
#     uninstaller against that CA, and not against another CA;
#   - the ZIP holds exactly the files its README names (Updater.exe, updater-cli.exe once it is
#     built, README.txt, licenses\...), the licence texts among them;
#   - the NSIS installer, run silently under Wine (/S), installs per machine into Program Files
#     with a Start-menu shortcut for all users, an uninstaller and its uninstall registry entry
#     (read back with reg query: name, version, publisher, links, icon, uninstall commands, size);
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

xvfb_pid=
sign_dir=
cleanup() {
  if [ -n "${UPDATER_WINESERVER:-}" ]; then "$UPDATER_WINESERVER" -k </dev/null >/dev/null 2>&1 || true; fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -f "${display_file:-}"
  if [ -n "$sign_dir" ]; then rm -rf "$sign_dir"; fi
}
trap cleanup EXIT

echo "== Windows cross build (build-win/)"
cmake --preset mingw -B "$build"
cmake --build "$build" -j "$UPDATER_BUILD_JOBS"

echo "== a throw-away code-signing certificate"
# Its own CA, and a code-signing certificate that CA issued, in a private temporary folder. The
# password is random, in a file: openssl and osslsigncode read it from there, never from their
# command line. (openssl takes the second line of a file named for both -passin and -passout,
# hence the copy.)
sign_dir=$(mktemp -d)
(
  umask 077
  cd "$sign_dir"
  openssl rand -hex 32 >password
  cp password password-in
  openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -subj "/CN=Updater package test CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout ca.key -passout file:password -out ca.pem
  openssl req -new -newkey rsa:3072 -sha256 -subj "/CN=Updater package test signer" \
    -keyout signer.key -passout file:password -out signer.csr
  printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning >signer.ext
  openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -passin file:password -CAcreateserial \
    -days 1 -sha256 -extfile signer.ext -out signer.pem
  openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -passin file:password-in \
    -passout file:password -out signer.p12
  # Another CA, which must not verify the signatures.
  openssl req -x509 -newkey rsa:2048 -sha256 -days 1 -subj "/CN=Some other CA" -nodes \
    -keyout other-ca.key -out other-ca.pem
) >"$sign_dir/openssl.log" 2>&1 || { cat "$sign_dir/openssl.log" >&2; fail "cannot make the test certificate"; }
say "$(openssl x509 -in "$sign_dir/signer.pem" -noout -subject -issuer | tr '\n' ' ')"
say "signing with $(osslsigncode --version | head -n1)"
# verify_signed FILE: signed by the test signer, verified against the test CA, not against another.
verify_signed() {
  local log=$sign_dir/verify.log
  osslsigncode verify -CAfile "$sign_dir/ca.pem" -in "$1" >"$log" 2>&1 ||
    { cat "$log" >&2; fail "the signature of $1 does not verify against the test CA"; }
  grep -q '^Signature verification: ok' "$log" || { cat "$log" >&2; fail "$1: no verified signature"; }
  grep -q 'Subject: /CN=Updater package test signer' "$log" || { cat "$log" >&2; fail "$1 is not signed by the test signer"; }
  if osslsigncode verify -CAfile "$sign_dir/other-ca.pem" -in "$1" >"$log" 2>&1; then
    fail "the signature of $1 verifies against an unrelated CA"
  fi
  say "signed and verified: ${1#"$build/"}"
}

echo "== cpack -G ZIP and -G NSIS, signed (packaging/windows/SignFiles.cmake)"
rm -f "$build"/ktd4-updater-*-win64.zip "$build"/ktd4-updater-*-win64.exe
(cd "$build" && export UPDATER_SIGN_PKCS12="$sign_dir/signer.p12" UPDATER_SIGN_PASSWORD_FILE="$sign_dir/password" &&
 cpack -G ZIP && cpack -G NSIS)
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
for f in Updater.exe updater-cli.exe; do
  if [ -f "$work/$top/$f" ]; then verify_signed "$work/$top/$f"; fi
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

verify_signed "$installer"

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
say "installed: Program Files/$caption, Start menu shortcut"
comm -13 "$work/before" <(watched) | sed 's/^/  + /'
for f in Updater.exe updater-cli.exe Uninstall.exe; do
  if [ -f "$program_dir/$f" ]; then verify_signed "$program_dir/$f"; fi
done

echo "== the uninstall entry (Settings -> Apps): reg query"
wine_run reg query "$uninstall_key" | tr -d '\r' >"$work/uninstall-entry" || fail "no uninstall entry $uninstall_key"
sed 's/^/  /' "$work/uninstall-entry"
# reg_value NAME TYPE: the value NAME of the entry, which must be of TYPE.
reg_value() {
  local line
  line=$(grep -E "^ +$1 +[A-Z_]+ +" "$work/uninstall-entry" | head -n1) || fail "the uninstall entry has no $1"
  [ "$(awk '{print $1}' <<<"${line#*"$1"}")" = "$2" ] || fail "the uninstall entry's $1 is not $2: $line"
  sed -E "s/^ +$1 +$2 +//" <<<"$line"
}
homepage=$(cpack_setting CPACK_PACKAGE_HOMEPAGE_URL)
program_version=$(sed -n 's/.*PROGRAM_VERSION\[\] = "\(.*\)";/\1/p' "$build/generated/res/ProgramVersion.h")
windows_dir="C:\\Program Files\\$caption"
expect_value() {
  local value
  value=$(reg_value "$1" "$2")
  [ "$value" = "$3" ] || fail "the uninstall entry's $1 is \"$value\", not \"$3\""
}
expect_value DisplayName REG_SZ "$caption"
expect_value DisplayVersion REG_SZ "$program_version"
expect_value Publisher REG_SZ "$vendor"
expect_value URLInfoAbout REG_SZ "$homepage"
expect_value HelpLink REG_SZ "$homepage"
expect_value DisplayIcon REG_SZ "$windows_dir\\Updater.exe"
expect_value InstallLocation REG_SZ "$windows_dir"
expect_value UninstallString REG_SZ "\"$windows_dir\\Uninstall.exe\""
expect_value QuietUninstallString REG_SZ "\"$windows_dir\\Uninstall.exe\" /S"
expect_value NoModify REG_DWORD 0x1
expect_value NoRepair REG_DWORD 0x1
[ -n "$homepage" ] || fail "no homepage in CPackConfig.cmake"
# The size in KiB: the installed files' (the uninstaller, which the installer writes, aside),
# each counted in whole KiB.
estimated=$(reg_value EstimatedSize REG_DWORD)
estimated=$((estimated))
installed_kib=$(find "$program_dir" -type f ! -name Uninstall.exe -printf '%s\n' | awk '{ k += int(($1 + 1023) / 1024) } END { print k }')
{ [ "$estimated" -ge $((installed_kib - 8)) ] && [ "$estimated" -le $((installed_kib + 8)) ]; } ||
  fail "the uninstall entry's EstimatedSize is $estimated KiB, the installed files take $installed_kib KiB"
say "uninstall entry: $caption $program_version by $vendor, $homepage, $estimated KiB (installed: $installed_kib KiB)"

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
