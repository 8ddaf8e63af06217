#!/usr/bin/env bash
# Takes a picture of the Windows program's window as Wine shows it on a virtual X display and
# writes it to docs/window-win32.png.
# Usage: tools/windows-screenshot.sh [Windows build folder, default build-win]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-win"}

missing=()
for p in imagemagick x11-apps xdotool xvfb xauth; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  [ "$(id -u)" -ne 0 ] && as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTOVR_BUILD_WINDOW=ON >/dev/null
cmake --build "$build" --target tovr

# A prefix of its own: with no window manager on the display, Wine is told to draw the caption
# and border itself, which the test prefix should not inherit.
export WINEDEBUG=-all WINEPREFIX="${TMPDIR:-/tmp}/tovr-wine-screenshot" WINEDLLOVERRIDES="mscoree,mshtml="
wine cmd /c exit >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wineserver -w

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
wine_pid=
cleanup() {
  [ -n "$wine_pid" ] && kill "$wine_pid" 2>/dev/null || true
  DISPLAY=$display wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

wine "$build/window/win32/tovr.exe" >/dev/null 2>&1 &
wine_pid=$!
window=$(timeout 60 xdotool search --sync --name '^KELV : local <-> Network$' | head -1)
# The first paint follows the map; give it a moment to land.
sleep 2
eval "$(xdotool getwindowgeometry --shell "$window")"
mkdir -p "$root/docs"
xwd -root -silent | convert xwd:- -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage \
  "png:$root/docs/window-win32.png"
echo "wrote $root/docs/window-win32.png (${WIDTH}x${HEIGHT})"
