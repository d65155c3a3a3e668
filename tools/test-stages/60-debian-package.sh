#!/usr/bin/env bash
# The Debian package, made the way the README says (the package preset: a plain Release configure
# and build in build-pkg/ without tests and benchmarks, then cpack -G DEB), checked and then installed on this machine as a user would:
#   1. lintian (no errors, no warnings), desktop-file-validate and appstreamcli validate --pedantic
#      on the files inside the package, and the one version everywhere (package, AppStream
#      release); the AppStream file names every program in /usr/bin and the screenshot that the
#      package installs;
#   2. the RPM package from the same build (cpack -G RPM): rpmlint with packaging/linux/rpmlint.toml
#      (no errors, no warnings), and the same files as the .deb in the same places (path, mode,
#      SHA-256 of each file), each program with its manual page;
#   3. apt-get install ./<package>.deb, so that its dependencies resolve; the installed window
#      program is started in a virtual X server, where its window must come up under the
#      desktop entry's window class (the robot plugin answers the start-up warning and clicks
#      Exit); the installed updater-cli, when the package has it, must print the version;
#   4. apt-get purge, and nothing of the package may be left in /usr.
#
# Safe beside a developer's own installation: a copy of the package that this stage did not
# install, or files in its places that another installation put there, are never touched (the
# install check is skipped with a message saying why). Runs of this stage on one machine take
# turns through a lock, and apt/dpkg's lock is waited for (bounded) instead of failing at once.
# Everything started here runs under `timeout` and is stopped by PID.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=tools/jobs.sh
source tools/jobs.sh
source_dir=$PWD
build=$source_dir/build-pkg
work=$build/package-test
say() { echo "60-debian-package: $*"; }
fail() { echo "60-debian-package: FAILED: $*" >&2; exit 1; }

echo "== package preset: plain Release configure and build (build-pkg/), cpack -G DEB and -G RPM"
cmake --preset package -B "$build"
cmake --build "$build" -j "$UPDATER_BUILD_JOBS"
rm -f "$build"/*.deb "$build"/*.rpm
(cd "$build" && cpack -G DEB && cpack -G RPM)
debs=("$build"/*.deb)
{ [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ]; } || fail "expected one .deb in $build, found: ${debs[*]}"
deb=${debs[0]}
name=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
program_version=$(sed -n 's/.*PROGRAM_VERSION\[\] = "\(.*\)";/\1/p' "$build/generated/res/ProgramVersion.h")
say "$(basename "$deb"): $name $version"
dpkg-deb -f "$deb" Depends Recommends

rm -rf "$work"
mkdir -p "$work/contents"
dpkg-deb -x "$deb" "$work/contents"

echo "== versions"
[ -n "$program_version" ] || fail "no PROGRAM_VERSION in $build/generated/res/ProgramVersion.h"
[ "$version" = "$program_version" ] || fail "package version $version, program version $program_version"
if [ -e "$work/contents/usr/bin/updater-cli" ]; then
  [ -f "$work/contents/usr/share/bash-completion/completions/updater-cli" ] ||
    fail "the package has updater-cli but not its bash completion"
fi
metainfo=("$work"/contents/usr/share/metainfo/*.metainfo.xml)
desktop=("$work"/contents/usr/share/applications/*.desktop)
{ [ ${#metainfo[@]} -eq 1 ] && [ -f "${metainfo[0]}" ]; } || fail "the package has no single metainfo file"
{ [ ${#desktop[@]} -eq 1 ] && [ -f "${desktop[0]}" ]; } || fail "the package has no single desktop entry"
grep -q "<release version=\"$program_version\"" "${metainfo[0]}" ||
  fail "the AppStream release is not $program_version"
say "package, program and AppStream release: $program_version"

echo "== lintian, desktop-file-validate, appstreamcli validate"
# lintian says so when it runs as root; the stage runs as root on purpose (it installs).
lintian_rc=0
timeout 600 lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.txt" 2>&1 || lintian_rc=$?
grep -v '^running with root privileges' "$work/lintian.txt" || true
[ $lintian_rc -eq 0 ] || fail "lintian (status $lintian_rc)"
say "lintian: no errors, no warnings"
# Warnings and hints count too: it prints nothing for a clean entry.
{ validate_out=$(timeout 60 desktop-file-validate "${desktop[0]}" 2>&1) && [ -z "$validate_out" ]; } ||
  fail "desktop-file-validate $(basename "${desktop[0]}"): $validate_out"
say "desktop-file-validate: $(basename "${desktop[0]}") is valid"
# Every finding counts, infos included, but one: AppStream before 1.0 (Debian 12 has 0.16) does
# not know <developer> yet and says so; its <developer_name> is there for it.
timeout 60 appstreamcli validate --no-net --pedantic "${metainfo[0]}" >"$work/appstream.txt" 2>&1 ||
  { cat "$work/appstream.txt" >&2; fail "appstreamcli validate"; }
cat "$work/appstream.txt"
appstream_version=$(appstreamcli --version | sed -n 's/.*version: *//p')
findings=$(grep -E '^[EWIP]: ' "$work/appstream.txt" || true)
if dpkg --compare-versions "$appstream_version" lt 1.0; then
  findings=$(grep -vE '^I: [^ ]+ unknown-tag developer$' <<<"$findings" || true)
fi
[ -z "$findings" ] || fail "appstreamcli validate --pedantic: $findings"
say "appstreamcli validate --pedantic: clean (AppStream $appstream_version)"
# The programs on the PATH and the screenshot, as the package has them.
for program in "$work"/contents/usr/bin/*; do
  grep -qF "<binary>$(basename "$program")</binary>" "${metainfo[0]}" ||
    fail "the AppStream file does not name $(basename "$program") among its programs"
done
[ "$(grep -c '<binary>' "${metainfo[0]}")" -eq "$(find "$work/contents/usr/bin" -type f | wc -l)" ] ||
  fail "the AppStream file names programs that the package does not have"
screenshot_url=$(sed -n 's|.*<image type="source">\(.*\)</image>.*|\1|p' "${metainfo[0]}")
[ -n "$screenshot_url" ] || fail "the AppStream file has no screenshot"
screenshot=$work/contents/usr/share/$name/screenshots/$(basename "$screenshot_url")
[ "$(file -b --mime-type "$screenshot" 2>/dev/null)" = image/png ] ||
  fail "the screenshot $screenshot_url is not installed as a PNG at ${screenshot#"$work/contents"}"
say "AppStream names $(grep -c '<binary>' "${metainfo[0]}") programs and the screenshot ${screenshot#"$work/contents"}"

echo "== the RPM package: rpmlint, the same files as the .deb"
rpms=("$build"/*.rpm)
{ [ ${#rpms[@]} -eq 1 ] && [ -f "${rpms[0]}" ]; } || fail "expected one .rpm in $build, found: ${rpms[*]}"
rpm=${rpms[0]}
[ "$(rpm -qp --qf '%{NAME} %{VERSION}' "$rpm")" = "$name $program_version" ] ||
  fail "$(basename "$rpm") is $(rpm -qp --qf '%{NAME} %{VERSION}' "$rpm"), not $name $program_version"
rpmlint_rc=0
timeout 300 rpmlint -c packaging/linux/rpmlint.toml "$rpm" >"$work/rpmlint.txt" 2>&1 || rpmlint_rc=$?
cat "$work/rpmlint.txt"
[ $rpmlint_rc -eq 0 ] || fail "rpmlint (status $rpmlint_rc)"
grep -q ' 0 errors, 0 warnings' "$work/rpmlint.txt" || fail "rpmlint: errors or warnings"
mkdir -p "$work/rpm-contents"
(cd "$work/rpm-contents" && rpm2cpio "$rpm" | cpio -idm --quiet) || fail "cannot unpack $(basename "$rpm")"
# Each file and link: its path, type, mode and SHA-256 (a link: its target).
file_table() {
  (cd "$1" && find . ! -type d -printf '%p %y %m %l\n' | sort | while read -r path type mode target; do
     if [ "$type" = f ]; then echo "$path f $mode $(sha256sum <"$path" | cut -d' ' -f1)"
     else echo "$path $type $mode $target"; fi
   done)
}
file_table "$work/contents" >"$work/deb-files"
# rpmbuild adds a link for each program under /usr/lib/.build-id/, named by the program's build
# ID, as RPM packages have them; the .deb has none. Each must name a program of the package by its
# own build ID; the rest is compared with the .deb.
build_ids=0
while read -r link; do
  target=$(readlink "$work/rpm-contents/$link")
  program=$work/rpm-contents/usr/lib/.build-id/${link#./usr/lib/.build-id/}
  program=$(cd "$(dirname "$program")" && realpath -m "$target")
  id=$(readelf -n "$program" 2>/dev/null | sed -n 's/^ *Build ID: *//p')
  { [ "${link#./usr/lib/.build-id/}" = "${id:0:2}/${id:2}" ] && [[ $program == "$work/rpm-contents/usr/bin/"* ]]; } ||
    fail "the .rpm's $link does not name a program of the package by its build ID"
  build_ids=$((build_ids + 1))
done < <(cd "$work/rpm-contents" && find ./usr/lib/.build-id -type l 2>/dev/null)
file_table "$work/rpm-contents" | grep -v '^\./usr/lib/\.build-id/' >"$work/rpm-files"
diff -u "$work/deb-files" "$work/rpm-files" >"$work/files.diff" ||
  { cat "$work/files.diff" >&2; fail "the .rpm and the .deb hold different files"; }
# The folders the RPM owns are the package's own, all of them in the .deb too.
while read -r dir; do
  [ -d "$work/contents$dir" ] || fail "the .rpm owns $dir, which the .deb does not have"
done < <(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" | sed -n 's/^d[^ ]* //p' | grep -v '^/usr/lib/\.build-id')
! rpm -qp --qf '[%{FILEUSERNAME}:%{FILEGROUPNAME}\n]' "$rpm" | grep -qvx 'root:root' ||
  fail "the .rpm has files not owned by root:root"
for program in "$work"/rpm-contents/usr/bin/*; do
  [ -f "$work/rpm-contents/usr/share/man/man1/$(basename "$program").1.gz" ] ||
    fail "the .rpm has no manual page for $(basename "$program")"
done
say "$(basename "$rpm"): rpmlint clean, the same $(wc -l <"$work/rpm-files") files as the .deb (and $build_ids build-ID links)"

# ---- Install, run, remove --------------------------------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
  say "SKIPPED the install check: installing needs root"
  exit 0
fi
apt_options=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=120)
# apt-get, retried while another apt or dpkg holds one of its locks (for at most ~10 minutes);
# any other failure fails at once.
apt_get() {
  local attempt out
  for attempt in $(seq 1 5); do
    if out=$(DEBIAN_FRONTEND=noninteractive timeout 600 apt-get "${apt_options[@]}" "$@" 2>&1 8>&-); then
      printf '%s\n' "$out"
      return 0
    fi
    printf '%s\n' "$out" >&2
    grep -qiE 'could not (get|open) lock|unable to (acquire|lock)' <<<"$out" || return 1
    say "apt/dpkg is busy (attempt $attempt); waiting"
    sleep 20
  done
  return 1
}

# One run of this stage at a time on this machine.
exec 8>/run/lock/updater-package-test.lock
flock -w 900 8 || fail "another run of this stage held its lock for 15 minutes"

# Marks an installation made by this stage, with the installed files' checksums: only that
# installation is ever removed here (also the one a stopped run left behind).
marker_dir=/var/lib/updater-package-test
marker=$marker_dir/$name.md5sums
installed_status() { dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || true; }
ours_installed() {
  [ "$(installed_status)" = installed ] && [ -f "$marker" ] &&
    cmp -s "$marker" "/var/lib/dpkg/info/$name.md5sums"
}
remove_ours() {
  if ours_installed; then
    apt_get purge "$name" >/dev/null || return 1
  fi
  rm -f "$marker"
  rmdir "$marker_dir" 2>/dev/null || true
}

export SESSION_BUILD=$build SESSION_DIR=$work SESSION_LIMIT=300
# shellcheck source=../robot/session.sh
source tools/robot/session.sh
cleanup() {
  local rc=$?
  session_stop_all
  remove_ours || rc=1
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ours_installed; then
  say "removing the copy that an earlier, stopped run of this stage installed"
  remove_ours || fail "cannot remove the earlier run's copy"
fi
status=$(installed_status)
if [ -n "$status" ] && [ "$status" != not-installed ]; then
  say "SKIPPED the install check: $name is installed on this machine ($status," \
      "$(dpkg-query -W -f='${Version}' "$name")) and was not installed by this stage; not touching it"
  exit 0
fi
# Files of the package that are already there came from another installation (for example
# cmake --install into /usr): installing over them would replace them, removing would delete them.
mapfile -t files < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; /[^/]$/p')
dirs_before=()
mapfile -t dirs < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; s|/$||; /^\/./p' |
                    while read -r p; do [ -d "$work/contents$p" ] && echo "$p"; done)
for d in "${dirs[@]}"; do [ -d "$d" ] && dirs_before+=("$d"); done
for f in "${files[@]}"; do
  if [ -e "$f" ] || [ -L "$f" ]; then
    say "SKIPPED the install check: $f is already there (installed another way); not touching it"
    exit 0
  fi
done

echo "== apt-get install ./$(basename "$deb")"
# The marker first: dpkg keeps the package's own md5sums as its record of the installed files.
mkdir -p "$marker_dir"
dpkg-deb -I "$deb" md5sums >"$marker"
apt_get install "$deb" || fail "apt-get install"
[ "$(installed_status)" = installed ] || fail "$name is not installed after apt-get install"
program=/usr/bin/$name
[ -x "$program" ] || fail "$program is not installed"

echo "== the installed window program in a virtual X server"
session_start_xvfb
wm_class=$(sed -n 's/^StartupWMClass=//p' "${desktop[0]}")
steps=$work/steps
cat >"$steps" <<EOF
timeout 60
wait-box #112 | #120
enter
wait-enabled exit
print device
wait-file $work/window-seen
click exit
EOF
log=$work/program.log
# Its own JACK server name, which nothing serves: the program uses the ALSA sequencer or no MIDI.
timeout "$SESSION_LIMIT" env QT_QPA_PLATFORM=xcb QT_PLUGIN_PATH="$build/robot-plugins" \
  QT_QPA_GENERIC_PLUGINS="updater-robot:$steps" JACK_NO_START_SERVER=1 \
  JACK_DEFAULT_SERVER="updater-package-test-$$" "$program" >"$log" 2>"$work/program.err" &
program_pid=$!
SESSION_PIDS+=("$program_pid")
session_wait_line "$log" '^window: ' 60 "$program_pid" || { cat "$log" "$work/program.err" >&2; fail "no main window"; }
title=$(sed -n 's/^window: //p' "$log" | head -n1)
# The window on the X server: mapped, with the title the program gave it and the desktop entry's class.
seen=
for _ in $(seq 1 100); do
  line=$(xwininfo -root -tree | grep -F "\"$title\": (" | head -n1 || true)
  id=$(awk '{print $1}' <<<"$line")
  if [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then
    seen=$line
    break
  fi
  sleep 0.1
done
[ -n "$seen" ] || { xwininfo -root -tree >&2; fail "no mapped window titled \"$title\" on $DISPLAY"; }
say "window on $DISPLAY:$seen"
grep -qF "(\"$wm_class\" " <<<"$seen" || fail "the window's class is not the desktop entry's ($wm_class)"
touch "$work/window-seen"
program_rc=0
wait "$program_pid" || program_rc=$?
[ $program_rc -eq 0 ] || { cat "$log" "$work/program.err" >&2; fail "the program ended with status $program_rc"; }
cat "$log"

if [ -x /usr/bin/updater-cli ]; then
  echo "== updater-cli --version"
  cli_version=$(timeout 30 /usr/bin/updater-cli --version) || fail "updater-cli --version"
  say "updater-cli --version: $cli_version"
  grep -qF "$program_version" <<<"$cli_version" || fail "updater-cli does not say $program_version"
  grep -q "^carries MAIN firmware [^ ]" <<<"$cli_version" || fail "updater-cli does not name the firmware it carries"
else
  say "the package has no updater-cli"
fi

echo "== apt-get purge $name"
remove_ours || fail "apt-get purge"
[ -z "$(installed_status)" ] || [ "$(installed_status)" = not-installed ] ||
  fail "$name is still known to dpkg: $(installed_status)"
left=()
for f in "${files[@]}"; do [ -e "$f" ] || [ -L "$f" ] && left+=("$f"); done
for d in "${dirs[@]}"; do
  [ -d "$d" ] || continue
  printf '%s\n' "${dirs_before[@]}" | grep -xF "$d" >/dev/null || left+=("$d/")
done
[ ${#left[@]} -eq 0 ] || fail "left after removal: ${left[*]}"
say "installed, ran and removed; nothing of $name is left"
