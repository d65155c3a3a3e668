#!/usr/bin/env bash
# Installs the Debian packages the project needs (the lists in tools/deps/). Run as root.
# Usage: tools/setup.sh [LIST...]   with no list: every list and every fetch; with lists (the
# names of tools/deps/LIST.txt, as the main job passes its own): those lists, their answers
# (LIST.debconf) and fetches (LIST.fetch.sh) only.
set -euo pipefail
cd "$(dirname "$0")/.."
lists=()
whole=0
if [ $# -eq 0 ]; then
  whole=1
  lists=(tools/deps/*.txt)
else
  for name in "$@"; do
    [ -e "tools/deps/$name.txt" ] || { echo "setup: no package list tools/deps/$name.txt" >&2; exit 2; }
    lists+=("tools/deps/$name.txt")
  done
fi
# related EXTENSION: the answer (debconf) or fetch (fetch.sh) files of the lists chosen; with no
# list, every one.
related() {
  local file list
  if [ $# -gt 0 ] && [ "$whole" = 1 ]; then
    for file in tools/deps/*."$1"; do
      if [ -e "$file" ]; then echo "$file"; fi
    done
  else
    for list in "${lists[@]}"; do
      file=${list%.txt}.$1
      if [ -e "$file" ]; then echo "$file"; fi
    done
  fi
}
mapfile -t packages < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
# Names that installed packages provide (a nodejs that carries its own npm provides "npm"): such a
# name counts as installed, so that apt is not asked for a package that would conflict with it.
provided=$(dpkg-query -W -f='${db:Status-Abbrev} ${Provides}\n' 2>/dev/null | awk '$1 == "ii" { $1 = ""; print }' |
           tr ',' '\n' | sed 's/([^)]*)//; s/^[[:space:]]*//; s/[[:space:]]*$//' | sed '/^$/d' | sort -u)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && continue
  grep -qxF "$p" <<<"$provided" || missing+=("$p")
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
  while IFS= read -r answers; do
    sed 's/#.*//; /^[[:space:]]*$/d' "$answers" | debconf-set-selections
  done < <(related debconf)
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The Windows packages' signing tool (packaging/windows/SignFiles.cmake, stage 45): installed with
# the packaging list, and it must run.
if printf '%s\n' "${lists[@]}" | grep -qx 'tools/deps/packaging.txt'; then
  if ! signer=$(osslsigncode --version 2>/dev/null | head -n1) || [ -z "$signer" ]; then
    echo "setup: osslsigncode does not run; it signs the Windows packages. Install Debian's" \
         "osslsigncode: apt-get install osslsigncode (2.5 in Debian 12, 2.9 with" \
         "-t bookworm-backports)" >&2
    exit 1
  fi
  echo "setup: $signer"
fi
# Files fetched but not installed (tools/deps/*.fetch.sh), such as the virtual machine's kernel.
while IFS= read -r fetch; do
  bash "$fetch"
done < <(related fetch.sh)
