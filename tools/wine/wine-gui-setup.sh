# shellcheck shell=bash
# Sourced after wine-env.sh by the test stage: settings of the prefix for the GUI tests, made once
# per prefix (updater_wine_gui_setup).
#
# - A Wine virtual desktop (800 x 600): Wine then draws the windows' frames and title bars itself,
#   so pictures taken under a bare X server (Xvfb, no window manager) look like the program does.
# - Fonts: the dialogs ask for "MS UI Gothic", which is not free. Without a substitute Wine falls
#   back to DejaVu Sans, whose metrics differ. IPA P Gothic (Debian package fonts-ipafont-gothic)
#   is a proportional Japanese Gothic of similar metrics; it is copied into the prefix's Fonts
#   folder and named the replacement for "MS UI Gothic" (HKCU\Software\Wine\Fonts\Replacements).
updater_wine_gui_setup() {
  [ -f "$WINEPREFIX/.updater-gui" ] && return 0
  local font=/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf
  # Wine's own symbol font draws the caption buttons.
  [ -f /usr/share/wine/fonts/marlett.ttf ] && cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  if [ -f "$font" ]; then
    cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/" || return 1
    "$UPDATER_WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS UI Gothic' /d 'IPAPGothic' /f \
      </dev/null >/dev/null 2>&1 || return 1
  else
    echo "wine-gui-setup: $font missing: dialogs will use Wine's fallback font" >&2
  fi
  "$UPDATER_WINE" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f </dev/null >/dev/null 2>&1 || return 1
  "$UPDATER_WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f \
    </dev/null >/dev/null 2>&1 || return 1
  # The settings take effect with the next server (and its desktop process).
  "$UPDATER_WINESERVER" -k </dev/null >/dev/null 2>&1
  "$UPDATER_WINESERVER" -w </dev/null >/dev/null 2>&1
  touch "$WINEPREFIX/.updater-gui"
}
