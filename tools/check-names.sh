#!/usr/bin/env bash
# Names in the code base say what a thing is. The word this looks for (any letter case, also
# inside longer identifiers) is kept out of every identifier, comment, script and file name of the
# project; the system's own time types (timespec, itimerspec) are the only names allowed to hold
# it. The pattern is written so that this script does not match itself. Exit status 1 lists
# every place that holds it.
# Usage: tools/check-names.sh [SOURCE_DIR]
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2
word='[Ss][Pp][Ee][Cc]'
allowed='[Ii]?[Tt][Ii][Mm][Ee][Rr]?[Ss][Pp][Ee][Cc]'
found=0
# File contents (text files only), outside build folders and the repository's own data.
while IFS= read -r line; do
  rest=$(sed -E "s/$allowed//g" <<<"${line#*:*:}")
  if grep -qE "$word" <<<"$rest"; then
    echo "$line"
    found=1
  fi
done < <(grep -rInE "$word" --exclude-dir='.git' --exclude-dir='build*' . 2>/dev/null)
# File and folder names.
while IFS= read -r path; do
  echo "$path: name"
  found=1
done < <(find . \( -name .git -o -name 'build*' \) -prune -o -print | grep -E "$word" | grep -vE "$allowed")
exit $found
