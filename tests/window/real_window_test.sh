#!/bin/sh
# Drives the real program on a real X server as a user would, with the pointer and the keyboard:
# the window grown, the folder typed into its box, Preview, one line of the preview unticked with
# Space, Apply, and the values found again at the next start.
# Only the ticked page may change on disk, and nothing may change before Apply.
# Usage: real_window_test.sh PATH/TO/tovr   (exits 77, skipped, where Xvfb or xdotool is missing)
set -eu
program=$1
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (tools/setup installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
server=
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

fail() {
  echo "FAILED: $*"
  exit 1
}

tree=$work/pages
mkdir -p "$tree/sub" "$work/home"
address='file:///C:/Program%20Files/kelv/'
printf '<img src="%si.png">\r\n' "$address" >"$tree/a.html"
printf '<img src="%si.png">\r\n' "$address" >"$tree/sub/b.html"
printf 'no address here\r\n' >"$tree/c.html"
cp "$tree/a.html" "$work/a.before"
cp "$tree/sub/b.html" "$work/b.before"

# -displayfd picks a free display number, so parallel tests and a desktop session do not collide.
exec 3>"$work/display"
# Wide enough for the grown window and, beside it, the changes view its preview line opens; on a
# narrower screen that view opens over the window, where START is.
Xvfb -displayfd 3 -screen 0 1400x700x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
server=$!
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=:$(cat "$work/display")
export DISPLAY

HOME=$work/home XDG_STATE_HOME= XDG_CONFIG_HOME= QT_QPA_PLATFORM=xcb "$program" \
  >"$work/tovr.log" 2>&1 &
app=$!
window=$(xdotool search --sync --limit 1 --name 'KELV : local <-> Network') ||
  fail "the window did not appear: $(cat "$work/tovr.log")"
sleep 0.5
# Grown as a user drags its corner: the boxes and Result take the width, the buttons at the right
# edge (START, Preview, Clear) move with it by 700 - 412 = 288 pixels.
xdotool windowsize --sync "$window" 700 600 || fail "the window could not be resized"
sleep 0.3

# Positions inside the window, from the form's layout at 96 dpi and the 288 pixels gained (Text1,
# Preview, START, List1's first line to the right of its box).
click() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep 0.3
}

click 250 123
xdotool key --window "$window" ctrl+a
xdotool type --window "$window" --delay 5 "$tree"
sleep 0.3
click 567 191
sleep 2
cmp -s "$tree/a.html" "$work/a.before" || fail "Preview wrote a.html"
cmp -s "$tree/sub/b.html" "$work/b.before" || fail "Preview wrote sub/b.html"

# The first line of the preview is a.html (the target's own files come before its subfolders).
click 150 213
xdotool key --window "$window" space
sleep 0.3
click 656 39
for _ in $(seq 100); do
  grep -q 'i.png' "$tree/sub/b.html" && ! grep -q "$address" "$tree/sub/b.html" && break
  sleep 0.1
done
grep -q "$address" "$tree/sub/b.html" && fail "Apply left the ticked sub/b.html as it was"
cmp -s "$tree/a.html" "$work/a.before" || fail "Apply wrote the unticked a.html"
grep -q 'no address here' "$tree/c.html" || fail "c.html changed"

# The values were kept for the next start as the run began, in the user's own folder.
values=$work/home/.config/tovr/tovr.ini
[ -s "$values" ] || fail "the values were not kept: $(find "$work/home")"
grep -qxF "Text1=$tree" "$values" || fail "the folder was not kept: $(cat "$values")"
echo "ok: Preview wrote nothing, Apply rewrote the ticked page only, the values were kept"
