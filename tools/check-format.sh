#!/usr/bin/env bash
# Checks that every C++ source of the tree is laid out as .clang-format says: the files git knows
# (tracked, or new beside them; outside a git checkout every such file below the folder), without
# generated or third-party code. Prints clang-format's findings and fails on any.
#   tools/check-format.sh [SOURCE_DIR]         check
#   tools/check-format.sh --fix [SOURCE_DIR]   rewrite the files in place (clang-format -i)
# clang-format's layout differs between its versions: the one of tools/deps/build.txt (Debian 12's,
# version 14) is the reference; CLANG_FORMAT names another binary.
set -euo pipefail
fix=0
if [ "${1:-}" = --fix ]; then
  fix=1
  shift
fi
cd "${1:-$(dirname "$0")/..}"
clang_format=${CLANG_FORMAT:-clang-format}

if ! command -v "$clang_format" >/dev/null; then
  echo "check-format: $clang_format is missing (tools/deps/build.txt; bash tools/setup.sh installs it)" >&2
  exit 1
fi
[ -f .clang-format ] || { echo "check-format: no .clang-format in $PWD" >&2; exit 1; }

# Not ours to lay out: generated sources and copies of other projects' code.
excluded='(^|/)(build[^/]*|generated|third_party|external|vendor)/'
patterns=('*.cpp' '*.cc' '*.c' '*.h' '*.hpp')
list_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard -- "${patterns[@]}"
  else
    find . \( -name '*.cpp' -o -name '*.cc' -o -name '*.c' -o -name '*.h' -o -name '*.hpp' \) -type f -printf '%P\0'
  fi
}
sources=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue  # deleted but still in the index
  [[ $file =~ $excluded ]] && continue
  sources+=("$file")
done < <(list_files)
if [ ${#sources[@]} -eq 0 ]; then
  echo "check-format: no C++ sources found in $PWD" >&2
  exit 1
fi

if [ "$fix" = 1 ]; then
  "$clang_format" -i --style=file "${sources[@]}"
  echo "check-format: formatted ${#sources[@]} files"
elif "$clang_format" --dry-run -Werror --style=file "${sources[@]}"; then
  echo "check-format: ${#sources[@]} files, all formatted"
else
  echo "check-format: the files above are not formatted as .clang-format says;" \
       "tools/check-format.sh --fix formats them" >&2
  exit 1
fi
