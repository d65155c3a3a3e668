#!/usr/bin/env bash
# The naming check as a table: ordinary words that merely contain the four letters pass, the word
# itself and identifiers built on it are caught (in contents and in file names).
set -uo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/tools/check-names.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
w=$(printf '%s' s p e c)   # the word, spelled so that this file does not hold it
W=$(printf '%s' S p e c)
U=$(printf '%s' S P E C)
failed=0
cases=0
expect() {  # expect STATUS TEXT [FILE NAME]
  local want=$1 text=$2 name=${3:-file.txt}
  cases=$((cases + 1))
  rm -rf "${work:?}"/*
  printf '%s\n' "$text" >"$work/$name"
  bash "$check" "$work" >/dev/null
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "check-names-test: \"$text\" in $name: status $got, expected $want"
    failed=$((failed + 1))
  fi
}
for ok in "in${w}t the port" "an a${w}t ratio" "${w}ial case" "with re${w}t" "${W}ific" "struct time${w} t;" \
          "itimer${w} it;" "su${w}t" "${w}trum"; do
  expect 0 "$ok"
done
for bad in "the ${w}" "Image${W} info;" "Image${W}s" "${w}_file" "${w}File" "IMAGE_${U}_SIZE" "${U}S" "g_${W}s" \
           "the ${w}s."; do
  expect 1 "$bad"
done
expect 1 "nothing here" "image-${w}.md"
expect 0 "nothing here" "in${w}tion.md"
echo "check-names-test: $((cases - failed)) passed, $failed failed"
[ "$failed" = 0 ]
