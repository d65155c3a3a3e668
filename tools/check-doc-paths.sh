#!/usr/bin/env bash
# Every path of the tree that the documents name in backticks exists, so that a file that moves or
# goes without its mention moving too fails a test instead of leaving a newcomer at a dead end.
#
# A path is a word of an inline code span (`...`, which may run over a line end) that contains a
# slash and starts with one of the tree's top folders: core/ platform/ apps/ sim/ tools/ tests/
# docs/ packaging/ cmake/. Punctuation around it, and a :LINE after it, are not part of it.
# Placeholders are not checked (a word with <...>, {...} or "..."); a glob (*, ?, [...]) must match
# at least one path. Fenced code blocks (```) are left out; indented blocks are not code spans.
#
# Usage: tools/check-doc-paths.sh [SOURCE_DIR [DOCUMENT...]]
#   default documents: README.md ARCHITECTURE.md CONTRIBUTING.md
#   exit 1 and one line per missing path (document:line: path), 2 when a document is missing
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2
shift || true
docs=("$@")
[ ${#docs[@]} -gt 0 ] || docs=(README.md ARCHITECTURE.md CONTRIBUTING.md)

# The words of every code span, one per line as DOCUMENT<TAB>LINE<TAB>WORD (the line the span
# starts on).
spans() {
  awk -v doc="$1" '
    /^[[:space:]]*```/ { fenced = !fenced; next }
    fenced { next }
    {
      line = $0
      while (line != "") {
        i = index(line, "`")
        if (i == 0) {
          if (open) text = text line " "
          break
        }
        if (open) {
          text = text substr(line, 1, i - 1)
          n = split(text, words, /[[:space:]]+/)
          for (w = 1; w <= n; w++) if (words[w] != "") printf "%s\t%d\t%s\n", doc, start, words[w]
          open = 0
        } else {
          open = 1
          start = NR
          text = ""
        }
        line = substr(line, i + 1)
      }
      # A blank line ends a paragraph: a span left open there was a stray backtick.
      if ($0 ~ /^[[:space:]]*$/) open = 0
    }' "$1"
}

missing=0
checked=0
for doc in "${docs[@]}"; do
  if [ ! -f "$doc" ]; then
    echo "check-doc-paths: $doc is missing" >&2
    exit 2
  fi
  while IFS=$'\t' read -r file line word; do
    # Punctuation around the word, then a :LINE after it.
    word=${word#[(\"\']}
    word=${word%[.,;:)\"\']}
    word=${word%[.,;:)\"\']}
    if [[ $word =~ ^(.*):[0-9]+$ ]]; then word=${BASH_REMATCH[1]}; fi
    case $word in
      core/* | platform/* | apps/* | sim/* | tools/* | tests/* | docs/* | packaging/* | cmake/*) ;;
      *) continue ;;
    esac
    case $word in
      *'<'* | *'>'* | *'{'* | *'}'* | *...*) continue ;;
    esac
    checked=$((checked + 1))
    case $word in
      *'*'* | *'?'* | *'['*)
        compgen -G "$word" >/dev/null && continue
        ;;
      *)
        [ -e "$word" ] && continue
        ;;
    esac
    echo "$file:$line: $word does not exist"
    missing=1
  done < <(spans "$doc")
done
[ "$missing" = 0 ] && echo "check-doc-paths: $checked paths in ${docs[*]}, all there"
exit $missing
