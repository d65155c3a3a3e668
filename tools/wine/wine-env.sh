# shellcheck shell=bash
# Shared by the Wine helper scripts: which Wine binaries, which prefix, and how to bring the prefix
# and its persistent wineserver up with every helper process detached from the caller's streams.

export WINEPREFIX="${UPDATER_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/updater-wine/prefix}"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts when the prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

UPDATER_WINE="$(command -v wine64 || echo /usr/lib/wine/wine64)"
UPDATER_WINESERVER="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
# Seconds the server stays up after the last Wine process has ended.
UPDATER_WINESERVER_LINGER="${UPDATER_WINESERVER_LINGER:-120}"

# Makes the prefix (once) and starts the persistent server (when none runs). Serialised with a
# lock so that parallel tests neither boot the prefix twice nor start two servers. No process
# started under the lock may inherit the lock's descriptor (9): the server would hold the lock for
# its whole life and every later caller would wait for it.
updater_wine_start() {
  if [ ! -x "$UPDATER_WINE" ]; then
    echo "wine-run: no wine64 found (install the packages in tools/deps/windows.txt)" >&2
    return 1
  fi
  mkdir -p "$(dirname "$WINEPREFIX")" || return 1
  (
    flock 9
    # A second server for the same prefix sees the first one and exits at once, with status 2.
    started=0
    "$UPDATER_WINESERVER" -p"$UPDATER_WINESERVER_LINGER" </dev/null >/dev/null 2>&1 9>&- && started=1
    if [ ! -f "$WINEPREFIX/.updater-booted" ]; then
      "$UPDATER_WINE" wineboot --init </dev/null >/dev/null 2>&1 9>&- || exit 1
      touch "$WINEPREFIX/.updater-booted"
    elif [ $started = 1 ]; then
      # A new server: start the prefix's helper processes now, with detached streams.
      "$UPDATER_WINE" wineboot </dev/null >/dev/null 2>&1 9>&-
    fi
  ) 9>"$WINEPREFIX.lock"
}
