#!/usr/bin/env bash
# The same run from tovr-cli.exe under Wine and from the Linux tovr-cli, on two copies of one tree:
# the same result lines (Windows separates folders with "\", Linux with "/") and the same
# rewritten files.
# Usage: windows_compare_test.sh WINE_RUN TOVR_CLI_EXE LINUX_TOVR_CLI
set -euo pipefail
wine_run=$1 windows_cli=$2 linux_cli=$3
if [ ! -x "$linux_cli" ]; then
  echo "no Linux tovr-cli at $linux_cli to compare with: build it first (tools/test-windows does)," \
    "or configure this build with -DTOVR_LINUX_CLI=PATH"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tovr-cli-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The Linux program's journal stays in the work folder, never in the real home.
export XDG_STATE_HOME="$work/state"
from='file:///C:/Program%20Files/kelv/'
mkdir -p "$work/tree/img" "$work/tree/pages/deep"
printf '<a href="%sa.html">\r\n<img src="%si.png">\r\n' "$from" "$from" >"$work/tree/index.html"
printf 'var base = "%s";\nvar n = 1;\n' "$from" >"$work/tree/app.js"
printf '%s\r\n' "$from" >"$work/tree/notes.txt"
printf '<img src="%slogo.png">\r\n' "$from" >"$work/tree/img/logo.html"
printf 'nothing to change\r\n' >"$work/tree/img/plain.html"
printf '<a href="%s">\rsecond line' "$from" >"$work/tree/pages/deep/run.vbs"
printf '' >"$work/tree/pages/empty.html"
# What killed runs of either build left: reported, never taken for pages, left as they are.
printf '%s\r\n' "$from" >"$work/tree/.index.html.tovr-new-Ab12Cd"
printf '%s\r\n' "$from" >"$work/tree/img/.logo.html.tovr-new-0123456789ab"
# Links as Wine shows them (a link to a file looks like a plain file): one inside the tree,
# followed to its page, one leading out of it, refused.
mkdir -p "$work/outside"
printf '%s\r\n' "$from" >"$work/outside/secret.html"
ln -s ../img/logo.html "$work/tree/pages/to-logo.html"
ln -s ../../outside/secret.html "$work/tree/pages/to-secret.html"
# Modes a new file would not have: Wine keeps a file's access rules as its mode, and a page keeps
# it through a run there as on Linux.
chmod 666 "$work/tree/index.html"
chmod 600 "$work/tree/img/logo.html"
chmod 640 "$work/tree/pages/deep/run.vbs"
cp -r --preserve=mode "$work/tree" "$work/linux"
cp -r --preserve=mode "$work/tree" "$work/windows"
modes() { (cd "$1" && find . -type f -printf '%p %m\n' | sort); }
# Drive Z: shows the Linux root in every Wine prefix.
windows_root="Z:${work//\//\\}\\windows"
failed=0
compare() {  # one run of each program with the same options, then the lines and files compared
  "$linux_cli" "$@" "$work/linux" >"$work/linux.out" || echo "exit $?" >>"$work/linux.out"
  "$wine_run" "$windows_cli" "$@" "$windows_root" 2>/dev/null | tr -d '\r' | tr '\\' '/' \
    >"$work/windows.out" || echo "exit $?" >>"$work/windows.out"
  if ! diff -u "$work/linux.out" "$work/windows.out" || ! diff -r "$work/linux" "$work/windows" ||
    ! diff -u <(modes "$work/linux") <(modes "$work/windows"); then
    echo "tovr-cli $*: the programs differ"
    failed=1
  elif [ ! -s "$work/linux.out" ]; then
    echo "tovr-cli $*: no lines to compare"
    failed=1
  else
    echo "tovr-cli $*: $(wc -l <"$work/linux.out") identical lines and files"
  fi
}
# The two builds keep line endings by different defaults (CR LF rules on Windows); asked for the
# same rules, they must do the same.
compare --network --crlf
compare --local --files '*.*' --keep-line-endings
if [ "$(cat "$work/outside/secret.html")" != "$from"$'\r' ] || [ ! -L "$work/windows/pages/to-logo.html" ]; then
  echo "tovr-cli.exe wrote outside the target folder, or replaced a link"
  failed=1
fi

# The patch tovr-cli.exe prints is one git apply takes in the folder, CR LF pages and all: its
# bytes are the pages' own, not turned into text by the console.
rm -rf "$work/patched"
cp -r "$work/tree" "$work/patched"
"$wine_run" "$windows_cli" --dry-run --diff --files '*.*' "Z:${work//\//\\}\\patched" \
  >"$work/patch.diff" 2>/dev/null || true
if ! grep -q '^+++ ' "$work/patch.diff"; then
  echo "tovr-cli.exe --diff printed no patch"
  failed=1
elif ! (cd "$work/patched" && git apply --check -p1 "$work/patch.diff"); then
  echo "git apply refuses the patch of tovr-cli.exe --diff"
  failed=1
else
  echo "tovr-cli.exe --diff: git apply takes the patch"
fi
exit $failed
