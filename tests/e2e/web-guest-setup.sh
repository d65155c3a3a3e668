# shellcheck shell=bash
# What the web page's runs in the virtual machine share (tests/e2e/web-in-guest.sh,
# tools/bench/web-vs-native.sh), sourced there: web_guest_setup readies the guest for Chromium's
# Web MIDI and sets the driver's environment.
#
# Chromium's Linux Web MIDI lists the sequencer's ports only while udev's count of sound cards
# equals the sequencer's count of card clients. The guest has no udev (it counts no card), and the
# virtual raw MIDI cards the VM loads (snd-virmidi) each make a card client: with them loaded,
# Chromium lists no port at all. device-sim --alsa is a client of no card, so the module goes.

web_guest_setup() {
  if [ -d /sys/module/snd_virmidi ]; then
    rmmod snd_virmidi || { echo "web-vm: cannot unload snd_virmidi (Chromium would list no MIDI port)" >&2; return 1; }
  fi
  if compgen -G '/proc/asound/card[0-9]*' >/dev/null; then
    echo "web-vm: sound cards remain in the guest (Chromium would list no MIDI port):" >&2
    cat /proc/asound/cards >&2
    return 1
  fi
  export CHROMIUM=${CHROMIUM:-/usr/bin/chromium}
  # Chromium starts slowly under emulation: every wait is a guard against a hang, not a measure.
  export UPDATER_WEB_WAIT_MS=${UPDATER_WEB_WAIT_MS:-600000}
}
