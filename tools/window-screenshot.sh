#!/bin/sh
# Renders the real window, as the user first sees it, to docs/window.png without a display.
# Usage: tools/window-screenshot.sh [build folder, default build-screenshot]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-screenshot"}
cmake -S "$root" -B "$build" -DTOVR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tovr_screenshot
mkdir -p "$root/docs"
QT_QPA_PLATFORM=offscreen "$build/window/tovr_screenshot" "$root/docs/window.png"
echo "wrote $root/docs/window.png"
