#!/usr/bin/env bash
# The manual page check as a table: two pages that name each other by their file names pass
# (whatever roff markup writes the reference), a page named by the build's program name instead,
# a SEE ALSO without the other page, or a title that is not the file name fails.
set -uo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/tools/check-man-pages.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
cases=0
# expect STATUS CASE-NAME PAGE-A PAGE-B: docs/man/tool-a.1 and docs/man/tool-b.1 hold the texts.
expect() {
  local want=$1 what=$2
  cases=$((cases + 1))
  rm -rf "$work/docs"
  mkdir -p "$work/docs/man"
  printf '%s\n' "$3" >"$work/docs/man/tool-a.1"
  printf '%s\n' "$4" >"$work/docs/man/tool-b.1"
  bash "$check" "$work" >/dev/null 2>&1
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "check-man-pages-test: $what: status $got, expected $want"
    failed=$((failed + 1))
  fi
}
a_head='.TH TOOL-A 1 "2026" "Tools" "User Commands"'
b_head='.TH TOOL-B 1 2026-01-01 "Tools"'
a_ok=$a_head$'\n.SH NAME\ntool-a \\- one\n.SH SEE ALSO\n.BR tool\\-b (1),\n.BR jackd (1)'
b_ok=$b_head$'\n.SH NAME\ntool-b \\- two\n.SH SEE ALSO\n\\fBjackd\\fR(1), \\fBtool-a\\fR(1)'
expect 0 "pages that name each other" "$a_ok" "$b_ok"
expect 1 "a page named by the build's name" "$a_ok" \
  "$b_head"$'\n.SH SEE ALSO\n.BR ToolA (1)'
expect 1 "the other page named outside SEE ALSO only" "$a_ok" \
  "$b_head"$'\n.SH DESCRIPTION\nSee\n.BR tool\\-a (1).\n.SH SEE ALSO\n.BR jackd (1)'
expect 1 "the other page in another section" "$a_ok" \
  "$b_head"$'\n.SH SEE ALSO\n.BR tool\\-a (8)'
expect 1 "a title that is not the file name" "${a_ok/TOOL-A/UPDATER}" "$b_ok"
expect 1 "a section that is not the file's" "${a_ok/TOOL-A 1/TOOL-A 8}" "$b_ok"
# No pages at all is an error of its own, not a pass.
cases=$((cases + 1))
rm -rf "$work/docs"
mkdir -p "$work/docs/man"
bash "$check" "$work" >/dev/null 2>&1
got=$?
if [ "$got" != 2 ]; then
  echo "check-man-pages-test: no pages: status $got, expected 2"
  failed=$((failed + 1))
fi
echo "check-man-pages-test: $cases cases, $failed failed"
[ "$failed" = 0 ]
