#!/bin/sh
# Renders the real window without a display: as the user first sees it (docs/window.png), and a
# preview of a small sample tree with the changes view of its first page (docs/window-preview.png,
# docs/window-changes.png).
# Usage: tools/window-screenshot.sh [build folder, default build-screenshot]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-screenshot"}
cmake -S "$root" -B "$build" -DTOVR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tovr_screenshot
mkdir -p "$root/docs"
QT_QPA_PLATFORM=offscreen "$build/window/tovr_screenshot" "$root/docs/window.png"
echo "wrote $root/docs/window.png"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sample=$scratch/srv/www/help
mkdir -p "$sample/manual/install" "$sample/scripts"
address='file:///C:/Program%20Files/kelv/'
for page in index.html manual/intro.html manual/install/windows.html manual/install/linux.html; do
  {
    printf '<html><head><title>%s</title>\r\n' "$page"
    printf '<link rel="stylesheet" href="%sstyle.css">\r\n</head><body>\r\n' "$address"
    printf '<p>The product is installed with its help.</p>\r\n'
    printf '<img src="%simages/logo.png" alt="logo">\r\n' "$address"
    printf '<a href="%sbin/setup.html">Setup</a>\r\n</body></html>\r\n' "$address"
  } >"$sample/$page"
done
printf 'var base = "%s";\r\n' "$address" >"$sample/scripts/help.js"
printf '<p>No address here.</p>\r\n' >"$sample/manual/about.html"
QT_QPA_PLATFORM=offscreen "$build/window/tovr_screenshot" "$root/docs/window-preview.png" \
  "$root/docs/window-changes.png" "$sample"
echo "wrote $root/docs/window-preview.png and $root/docs/window-changes.png"
