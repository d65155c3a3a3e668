#!/usr/bin/env bash
# Builds the VM's boot files from the kernel package in the cache (tools/vm/fetch-kernel.sh) and
# keeps them there: the uncompressed kernel (QEMU boots it directly, through its PVH entry) and a
# small initramfs with busybox, the modules the guest needs (in dependency order) and the init
# script tools/vm/init. Built once per kernel package and init script; later calls only print
# the two paths.
# Usage: tools/vm/build-image.sh CACHE     prints "KERNEL INITRAMFS"
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=$1

# The modules the guest loads (their dependencies come along): virtio PCI and the 9p file system
# for the host's root and the results share, the overlay that keeps the guest's writes in memory,
# and the sound core with the kernel's MIDI sequencer: its clients, raw MIDI devices, virtual raw
# MIDI cards (kernel clients that split SysEx as a USB MIDI device's do) and "Midi Through"; and a
# USB MIDI interface made in the guest itself (tools/vm/usb-gadget.sh): the emulated host and
# device controller pair, the configfs gadget framework with its MIDI function, the USB audio
# driver that meets the gadget as a real interface, and the sequencer's ports for raw MIDI cards.
MODULES=(virtio_pci 9pnet_virtio 9p overlay snd snd-timer snd-seq-device snd-seq snd-rawmidi snd-virmidi snd-seq-dummy
         dummy_hcd libcomposite usb_f_midi snd-usb-audio snd-seq-midi)

# (No package at all leaves deb empty: the message below, not a failed pipeline, says so.)
deb=$(compgen -G "$cache/linux-image-*-amd64_*_amd64.deb" | sort -V | tail -n 1) || deb=
[ -n "$deb" ] || { echo "vm: no kernel package in $cache (run tools/setup.sh or tools/vm/fetch-kernel.sh)" >&2; exit 1; }
busybox=/bin/busybox
{ [ -x "$busybox" ] && ! readelf -l "$busybox" 2>/dev/null | grep 'program interpreter' >/dev/null; } ||
  { echo "vm: a static busybox is needed at $busybox (busybox-static)" >&2; exit 1; }

# (sed reads busybox's whole usage text: a reader that left after the first line could end busybox
# with SIGPIPE, which pipefail would turn into a silent failure of this script.)
key=$( { basename "$deb"; cat "$here/init" "$0"; printf '%s\n' "${MODULES[@]}"; "$busybox" 2>&1 | sed -n 1p; } |
       sha256sum | cut -c1-16)
out=$cache/image-$key
if [ -s "$out/vmlinux" ] && [ -s "$out/initramfs.cpio.gz" ]; then
  echo "$out/vmlinux $out/initramfs.cpio.gz"
  exit 0
fi

tmp=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/pkg"
modules_dirs=("$tmp"/pkg/lib/modules/*/)
version=$(basename "${modules_dirs[0]}")

# The kernel: the xz-compressed payload inside the bzImage (Debian's amd64 kernels), unpacked.
vmlinuz=$tmp/pkg/boot/vmlinuz-$version
off=$(LC_ALL=C grep -m 1 -obUaP '\xfd7zXZ\x00' "$vmlinuz" | cut -d: -f1)
{ [ -n "$off" ] && tail -c +$((off + 1)) "$vmlinuz" | xz -dc --single-stream >"$tmp/vmlinux" 2>/dev/null; } || true
[ "$(head -c 4 "$tmp/vmlinux" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 7f454c46 ] ||
  { echo "vm: cannot unpack the kernel from $(basename "$deb") (no xz payload)" >&2; exit 1; }

# The initramfs.
root=$tmp/initramfs
mkdir -p "$root/bin" "$root/lib/modules"
cp "$busybox" "$root/bin/busybox"
cp "$here/init" "$root/init"
chmod 0755 "$root/init" "$root/bin/busybox"
depmod -b "$tmp/pkg" "$version"
: >"$root/modules.order"
for module in "${MODULES[@]}"; do
  modprobe -d "$tmp/pkg" -S "$version" --show-depends "$module" | while read -r what path _; do
    [ "$what" = insmod ] || continue
    name=$(basename "$path")
    grep -qxF "$name" "$root/modules.order" && continue
    cp "$path" "$root/lib/modules/$name"
    echo "$name" >>"$root/modules.order"
  done
done
(cd "$root" && find . | LC_ALL=C sort | "$busybox" cpio -o -H newc 2>/dev/null) | gzip -1 >"$tmp/initramfs.cpio.gz"

mkdir -p "$out"
mv "$tmp/vmlinux" "$tmp/initramfs.cpio.gz" "$out/"
echo "$out/vmlinux $out/initramfs.cpio.gz"
