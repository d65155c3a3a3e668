#!/usr/bin/env bash
# A USB MIDI gadget in the virtual machine (tools/vm/run-in-vm.sh): the kernel's f_midi function
# with two ports each way, made through configfs and bound to dummy_hcd's device controller, so
# that the kernel's USB audio driver on the same machine meets it as a plugged-in interface. The
# product string is the simulated device's name (device-sim --print-name). On the gadget's side
# the function is a card "f_midi" with one raw MIDI device of two subdevices, which device-sim
# --rawmidi hw:CARD=f_midi speaks through.
#
# Usage: tools/vm/usb-gadget.sh [--sim DEVICE_SIM] create|plug|pull|remove|state
#   create  makes the gadget (not bound)
#   plug    binds it to the controller: the host side enumerates it (a cable plugged in)
#   pull    unbinds it: its ports go on both sides (a cable pulled)
#   remove  pulls it if bound, then takes the gadget apart
#   state   prints "plugged" or "pulled"
# --sim: the device-sim program that names the product (default build/sim/device-sim/device-sim).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
sim=$repo/build/sim/device-sim/device-sim
configfs=/sys/kernel/config
gadget=$configfs/usb_gadget/updater-midi
function=functions/midi.usb0
config=configs/c.1
# The Linux Foundation's identifiers for a composite gadget: a test device, never a shipped one.
VENDOR_ID=0x1d6b
PRODUCT_ID=0x0104
PORTS=2

usage() {
  sed -n '/^# Usage:/,/^# --sim/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
if [ "${1:-}" = --sim ]; then
  [ $# -ge 2 ] || usage
  sim=$2
  shift 2
fi
[ $# = 1 ] || usage

fail() {
  echo "usb-gadget: $*" >&2
  exit 1
}

controller() {
  local udcs=(/sys/class/udc/*)
  [ -e "${udcs[0]}" ] || fail "no USB device controller (is dummy_hcd loaded?)"
  basename "${udcs[0]}"
}

case $1 in
  create)
    [ -d "$configfs/usb_gadget" ] || mount -t configfs none "$configfs" 2>/dev/null ||
      fail "no configfs at $configfs"
    [ -d "$configfs/usb_gadget" ] || fail "no usb_gadget in configfs (is libcomposite loaded?)"
    [ ! -e "$gadget" ] || fail "$gadget exists already"
    product=$("$sim" --print-name) || fail "cannot ask $sim for the product's name"
    mkdir "$gadget"
    echo "$VENDOR_ID" >"$gadget/idVendor"
    echo "$PRODUCT_ID" >"$gadget/idProduct"
    mkdir "$gadget/strings/0x409"
    echo "$product" >"$gadget/strings/0x409/product"
    mkdir "$gadget/$function" || fail "no MIDI function (is usb_f_midi loaded?)"
    echo "$PORTS" >"$gadget/$function/in_ports"
    echo "$PORTS" >"$gadget/$function/out_ports"
    mkdir "$gadget/$config"
    ln -s "$gadget/$function" "$gadget/$config/"
    ;;
  plug)
    [ -e "$gadget" ] || fail "no gadget (create it first)"
    controller >"$gadget/UDC"
    ;;
  pull)
    [ -e "$gadget" ] || fail "no gadget"
    echo "" >"$gadget/UDC"
    ;;
  remove)
    [ -e "$gadget" ] || exit 0
    [ -z "$(cat "$gadget/UDC")" ] || echo "" >"$gadget/UDC"
    rm -f "$gadget/$config/midi.usb0"
    rmdir "$gadget/$config" "$gadget/$function" "$gadget/strings/0x409" "$gadget"
    ;;
  state)
    [ -e "$gadget" ] || fail "no gadget"
    if [ -n "$(cat "$gadget/UDC")" ]; then echo plugged; else echo pulled; fi
    ;;
  *) usage ;;
esac
