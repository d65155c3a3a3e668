#!/usr/bin/env bash
# Names in the code base say what a thing is. The word this looks for (any letter case, alone, or
# as a part of an identifier: a camel-case part, a snake-case part, with a plural s) is kept out
# of every identifier, comment, script and file name of the project. Ordinary words that merely
# contain its four letters (inside another word, or followed by more lower-case letters) are
# fine, and so are the system's own time types (timespec, itimerspec). The pattern is written so
# that this script does not match itself. Exit status 1 lists every place that holds it.
# Usage: tools/check-names.sh [SOURCE_DIR]
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2
letters='[Ss][Pp][Ee][Cc]'
# Alone or at the start of an identifier part (not inside a word), or a capitalised part inside
# an identifier; in either case not followed by a lower-case letter (which makes another word).
word="(^|[^A-Za-z])${letters}[Ss]?([^a-z]|\$)|[a-z0-9]S[Pp][Ee][Cc][Ss]?([^a-z]|\$)"
allowed='[Ii]?[Tt][Ii][Mm][Ee][Rr]?[Ss][Pp][Ee][Cc]'
found=0
# File contents (text files only), outside build folders, npm's installed packages and the
# repository's own data.
while IFS= read -r line; do
  rest=$(sed -E "s/$allowed//g" <<<"${line#*:*:}")
  if grep -qE "$word" <<<"$rest"; then
    echo "$line"
    found=1
  fi
done < <(grep -rInE "$letters" --exclude-dir='.git' --exclude-dir='build*' --exclude-dir='node_modules' . 2>/dev/null)
# File and folder names.
while IFS= read -r path; do
  echo "$path: name"
  found=1
done < <(find . \( -name .git -o -name 'build*' -o -name node_modules \) -prune -o -print | grep -E "$word" | grep -vE "$allowed")
exit $found
