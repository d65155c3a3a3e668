#!/usr/bin/env bash
# Debian's kernel package for the virtual machine, fetched into build/vm-cache without installing it.
set -euo pipefail
exec bash "$(dirname "$0")/../vm/fetch-kernel.sh"
