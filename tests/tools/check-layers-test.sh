#!/usr/bin/env bash
# The include check as a table: an include down the layers, or of a platform interface, passes;
# one up a layer, from core/ into an adapter or outside the tree's roots, from an interface to
# anything but an interface, or from an adapter into the programs, fails.
set -uo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/tools/check-layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git -C "$work" init -q
failed=0
cases=0
expect() {  # expect STATUS FILE INCLUDE
  local want=$1 file=$2 include=$3
  cases=$((cases + 1))
  git -C "$work" rm -rqf --cached . >/dev/null 2>&1
  rm -rf "${work:?}"/core "${work:?}"/platform
  mkdir -p "$work/$(dirname "$file")"
  printf '#include "%s"\n' "$include" >"$work/$file"
  git -C "$work" add "$file"
  bash "$check" "$work" >/dev/null
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "check-layers-test: $file including \"$include\": status $got, expected $want"
    failed=$((failed + 1))
  fi
}
expect 0 core/update/A.cpp protocol/DeviceLink.h
expect 0 core/midi/A.cpp midi/CMidiOutPort.h
expect 0 core/res/A.cpp device/FlashMap.h
expect 0 core/app/A.h platform/DialogHost.h
expect 0 platform/qt/A.cpp res/Strings.h
expect 0 platform/Sync.h platform/Timing.h
expect 1 core/midi/A.cpp protocol/Messages.h
expect 1 core/device/A.cpp res/Strings.h
expect 1 core/protocol/A.h app/CTarnUpdatorDlg.h
expect 1 core/update/A.cpp platform/qt/QtDialogHost.h
expect 1 core/update/A.cpp apps/updater-cli/Json.h
expect 1 platform/MidiServices.h midi/CMidiInPort.h
expect 1 platform/Sync.h platform/posix/SocketClaim.h
expect 1 platform/jack/A.cpp apps/updater-cli/Json.h
echo "check-layers-test: $((cases - failed)) passed, $failed failed"
[ "$failed" = 0 ]
