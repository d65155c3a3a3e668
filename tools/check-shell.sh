#!/usr/bin/env bash
# Runs shellcheck over every shell script of the source tree: each *.sh file and each file whose
# first line starts a shell (#!/usr/bin/env bash, #!/bin/sh, #!/bin/busybox sh, ...), tracked by
# git or new beside them (git's ignored files, such as the build folders, left out); outside a git
# checkout, every such file below the folder. Any finding fails: a warning that the code is right
# against is silenced where it stands, with `# shellcheck disable=SCnnnn` and the reason.
# Settings for all of them: .shellcheckrc at the top.
# Usage: tools/check-shell.sh [SOURCE_DIR]   (default: the checkout this script is in)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

if ! command -v shellcheck >/dev/null; then
  echo "check-shell: shellcheck is missing (tools/deps/build.txt; bash tools/setup.sh installs it)" >&2
  exit 1
fi

# Every file of the tree, NUL-separated.
list_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard
  else
    find . -path './build*' -prune -o -path ./.git -prune -o -type f -printf '%P\0'
  fi
}

scripts=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue  # deleted but still in the index
  case $file in
    *.sh) scripts+=("$file") ;;
    *)
      first=$(head -n 1 "$file" 2>/dev/null | tr -d '\0') || first=
      if [[ $first =~ ^\#!.*(/|[[:space:]])(sh|bash|dash|ash|busybox[[:space:]]+sh)([[:space:]]|$) ]]; then
        scripts+=("$file")
      fi
      ;;
  esac
done < <(list_files)

if [ ${#scripts[@]} -eq 0 ]; then
  echo "check-shell: no shell scripts found in $PWD" >&2
  exit 1
fi
if shellcheck --format=gcc "${scripts[@]}"; then
  echo "check-shell: ${#scripts[@]} scripts, no findings"
else
  echo "check-shell: shellcheck found the above in ${#scripts[@]} scripts" >&2
  exit 1
fi
