#!/usr/bin/env bash
# The document path check as a table: paths of the tree that exist pass, a missing one fails
# (also inside a span with other words, or a span that runs over a line end), placeholders and
# words that are not paths of the tree are left alone, and a glob must match something.
# The cases are Markdown with backticks, meant literally:
# shellcheck disable=SC2016
set -uo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/tools/check-doc-paths.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/core/midi" "$work/tools" "$work/tests/group"
touch "$work/core/midi/Port.h" "$work/tools/run.sh"
failed=0
cases=0
expect() {  # expect STATUS TEXT
  local want=$1 text=$2
  cases=$((cases + 1))
  printf '%s\n' "$text" >"$work/doc.md"
  bash "$check" "$work" doc.md >/dev/null 2>&1
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "check-doc-paths-test: \"$text\": status $got, expected $want"
    failed=$((failed + 1))
  fi
}
fence='```'
for ok in 'See `core/midi/Port.h`.' '(`core/midi/Port.h`),' '`core/midi/Port.h:12`' '`core/` and `tests/group/`' \
          '`bash tools/run.sh --fix`' '`tools/*.sh`' '`core/<layer>/Port.h`' '`tools/{a,b}.sh`' '`core/...`' \
          '`build/tests/core/x_tests`' '`-DDIR=/core/none`' 'core/gone.h outside backticks' \
          "$fence"$'\n''`core/gone.h`'$'\n'"$fence" $'`bash\ntools/run.sh`'; do
  expect 0 "$ok"
done
for bad in '`core/midi/Gone.h`' '(`core/gone/`).' '`bash tools/gone.sh --fix`' '`tools/*.py`' \
           $'`bash\ntools/gone.sh`' $'ok `core/midi/Port.h`\nthen `sim/gone.h`'; do
  expect 1 "$bad"
done
# A document that is not there is an error of its own.
cases=$((cases + 1))
bash "$check" "$work" nothere.md >/dev/null 2>&1
got=$?
if [ "$got" != 2 ]; then
  echo "check-doc-paths-test: a missing document: status $got, expected 2"
  failed=$((failed + 1))
fi
echo "check-doc-paths-test: $((cases - failed)) passed, $failed failed"
[ "$failed" = 0 ]
