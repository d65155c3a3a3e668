#!/usr/bin/env bash
# Installs every Debian package the project needs (the lists in tools/deps/). Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t packages < <(cat tools/deps/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages are installed"
elif [ "$(id -u)" -ne 0 ]; then
  echo "setup: these packages are missing; run as root to install them: ${missing[*]}" >&2
  exit 1
else
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Answers to the questions some packages ask while installing (tools/deps/*.debconf).
  for answers in tools/deps/*.debconf; do
    [ -e "$answers" ] || continue
    sed 's/#.*//; /^[[:space:]]*$/d' "$answers" | debconf-set-selections
  done
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Files fetched but not installed (tools/deps/*.fetch.sh), such as the virtual machine's kernel.
for fetch in tools/deps/*.fetch.sh; do
  [ -e "$fetch" ] || continue
  bash "$fetch"
done
