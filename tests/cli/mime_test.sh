#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed MIME type as shared-mime-info and GIO resolve it: textures get
# image/x-talvor-texture whatever their name, and no LaTeX file is retyped.
#   mime_test.sh MIME_XML SAMPLE_TEXTURE WORK
# The system's own packages are compiled next to ours in two layouts a user
# meets: ours in a database of its own over the system's (an install under
# ~/.local or /usr/local), and ours in the same database (an install under
# /usr). Everything runs in an environment of its own: no locale, HOME or XDG
# directories of the caller's are used.
set -uo pipefail
xml=$(realpath "$1") sample=$(realpath "$2") work=$3
rm -rf "$work" && mkdir -p "$work/files"
passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what"; fi
}
for tool in update-mime-database gio; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

# database DIR PACKAGE...: a compiled MIME database in DIR/mime.
database() {
  local dir=$1
  shift
  mkdir -p "$dir/mime/packages"
  cp "$@" "$dir/mime/packages/"
  env -i PATH="$PATH" HOME="$work" XDG_DATA_HOME="$dir" update-mime-database "$dir/mime" >/dev/null ||
    { echo "FAIL: update-mime-database $dir/mime"; exit 1; }
}
system_packages=(/usr/share/mime/packages/*.xml)
[ -f /usr/share/mime/packages/freedesktop.org.xml ] || { echo "FAIL: no freedesktop.org.xml"; exit 1; }
database "$work/system" "${system_packages[@]}"
database "$work/own" "$xml"
database "$work/together" "${system_packages[@]}" "$xml"

# content_type DATA_HOME DATA_DIRS FILE: the type GIO gives FILE.
content_type() {
  env -i PATH="$PATH" HOME="$work" XDG_DATA_HOME="$1" XDG_DATA_DIRS="$2" XDG_CACHE_HOME="$work/cache" \
    gio info -a standard::content-type "$3" | sed -n 's/^ *standard::content-type: //p'
}

cd "$work/files"
texture=image/x-talvor-texture
textures=(x.tex X.TEX x.Tex x x.dat)
for name in "${textures[@]}"; do cp "$sample" "$name"; done
printf '\\documentclass{article}\n\\begin{document}\nHello\n\\end{document}\n' >documentclass.tex
printf '%% A comment first\n\\documentclass{article}\n' >percent.tex
printf '%%%%\n%%%% A banner\n%%%%\n\\documentclass{article}\n' >double-percent.tex
printf '%% !TEX program = xelatex\n\\documentclass{article}\n' >tex-program.tex
printf '%%' >only-percent.TEX
: >empty.tex
head -c 512 /dev/urandom >junk.tex
printf 'Talvor Texture' >short-signature.tex
latex=(documentclass.tex percent.tex double-percent.tex tex-program.tex only-percent.TEX junk.tex short-signature.tex)

# The premise: the system alone calls every one of them LaTeX.
for name in "${latex[@]}"; do
  got=$(content_type "$work/none" "$work/system" "$name")
  check "$name is text/x-tex without dhtex (got '$got')" [ "$got" = text/x-tex ]
done

for layout in own together; do
  if [ $layout = own ]; then home=$work/own dirs=$work/system; else home=$work/together dirs=$work/none; fi
  for name in "${textures[@]}"; do
    got=$(content_type "$home" "$dirs" "$name")
    check "$layout: texture $name is $texture (got '$got')" [ "$got" = $texture ]
  done
  for name in "${latex[@]}"; do
    got=$(content_type "$home" "$dirs" "$name")
    check "$layout: $name stays text/x-tex (got '$got')" [ "$got" = text/x-tex ]
  done
  # GIO types every empty file by a rule of its own, without a database:
  # whatever it is without dhtex, it stays.
  without=$(content_type "$work/none" "$work/system" empty.tex)
  got=$(content_type "$home" "$dirs" empty.tex)
  check "$layout: empty.tex stays '$without' (got '$got')" [ -n "$got" -a "$got" = "$without" ]
done

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
