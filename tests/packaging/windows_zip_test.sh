#!/usr/bin/env bash
# The zip an administrator unpacks on Windows: one folder with the two programs and the README, and
# the tovr-cli.exe taken out of it shows the version of this build.
# Usage: windows_zip_test.sh WINE_RUN BUILD_DIR VERSION CPACK
set -euo pipefail
wine_run=$1 build=$2 version=$3 cpack=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/tovr-zip.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! (cd "$build" && "$cpack" -G ZIP -B "$work/zip" >"$work/cpack.log"); then
  cat "$work/cpack.log"
  exit 1
fi
python3 - "$work/zip/tovr-$version-win64.zip" "$work/unzipped" "tovr-$version-win64" <<'PYTHON'
import sys, zipfile
archive, target, folder = sys.argv[1:]
with zipfile.ZipFile(archive) as z:
    names = sorted(n for n in z.namelist() if not n.endswith("/"))
    expected = sorted(f"{folder}/{n}" for n in ("README.txt", "tovr-cli.exe", "tovr.exe"))
    if names != expected:
        sys.exit(f"{archive} holds {names}, not {expected}")
    z.extractall(target)
PYTHON
shown=$("$wine_run" "$work/unzipped/tovr-$version-win64/tovr-cli.exe" --version 2>/dev/null | tr -d '\r')
if [ "$shown" != "tovr-cli $version" ]; then
  echo "tovr-cli.exe from the zip shows \"$shown\", not version $version"
  exit 1
fi
echo "tovr-$version-win64.zip: tovr.exe, tovr-cli.exe, README.txt; its tovr-cli.exe is $version"
