#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed magic(5) entry, through file(1) itself, over the shared test
# files and the samples: a file that starts with the signature is a
# "Talvor texture" of type image/x-talvor-texture, with the kind and the
# format word that `dhtex info` reads from its header (or, shorter than a
# header, cut short); every other file (LaTeX, one whose signature differs by
# a letter, zeros, an empty file) is typed exactly as without the entry.
#   magic_test.sh MAGIC_FILE DHTEX DIR...
set -uo pipefail
magic=$1 dhtex=$2
shift 2
passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what"; fi
}
command -v file >/dev/null || { echo "FAIL: file is not installed"; exit 1; }
command -v jq >/dev/null || { echo "FAIL: jq is not installed"; exit 1; }
# file(1) with the entry before the system's, and the system's alone.
with() { file -b -m "$magic:/usr/share/misc/magic" "$@"; }
without() { file -b "$@"; }

textures=0 others=0
for path in $(find "$@" -maxdepth 1 -type f -iname '*.tex' | LC_ALL=C sort); do
  name=${path##*/}
  description=$(with "$path")
  type=$(with --mime-type "$path")
  if head -c 19 "$path" | cmp -s - <(printf 'Talvor Texture file'); then
    textures=$((textures + 1))
    check "$name is image/x-talvor-texture (got '$type')" [ "$type" = image/x-talvor-texture ]
    info=$("$dhtex" info --json "$path" 2>/dev/null)
    if [ "$(stat -c %s "$path")" -lt 96 ]; then
      check "$name, $(stat -c %s "$path") bytes, is cut short (got '$description')" \
        [ "$description" = "Talvor texture, cut short in its header" ]
    elif kind=$(jq -er .kind <<<"$info"); then
      case $kind in block*) pixels=block-compressed ;; *) pixels=raw ;; esac
      word=$(jq -r .format_word <<<"$info")
      check "$name ($kind, $word) is described as such (got '$description')" \
        [ "$description" = "Talvor texture, $pixels pixels, FormatWord $word" ]
    else
      # A header dhtex refuses (a size over the limit): the format word is
      # still the header's.
      word=$(od -An -tx4 -j64 -N4 "$path" | tr -d ' ' | tr a-f A-F)
      check "$name has FormatWord 0x$word (got '$description')" grep -q ", FormatWord 0x$word\$" <<<"$description"
    fi
  else
    others=$((others + 1))
    check "$name is typed as without the entry ('$(without "$path")', got '$description')" \
      [ "$description" = "$(without "$path")" ]
    check "$name keeps its MIME type ('$(without --mime-type "$path")', got '$type')" \
      [ "$type" = "$(without --mime-type "$path")" ]
  fi
done
check "textures ($textures) and other files ($others) were both met" [ $textures -gt 0 -a $others -gt 0 ]

# A LaTeX file that names the signature in its text is LaTeX.
latex=$(mktemp)
trap 'rm -f "$latex"' EXIT
printf '\\documentclass{article}\n\\title{Talvor Texture file}\n\\begin{document}\n\\end{document}\n' >"$latex"
check "a LaTeX file is text/x-tex" [ "$(with --mime-type "$latex")" = text/x-tex ]

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
