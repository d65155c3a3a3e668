#!/usr/bin/env bash
# Runs a command inside a small QEMU virtual machine with a real Debian kernel, for what a container
# does not have: the kernel's ALSA sequencer (/dev/snd/seq, with virtual raw MIDI cards and "Midi
# Through"), /dev/port, modules of our choosing. The guest sees this machine's whole root
# read-only (9p) under an overlay whose writes stay in the guest's memory, so the build, the
# installed packages and the command's own files are there at the same paths; one host folder
# (the results folder) is shared read-write at its own path. The command runs as root in the
# current folder and its exit status is this script's (125: the guest could not start it).
#
# Usage: tools/vm/run-in-vm.sh [OPTIONS] [--] COMMAND [ARG...]
#   --results DIR     host folder the guest may write into (default build/vm-results)
#   --env NAME=VALUE  environment for the command (repeatable); CI, LANG and TERM come along
#   --memory MB       guest memory (default 2048)
#   --cpus N          guest processors (default 2)
#   --timeout S       the whole run, boot included, ends after S seconds (default 1800)
#
# Accelerator: TCG (no KVM is assumed), about ten times slower than the host. Processor model
# "max" without SMAP: QEMU 7.2's TCG with SMAP makes the guest kernel kill Wine's processes.
# Boot files come from Debian's kernel package in build/vm-cache (tools/vm/fetch-kernel.sh,
# run by tools/setup.sh); tools/vm/build-image.sh builds them once. The guest boots in a few
# seconds. Everything started here runs under `timeout` and is stopped by PID.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cache=${UPDATER_VM_CACHE:-$repo/build/vm-cache}
results=$repo/build/vm-results
memory=2048
cpus=2
limit=1800
envs=()

usage() {
  sed -n '/^# Usage:/,/^#   --timeout/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --results) results=$2; shift 2 ;;
    --env) [[ $2 == [A-Za-z_]*=* ]] || usage; envs+=("$2"); shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || usage

qemu=$(command -v qemu-system-x86_64 || true)
bios=/usr/share/qemu/qboot.rom
{ [ -n "$qemu" ] && [ -e "$bios" ]; } || { echo "vm: qemu-system-x86_64 with qboot.rom is needed (qemu-system-x86)" >&2; exit 125; }
{ [ -e "$cache" ] && compgen -G "$cache/linux-image-*-amd64_*_amd64.deb" >/dev/null; } ||
  bash "$repo/tools/vm/fetch-kernel.sh" "$cache" >&2
images=$(bash "$repo/tools/vm/build-image.sh" "$cache") || { echo "vm: the boot files could not be made" >&2; exit 125; }
read -r kernel initramfs <<<"$images"
{ [ -s "$kernel" ] && [ -s "$initramfs" ]; } || { echo "vm: no boot files in \"$images\"" >&2; exit 125; }

mkdir -p "$results"
results=$(cd "$results" && pwd)
case $results in
  *[[:space:]]*) echo "vm: the results folder's path must not hold spaces: $results" >&2; exit 125 ;;
esac
vmdir=$results/.vm
rm -rf "$vmdir"
mkdir -p "$vmdir"

# The command, as the guest runs it: environment, folder, words quoted for bash.
{
  echo 'export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root'
  printf 'export LANG=%q TERM=%q\n' "${LANG:-C.UTF-8}" "${TERM:-dumb}"
  [ -n "${CI:-}" ] && printf 'export CI=%q\n' "$CI"
  for e in "${envs[@]}"; do printf 'export %s=%q\n' "${e%%=*}" "${e#*=}"; done
  printf 'cd %q || exit 125\n' "$PWD"
  printf 'exec'
  printf ' %q' "$@"
  printf ' </dev/null\n'
} >"$vmdir/command.sh"

console=$vmdir/console.log
: >"$console"
qemu_pid=
tail_pid=
# shellcheck disable=SC2317  # called by the traps
cleanup() {
  [ -n "$tail_pid" ] && kill "$tail_pid" 2>/dev/null && wait "$tail_pid" 2>/dev/null
  if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
    kill -TERM "$qemu_pid" 2>/dev/null  # timeout passes it on to QEMU
    wait "$qemu_pid" 2>/dev/null
  fi
  return 0
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM

start=$SECONDS
timeout --kill-after=10 "$limit" "$qemu" \
  -nodefaults -no-user-config -machine pc,accel=tcg -cpu max,smap=off -smp "$cpus" -m "$memory" \
  -bios "$bios" -kernel "$kernel" -initrd "$initramfs" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 updater.results=$results" \
  -display none -monitor none -serial "file:$console" -no-reboot \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
  -fsdev "local,id=results,path=$results,security_model=none,multidevs=remap" \
  -device virtio-9p-pci,fsdev=results,mount_tag=results \
  </dev/null >"$vmdir/qemu.log" 2>&1 &
qemu_pid=$!
tail -n +1 -f --pid="$qemu_pid" "$console" &
tail_pid=$!
rc=0
wait "$qemu_pid" || rc=$?
qemu_pid=
wait "$tail_pid" 2>/dev/null || true
tail_pid=

# isa-debug-exit makes QEMU end with (status << 1) | 1; 0 means the guest powered off or its
# kernel panicked without handing a status back; 124 and 137 are timeout's.
if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
  echo "vm: the guest did not finish within $limit s" >&2
  exit 124
fi
if [ $((rc % 2)) = 1 ]; then
  status=$(((rc - 1) / 2))
  echo "vm: the command ended with status $status after $((SECONDS - start)) s (boot included)" >&2
  exit "$status"
fi
echo "vm: QEMU ended with status $rc and the guest handed no status back:" >&2
cat "$vmdir/qemu.log" >&2
exit 125
