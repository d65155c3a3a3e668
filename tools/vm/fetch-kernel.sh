#!/usr/bin/env bash
# Fetches Debian's kernel package (the one linux-image-amd64 points at) into the VM cache, without
# installing it: tools/vm/build-image.sh unpacks the kernel and its sound, 9p and overlay modules
# from it. A package already in the cache is kept. Run by tools/setup.sh.
# Usage: tools/vm/fetch-kernel.sh [CACHE]        (default build/vm-cache, or $UPDATER_VM_CACHE)
set -euo pipefail
cd "$(dirname "$0")/../.."
cache=${1:-${UPDATER_VM_CACHE:-build/vm-cache}}
mkdir -p "$cache"

if compgen -G "$cache/linux-image-*-amd64_*_amd64.deb" >/dev/null; then
  echo "vm: kernel package in $cache: $(basename "$(compgen -G "$cache/linux-image-*-amd64_*_amd64.deb" | sort -V | tail -n 1)")"
  exit 0
fi

kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*-amd64\)$/\1/p' | head -n 1
}
package=$(kernel_package)
if [ -z "$package" ]; then
  # No package lists yet (a fresh machine): read them once.
  timeout 300 apt-get update -qq
  package=$(kernel_package)
fi
[ -n "$package" ] || { echo "vm: apt-cache does not know linux-image-amd64" >&2; exit 1; }

echo "vm: fetching $package into $cache"
tmp=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# apt-get download writes into the current folder; its sandbox user may not enter this one.
if ! (cd "$tmp" && timeout 600 apt-get download -q -o APT::Sandbox::User=root "$package"); then
  # The lists may name a version the mirror no longer has: read them again, once.
  timeout 300 apt-get update -qq
  package=$(kernel_package)
  (cd "$tmp" && timeout 600 apt-get download -q -o APT::Sandbox::User=root "$package")
fi
mv "$tmp"/*.deb "$cache/"
