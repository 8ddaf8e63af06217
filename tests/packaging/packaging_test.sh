#!/usr/bin/env bash
# Checks tovr as an administrator meets it once installed: from "cmake --install" into a
# temporary prefix, and from the .deb that cpack makes. One check a call, named by the first
# argument; tests/packaging/CMakeLists.txt registers each with ctest.
#
#   packaging_test.sh CHECK SOURCE_DIR BUILD_DIR WORK_DIR VERSION CMAKE CPACK
#
# WORK_DIR holds what the "install" and "deb" checks make for the checks that use it. Exit 77
# means the check cannot run here (ctest shows it as skipped).
set -euo pipefail
check=$1 source_dir=$2 build_dir=$3 work=$4 version=$5 cmake=$6 cpack=$7
# The runs made here keep their journal in the work folder, never in the real home.
export XDG_STATE_HOME="$work/state"
app_id=io.github.tovr.Tovr
prefix=$work/prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The options "tovr-cli --help" lists, one a line: "-n", "--network", ... Every indented line
# that starts with "-" before the examples, so that options in groups of their own count too.
help_options() {
  "$1" --help | sed '/^Examples:/,$d' | awk '/^ +-/ {print $1}' | tr ',' '\n'
}

# True when FILE names OPTION as a word of its own, not as part of a longer option.
names_option() {
  grep -qE -- "(^|[^-[:alnum:]])$2([^-[:alnum:]]|\$)" "$1"
}

# A small tree with one page to rewrite; run_on_tree checks the lines and the bytes a network
# run leaves.
make_tree() {
  rm -rf "$1"
  mkdir -p "$1/sub"
  printf '<a href="file:///C:/Program%%20Files/kelv/a.html">\r\n' >"$1/sub/page.html"
  printf 'no address here\r\n' >"$1/plain.html"
}
run_on_tree() {
  local program=$1 tree=$2 out
  make_tree "$tree"
  out=$("$program" --network "$tree") || fail "$program --network exited with $?"
  [ "$out" = $'*/sub\n    page.html' ] || fail "$program gave the lines: $out"
  printf '<a href="../../kelv/a.html">\r\n' >"$tree.expected"
  cmp "$tree/sub/page.html" "$tree.expected" || fail "$program left: $(od -c "$tree/sub/page.html")"
  printf 'no address here\r\n' >"$tree.expected"
  cmp "$tree/plain.html" "$tree.expected" || fail "$program changed plain.html"
}

case $check in
install)
  # Sets up the prefix the next checks look at.
  rm -rf "$prefix"
  "$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install"; }
  expected=(bin/tovr bin/tovr-cli
    share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml
    share/icons/hicolor/scalable/apps/$app_id.svg
    share/man/man1/tovr.1.gz share/man/man1/tovr-cli.1.gz
    share/bash-completion/completions/tovr-cli share/zsh/vendor-completions/_tovr-cli
    share/fish/vendor_completions.d/tovr-cli.fish
    share/doc/tovr/copyright share/doc/tovr/changelog.gz
    share/tovr/ansible/library/tovr.py share/tovr/ansible/pages.yml)
  for size in 16 32 48 64 128 256; do
    expected+=(share/icons/hicolor/${size}x$size/apps/$app_id.png)
  done
  for file in "${expected[@]}"; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
  done
  for size in 16 32 48 64 128 256; do
    file "$prefix/share/icons/hicolor/${size}x$size/apps/$app_id.png" |
      grep -q "PNG image data, $size x $size," || fail "the ${size}x$size icon has another size"
  done
  # The module as it is in the source tree, where ANSIBLE_LIBRARY finds it.
  cmp "$prefix/share/tovr/ansible/library/tovr.py" "$source_dir/contrib/ansible/library/tovr.py" ||
    fail "the installed Ansible module differs from contrib/ansible/library/tovr.py"
  echo "installed ${#expected[@]} files below $prefix"
  ;;

run)
  # The installed program, not the one in the build folder.
  [ "$("$prefix/bin/tovr-cli" --version)" = "tovr-cli $version" ] ||
    fail "installed tovr-cli --version: $("$prefix/bin/tovr-cli" --version)"
  run_on_tree "$prefix/bin/tovr-cli" "$work/run-tree"
  echo "installed tovr-cli $version rewrote the small tree"
  ;;

desktop)
  desktop-file-validate "$prefix/share/applications/$app_id.desktop"
  # --no-net: the screenshot's address is checked for its form only.
  appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$app_id.metainfo.xml"
  appstreamcli validate-tree --no-net "$prefix"
  # The newest release the metadata announces is the version the programs show.
  release=$(grep -m1 -oE '<release version="[^"]+"' "$prefix/share/metainfo/$app_id.metainfo.xml")
  [ "$release" = "<release version=\"$version\"" ] || fail "newest release in the metadata: $release"
  # The entry, the metadata and the icon know each other by the one id.
  grep -qx "Icon=$app_id" "$prefix/share/applications/$app_id.desktop" || fail "desktop entry's icon"
  grep -qx "Exec=tovr" "$prefix/share/applications/$app_id.desktop" || fail "desktop entry's command"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" \
    "$prefix/share/metainfo/$app_id.metainfo.xml" || fail "metadata's launchable"
  ;;

man)
  for page in tovr tovr-cli; do
    # Plain ASCII, so that every "-" is rendered as itself; -ww asks groff for every warning.
    if ! LC_ALL=C MANWIDTH=80 man --warnings=w -l "$prefix/share/man/man1/$page.1.gz" \
      >"$work/$page.txt" 2>"$work/$page.err"; then
      cat "$work/$page.err"
      fail "man -l $page.1.gz"
    fi
    [ ! -s "$work/$page.err" ] || { cat "$work/$page.err"; fail "warnings rendering $page.1"; }
    grep -q "^NAME" "$work/$page.txt" || fail "$page.1 renders without a NAME section"
  done
  # The page stays in step with the program: every option of --help is described in its
  # OPTIONS section (the examples name some of them too).
  sed -n '/^OPTIONS/,/^[A-Z]/p' "$work/tovr-cli.txt" >"$work/tovr-cli-options.txt"
  for option in $(help_options "$prefix/bin/tovr-cli"); do
    names_option "$work/tovr-cli-options.txt" "$option" || fail "tovr-cli.1 does not describe $option"
  done
  echo "both pages render without warnings; tovr-cli.1 names every option of --help"
  ;;

completion)
  options=$(help_options "$prefix/bin/tovr-cli" | sort)
  [ -n "$options" ] || fail "no options read from tovr-cli --help"
  mkdir -p "$work/complete/folder-a" "$work/complete/folder-b"
  : >"$work/complete/file.html"

  # bash: what the completion function offers after "-", and for FOLDER.
  bash_complete() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tovr_cli
      printf "%s\n" "${COMPREPLY[@]}"' sh "$prefix/share/bash-completion/completions/tovr-cli" "$@"
  }
  offered=$(bash_complete tovr-cli - | sort)
  [ "$offered" = "$options" ] || fail "bash offers other options than --help lists:
$(diff <(echo "$options") <(echo "$offered"))"
  offered=$(bash_complete tovr-cli --dry-run "$work/complete/" | sort)
  [ "$offered" = "$work/complete/folder-a"$'\n'"$work/complete/folder-b" ] ||
    fail "bash offers as FOLDER: $offered"
  [ -z "$(bash_complete tovr-cli --from '')" ] || fail "bash offers something for a free text"

  # fish: the same questions through its own "complete -C".
  fish_file=$prefix/share/fish/vendor_completions.d/tovr-cli.fish
  offered=$(fish -c 'source $argv[1]; complete -C "tovr-cli -"' "$fish_file" | cut -f1 | sort)
  [ "$offered" = "$options" ] || fail "fish offers other options than --help lists:
$(diff <(echo "$options") <(echo "$offered"))"
  offered=$(fish -c 'source $argv[1]; complete -C "tovr-cli $argv[2]"' "$fish_file" \
    "$work/complete/" | cut -f1 | sort)
  [ "$offered" = "$work/complete/folder-a/"$'\n'"$work/complete/folder-b/" ] ||
    fail "fish offers as FOLDER: $offered"

  # zsh: a completion function is only run inside an interactive shell's completion system, so
  # here it is parsed and read: every option must be one of its words.
  zsh_file=$prefix/share/zsh/vendor-completions/_tovr-cli
  zsh -n "$zsh_file" || fail "zsh cannot parse _tovr-cli"
  head -1 "$zsh_file" | grep -qx '#compdef tovr-cli' || fail "_tovr-cli does not start with #compdef"
  for option in $options; do
    names_option "$zsh_file" "$option" || fail "_tovr-cli does not name $option"
  done
  echo "bash, fish and zsh complete every option of --help: $(echo $options)"
  ;;

icons)
  # Every copy of the icon is what tools/window-icon.py draws from its one set of shapes.
  rm -rf "$work/icons"
  python3 "$source_dir/tools/window-icon.py" "$work/icons"
  (cd "$work/icons" && find . -type f) | sort | while read -r file; do
    cmp "$work/icons/$file" "$source_dir/$file" || fail "$file is not what tools/window-icon.py draws"
  done
  # And the SVG, drawn by another renderer, is the same picture as the PNGs: a shape the script
  # writes wrongly into the SVG would show here.
  svg=$source_dir/data/icons/hicolor/scalable/apps/$app_id.svg
  for size in 16 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" "$svg" -o "$work/icons/svg-$size.png"
    python3 - "$source_dir/tools/windows-icon.py" "$work/icons/svg-$size.png" \
      "$source_dir/data/icons/hicolor/${size}x$size/apps/$app_id.png" <<'PYTHON' || fail "the SVG at $size pixels differs"
import runpy, sys
read_rgba_png = runpy.run_path(sys.argv[1])["read_rgba_png"]
_, _, svg = read_rgba_png(sys.argv[2])
_, _, png = read_rgba_png(sys.argv[3])
# Both renderers smooth edges their own way, so single pixels may differ; the whole picture may not.
differences = [abs(a - b) for row_a, row_b in zip(svg, png) for a, b in zip(row_a, row_b)]
mean = sum(differences) / len(differences)
print(f"{sys.argv[3].split('/')[-3]}: mean difference {mean:.2f} of 255")
sys.exit(0 if len(svg) == len(png) and mean < 2.0 else 1)
PYTHON
  done
  echo "the committed icons are what tools/window-icon.py draws"
  ;;

deb)
  # Sets up the package the next checks look at.
  rm -rf "$work/deb"
  (cd "$build_dir" && "$cpack" -G DEB -B "$work/deb") >"$work/cpack.log" ||
    { cat "$work/cpack.log"; fail "cpack -G DEB"; }
  deb=$(echo "$work"/deb/tovr_*.deb)
  [ -f "$deb" ] || fail "no .deb in $work/deb"
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = tovr ] || fail "Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the programs say $version"
  [ "$(field Section)" = utils ] || fail "Section: $(field Section)"
  [ -n "$(field Maintainer)" ] || fail "no Maintainer"
  [ "$(field Description | wc -l)" -gt 2 ] || fail "no long description"
  # dpkg-shlibdeps found what the programs link.
  for library in libc6 libstdc++6 libqt6widgets6; do
    field Depends | tr ',' '\n' | awk '{print $1}' | grep -qxF "$library" || fail "Depends lacks $library: $(field Depends)"
  done
  [[ $(field Recommends) == *bash-completion* ]] || fail "Recommends lacks bash-completion: $(field Recommends)"
  # The Ansible module is shipped for the administrator's machine; the servers need no Ansible.
  depends=$(field Depends)
  [[ ${depends,,} != *ansible* ]] || fail "Depends names Ansible: $depends"
  # Read whole first: grep -q leaving early would break dpkg-deb's pipe.
  contents=$(dpkg-deb -c "$deb")
  grep -q ' \./usr/share/tovr/ansible/library/tovr\.py$' <<<"$contents" ||
    fail "the .deb lacks /usr/share/tovr/ansible/library/tovr.py"
  dpkg-deb -f "$deb"
  ;;

lintian)
  deb=$(echo "$work"/deb/tovr_*.deb)
  # Errors fail the check; warnings and notes are shown. Lintian objects to running as root
  # only with a notice.
  lintian --fail-on error --display-info --pedantic "$deb" 2>&1 | grep -v 'running with root privileges'
  exit "${PIPESTATUS[0]}"
  ;;

deb-install)
  deb=$(echo "$work"/deb/tovr_*.deb)
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo -n true 2>/dev/null || { echo "needs root (or sudo without a password) for dpkg -i"; exit 77; }
    as_root=(sudo -n)
  fi
  # A tovr installed before the check stays installed (as this version); one installed only for
  # the check is purged after it.
  if ! dpkg-query -W -f '${Status}' tovr 2>/dev/null | grep -q 'install ok installed'; then
    trap '"${as_root[@]}" dpkg --purge tovr >/dev/null' EXIT
  fi
  "${as_root[@]}" dpkg -i "$deb"
  dpkg-query -W -f '${Version}\n' tovr | grep -qx "$version" || fail "dpkg does not list tovr $version"
  [ "$(/usr/bin/tovr-cli --version)" = "tovr-cli $version" ] || fail "/usr/bin/tovr-cli --version"
  run_on_tree /usr/bin/tovr-cli "$work/deb-tree"
  echo "the .deb installed; /usr/bin/tovr-cli rewrote the small tree"
  ;;

*)
  fail "unknown check $check"
  ;;
esac
