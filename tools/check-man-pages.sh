#!/usr/bin/env bash
# The manual pages of docs/man/ are installed under their file names (docs/man/NAME.SECTION is
# `man SECTION NAME`), so each page's title must be that name, and each page's SEE ALSO must name
# every other page of the folder by it, as NAME(SECTION): a reader of one page finds the others
# by what is installed, not by what the build calls the program.
# Usage: tools/check-man-pages.sh [SOURCE_DIR]   exit 1 and one line per fault
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2

pages=(docs/man/*.[1-9])
if [ ! -e "${pages[0]}" ]; then
  echo "check-man-pages: no manual pages in $root/docs/man" >&2
  exit 2
fi

# The references NAME(SECTION) of a page's SEE ALSO, one per line, with roff's escaped hyphens,
# font changes and commas taken out.
see_also() {
  awk '/^\.SH/ { inside = ($0 ~ /^\.SH +"?SEE ALSO"?[[:space:]]*$/); next } inside' "$1" |
    sed -E 's/\\-/-/g; s/\\f[BIRP]//g; s/^\.[BIR]+[[:space:]]+//; s/"//g' | tr ',' '\n' |
    sed -nE 's/^[[:space:]]*([A-Za-z0-9_.+-]+)[[:space:]]*\(([0-9][a-z]*)\).*/\1(\2)/p'
}

faults=0
fault() { echo "$1"; faults=$((faults + 1)); }
for page in "${pages[@]}"; do
  file=${page##*/}
  name=${file%.*} section=${file##*.}
  # .TH TITLE SECTION ...: the title in capitals, as man shows it.
  read -r _ title th_section _ < <(grep -m 1 '^\.TH ' "$page" | tr -d '"') || true
  [ "${title:-}" = "${name^^}" ] || fault "$page: .TH title \"${title:-}\", installed as ${name^^}"
  [ "${th_section:-}" = "$section" ] || fault "$page: .TH section \"${th_section:-}\", installed in section $section"
  refs=$(see_also "$page")
  for other in "${pages[@]}"; do
    [ "$other" = "$page" ] && continue
    want=${other##*/}
    want="${want%.*}(${want##*.})"
    grep -qxF "$want" <<<"$refs" || fault "$page: SEE ALSO does not name $want"
  done
done
[ "$faults" = 0 ] && echo "check-man-pages: ${#pages[@]} pages name each other by their installed names"
[ "$faults" = 0 ]
