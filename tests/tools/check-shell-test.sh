#!/usr/bin/env bash
# tools/check-shell.sh as a table: which files it takes for shell scripts (by name or by their
# first line) and that a finding in any of them fails it, in a plain folder and in a git checkout
# (where a new, not yet added script counts and an ignored one does not).
set -uo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/tools/check-shell.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clean=$'echo "clean"'
finding=$'cd /tmp\necho $1'  # unchecked cd, unquoted expansion
failed=0
cases=0
# expect STATUS NAME FIRST_LINE BODY [git]: a tree with one clean script (ok.sh) and the file NAME.
expect() {
  local want=$1 name=$2 first=$3 body=$4 git=${5:-}
  cases=$((cases + 1))
  rm -rf "${work:?}/tree"
  mkdir -p "$work/tree/$(dirname "$name")"
  printf '#!/usr/bin/env bash\n%s\n' "$clean" >"$work/tree/ok.sh"
  printf '%s\n%s\n' "$first" "$body" >"$work/tree/$name"
  if [ -n "$git" ]; then
    git -C "$work/tree" init -q
    printf '/build*/\n' >"$work/tree/.gitignore"
    git -C "$work/tree" add ok.sh .gitignore
  fi
  bash "$check" "$work/tree" >"$work/out" 2>&1
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "check-shell-test: $name (first line \"$first\"${git:+, git}): status $got, expected $want"
    sed 's/^/  /' "$work/out"
    failed=$((failed + 1))
  fi
}
#      status name               first line             body        checkout
expect 0 more.sh                 '#!/usr/bin/env bash'  "$clean"
expect 1 more.sh                 '#!/usr/bin/env bash'  "$finding"
expect 1 sub/helper.sh           '# sourced'            "$finding"
expect 1 tools/run               '#!/usr/bin/env bash'  "$finding"
expect 1 tools/run-sh            '#!/bin/sh'            "$finding"
expect 1 tools/init              '#!/bin/busybox sh'    "$finding"
expect 0 tools/script.py         '#!/usr/bin/env python3' "$finding"
expect 0 notes.txt               'cd /tmp'              "$finding"
expect 1 tools/new.sh            '#!/usr/bin/env bash'  "$finding"  git
expect 0 build-x/generated.sh    '#!/usr/bin/env bash'  "$finding"  git
echo "check-shell-test: $((cases - failed)) passed, $failed failed"
[ "$failed" = 0 ]
