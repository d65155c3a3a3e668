#!/usr/bin/env bash
# Makes the screenshot of the main window: the window logic on the Qt host, in a virtual X server,
# with the simulated device plugged in so that the window shows a found device.
# Usage: tools/screenshot.sh [BUILD_DIR [OUTPUT]]   (defaults: build, docs/main-window.png)
# Needs the programs of tools/deps/qt.txt (Xvfb, xauth, ImageMagick) and a build with Qt 6.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --inside-server ]; then
  inside=1
  shift
fi
build=${1:-build}
out=${2:-docs/main-window.png}
driver=$build/tests/platform/qt/qt_screenshot_driver
if [ ! -x "$driver" ]; then
  echo "screenshot: $driver is not built (Qt 6 and the simulated device are needed)" >&2
  exit 1
fi
mkdir -p "$(dirname "$out")"

# Inside the server: start the window, wait for "ready <id> <width> <height>", grab the window,
# then close the driver's input, which closes the window.
grab() {
  local driver=$1 out=$2
  coproc DRIVER { QT_QPA_PLATFORM=xcb exec "$driver"; }
  local word id width height
  if ! read -t 60 -r word id width height <&"${DRIVER[0]}" || [ "$word" != ready ]; then
    echo "screenshot: the window did not come up" >&2
    return 1
  fi
  sleep 1  # let it paint
  import -window "$id" "$out"
  local size
  size=$(identify -format '%wx%h' "$out")
  local input=${DRIVER[1]}
  exec {input}>&-
  wait "$DRIVER_PID"
  if [ "$size" != "${width}x${height}" ]; then
    echo "screenshot: grabbed $size, the window is ${width}x${height}" >&2
    return 1
  fi
  echo "screenshot: $out ($size)"
}
if [ -n "${inside:-}" ]; then
  grab "$driver" "$out"
else
  xvfb-run -a -s "-screen 0 640x480x24 -dpi 96 -nolisten tcp" bash "$0" --inside-server "$build" "$out"
fi
