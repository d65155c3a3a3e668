#!/usr/bin/env bash
# Proves that no #include points up the layers (ARCHITECTURE.md):
#
#   apps/          the programs                  may include anything below
#   platform/*/    the adapters of one platform  may include core/ and platform/
#   core/          the portable system           by layer, bottom up:
#                    device < res < midi < protocol < update < report < app
#                  a folder includes only its own layer and those below, and of platform/
#                  only the interfaces at its top (platform/X.h), never an adapter
#   platform/*.h   the interfaces                include only other interfaces
#
# Two rules of the operation model besides: the operations (core/update/) tell an OperationView
# what happens and include no window interface (platform/DialogHost.h); updater-cli runs the
# operations without a window and includes neither the window's logic (core/app/) nor a window
# (platform/DialogHost.h, platform/headless/).
#
# sim/, tools/ and tests/ stand beside the layers and are not checked. Includes are written from the
# roots core/ ("midi/CMidiInPort.h") and the project's top ("platform/Sync.h").
#   tools/check-layers.sh [SOURCE-ROOT]     exit 1 and one line per include that points up
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

layers=(device res midi protocol update report app)
rank() {
  local i
  for i in "${!layers[@]}"; do
    [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}

bad=0
report() {
  echo "$1:$2: #include \"$3\" points up ($4)"
  bad=1
}

while IFS= read -r file; do
  while IFS=: read -r line target; do
    top=${target%%/*}
    case $file in
      core/*)
        own=${file#core/}
        own=${own%%/*}
        case $target in
          platform/*/*) report "$file" "$line" "$target" "core uses the platform interfaces only" ;;
          platform/DialogHost.h)
            [ "$own" = update ] && report "$file" "$line" "$target" "the operations tell their OperationView, they draw nothing"
            ;;
          platform/*) ;;
          */*)
            r=$(rank "$top")
            if [ "$r" -lt 0 ]; then
              report "$file" "$line" "$target" "core includes nothing outside core/ and the platform interfaces"
            elif [ "$r" -gt "$(rank "$own")" ]; then
              report "$file" "$line" "$target" "$own is below $top"
            fi
            ;;
        esac
        ;;
      apps/updater-cli/*)
        case $target in
          app/* | platform/DialogHost.h | platform/headless/*)
            report "$file" "$line" "$target" "updater-cli runs the operations without a window"
            ;;
        esac
        ;;
      platform/*/*)
        case $top in
          apps | tests | tools) report "$file" "$line" "$target" "an adapter is below the programs" ;;
        esac
        ;;
      platform/*)
        case $target in
          platform/*/*) report "$file" "$line" "$target" "an interface names no adapter" ;;
          platform/*) ;;
          */*) report "$file" "$line" "$target" "an interface includes other interfaces only" ;;
        esac
        ;;
    esac
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/' || true)
done < <(git ls-files 'core/*.h' 'core/*.cpp' 'platform/*.h' 'platform/*.cpp' 'apps/updater-cli/*.h' 'apps/updater-cli/*.cpp' \
           2>/dev/null || true)

exit $bad
