#!/usr/bin/env bash
# tools/wine/wine-run with a stand-in wine64 and wineserver: a start that Wine itself could not make
# (the shared user data address taken) is tried again, and only that; the program's own output,
# errors and status come through as they are.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/prefix"
touch "$work/prefix/.updater-booted"
# The server is already up: a second one exits with status 2, as wineserver does.
printf '#!/bin/sh\nexit 2\n' >"$work/bin/wineserver"
# wine64 plays the outcomes listed in $work/plan, one line per start: "nostart", "fail" or "ok".
cat >"$work/bin/wine64" <<'FAKE'
#!/bin/sh
n=$(($(cat "$PLAN_DIR/count" 2>/dev/null || echo 0) + 1))
echo "$n" >"$PLAN_DIR/count"
case $(sed -n "${n}p" "$PLAN_DIR/plan") in
  nostart) echo "0024:err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2; exit 1 ;;
  fail) echo "the program's own error" >&2; exit 1 ;;
  *) echo "ran with $*"; exit 0 ;;
esac
FAKE
chmod +x "$work/bin/wine64" "$work/bin/wineserver"

failures=0
# plan | expected status | expected starts | text expected in the output
check() {
  local plan=$1 want_rc=$2 want_starts=$3 want_text=$4 rc=0
  tr ' ' '\n' <<<"$plan" >"$work/plan"
  rm -f "$work/count"
  output=$(PATH="$work/bin:$PATH" PLAN_DIR="$work" UPDATER_WINEPREFIX="$work/prefix" \
           bash "$repo/tools/wine/wine-run" prog.exe --flag 2>&1) || rc=$?
  starts=$(cat "$work/count")
  if [ "$rc" != "$want_rc" ] || [ "$starts" != "$want_starts" ] || [[ $output != *"$want_text"* ]]; then
    echo "FAIL plan '$plan': status $rc (want $want_rc), starts $starts (want $want_starts), output: $output"
    failures=$((failures + 1))
  fi
}
check "ok" 0 1 "ran with prog.exe --flag"
check "nostart ok" 0 2 "ran with prog.exe --flag"
check "nostart nostart ok" 0 3 "ran with prog.exe --flag"
check "nostart nostart nostart ok" 1 3 "failed to map the shared user data"
check "fail ok" 1 1 "the program's own error"
[ "$failures" = 0 ] && echo "wine-run: every case as expected"
exit "$failures"
