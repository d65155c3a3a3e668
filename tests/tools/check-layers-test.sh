#!/usr/bin/env bash
# The layer check as a table: a file at a path with one #include, and whether the check lets it
# pass (0) or reports it as pointing up (1).
set -uo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/tools/check-layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
cases=0
expect() {  # expect STATUS FILE INCLUDE
  local want=$1 file=$2 include=$3
  cases=$((cases + 1))
  rm -rf "${work:?}/tree"
  mkdir -p "$work/tree/$(dirname "$file")"
  printf '#include <vector>\n#include "%s"\n' "$include" >"$work/tree/$file"
  git -C "$work/tree" init -q && git -C "$work/tree" add -A
  bash "$check" "$work/tree" >/dev/null
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "check-layers-test: $file including \"$include\": status $got, expected $want"
    failed=$((failed + 1))
  fi
}
# Down or level: allowed.
expect 0 core/app/CTarnUpdatorDlg.cpp update/UpdateSession.h
expect 0 core/update/ReadBack.cpp protocol/DeviceLink.h
expect 0 core/protocol/Messages.cpp device/FlashMap.h
expect 0 core/midi/ScanDevices.cpp res/Strings.h
expect 0 core/midi/ScanDevices.cpp midi/PortNameMatch.h
expect 0 core/res/PlaceholderImages.cpp device/FlashMap.h
expect 0 core/protocol/DeviceLink.h platform/MidiServices.h
expect 0 platform/qt/QtDialogHost.cpp res/Resource.h
expect 0 platform/qt/QtDialogHost.cpp platform/Sync.h
expect 0 platform/DialogHost.h platform/Sync.h
expect 0 apps/updater-qt/UpdaterMain.cpp platform/qt/QtDialogHost.h
expect 0 apps/updater-cli/CliSession.cpp update/UpdateSession.h
expect 0 core/app/CTarnUpdatorDlg.cpp platform/DialogHost.h
# Up: reported.
expect 1 core/protocol/ProcessReplies.cpp app/CTarnUpdatorDlg.h
expect 1 core/midi/ScanDevices.cpp protocol/Messages.h
expect 1 core/device/FlashMap.h res/Resource.h
expect 1 core/update/ReadBack.cpp app/CTarnUpdatorDlg.h
expect 1 core/app/CTarnUpdatorDlg.cpp platform/qt/QtDialogHost.h
expect 1 core/update/ReadBack.cpp apps/updater-cli/CliSession.h
expect 1 core/update/ReadBack.cpp tests/support/TestImages.h
expect 1 platform/qt/QtDialogHost.cpp apps/updater-cli/CliSession.h
expect 1 platform/win32/WinMMCalls.cpp tests/support/TestImages.h
# The operation model: the operations draw nothing, updater-cli runs no window.
expect 1 core/update/UpdateThreadProc.cpp platform/DialogHost.h
expect 1 apps/updater-cli/CliSession.cpp app/CTarnUpdatorDlg.h
expect 1 apps/updater-cli/CliSession.cpp platform/headless/HeadlessWindow.h
expect 1 apps/updater-cli/UpdateAll.cpp platform/DialogHost.h
expect 1 platform/DialogHost.h platform/qt/QtDialogHost.h
expect 1 platform/MidiServices.h midi/CMidiInPort.h
echo "check-layers-test: $((cases - failed)) passed, $failed failed"
[ "$failed" = 0 ]
