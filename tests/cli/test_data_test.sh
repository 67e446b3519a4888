#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared test files through the command line: each texture that shows
# converts to its expected pictures (compared by libspng, in same_picture),
# over the checkerboard and with alpha, its thumbnail at full size to its
# expected thumbnail, and info says whether it is cut short; each refused
# one fails with its reason, exit 1, and writes nothing.
#   test_data_test.sh DHTEX SAME_PICTURE DATA_DIR
set -uo pipefail
export LC_ALL=C.UTF-8
dhtex=$(realpath "$1") same_picture=$(realpath "$2") data=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what"; fi
}

# What `dhtex convert` says for each reason of a refusal, as a pattern ("*"
# for the sizes it names).
reason_message() {  # reason_message REASON FILE
  case $1 in
    too-short) echo "too short: $(stat -c %s "$2") bytes, a texture has at least 96" ;;
    no-signature) echo 'not a texture: no "Talvor Texture file" signature' ;;
    size-over-limit) echo "picture size * x * is over the limit of 2000 x 2000" ;;
    no-pixels) echo "picture is * x *: nothing to write" ;;
    *) echo "unknown reason $1" ;;
  esac
}

entries=0
while IFS=$'\t' read -r file expectation reason; do
  case $file in '#'* | '') continue ;; esac
  entries=$((entries + 1))
  texture=$data/$file name=$(basename "$file" .tex)
  picture=$data/expected/$name.png alpha=$data/expected/$name-alpha.png
  case $expectation in
    picture | cut-short)
      "$dhtex" convert "$texture" "$name.png" 2>"$name.err"
      status=$?
      check "$file: convert exits 0 (got $status) and says nothing ($(cat "$name.err"))" \
        bash -c '[ $1 -eq 0 ] && [ ! -s "$2" ]' _ $status "$name.err"
      check "$file: over the checkerboard it is its expected picture" "$same_picture" "$name.png" "$picture"
      "$dhtex" convert --alpha "$texture" "$name-alpha.png"
      check "$file: with alpha it is its expected picture" "$same_picture" "$name-alpha.png" "$alpha"
      # At its own size a thumbnail is the expected one: the checkerboard
      # where the file holds no pixels, the texture's own alpha elsewhere.
      "$dhtex" thumbnail -s 2000 "$texture" "$name-thumbnail.png"
      check "$file: its thumbnail at full size is its expected thumbnail" \
        "$same_picture" "$name-thumbnail.png" "$data/expected/$name-thumbnail.png"
      "$dhtex" info --json "$texture" > "$name.json"
      # The pixel data is what the file holds past the header of its kind
      # (never less than none); alpha is kept by the kinds that have it.
      check "$file: info's data bytes are the file's past the data offset, never negative ($(cat "$name.json"))" \
        jq -e --argjson size "$(stat -c %s "$texture")" \
        '.data_bytes == ([0, $size - (if (.kind | startswith("block")) then 196 else 86 end)] | max)' "$name.json" >/dev/null
      check "$file: info keeps alpha only for explicit-alpha blocks and 4-byte raw pixels" \
        jq -e '.keeps_alpha == (.kind == "block-alpha" or .kind == "raw4")' "$name.json" >/dev/null
      complete=$(jq -r .complete "$name.json")
      check "$file: info says complete $complete, the manifest $expectation" \
        [ "$complete" = "$([ "$expectation" = picture ] && echo true || echo false)" ]
      ;;
    refused)
      expected="dhtex: $texture: $(reason_message "$reason" "$texture")"
      for how in "convert" "convert --alpha" "thumbnail"; do
        # shellcheck disable=SC2086
        "$dhtex" $how "$texture" "$name.png" 2>"$name.err"
        status=$?
        got=$(cat "$name.err")
        said=false
        # shellcheck disable=SC2053
        [[ $got == $expected ]] && said=true
        check "$file: $how exits 1 (got $status) saying '$expected' (got '$got')" \
          bash -c '[ $1 -eq 1 ] && $2' _ $status $said
        check "$file: $how writes nothing" [ ! -e "$name.png" ]
      done
      "$dhtex" info --json "$texture" > "$name.json" 2>/dev/null
      if [ "$reason" = no-pixels ]; then  # a header to tell about, a picture of nothing
        check "$file: info --json tells a size of no pixels" jq -e '.width * .height == 0' "$name.json" >/dev/null
      else
        check "$file: info --json fails with its reason" \
          jq -e --arg words "$(reason_message "$reason" "$texture" | sed 's/\*.*//')" '.error | startswith($words)' \
          "$name.json" >/dev/null
      fi
      ;;
    *) check "$file: unknown expectation '$expectation'" false ;;
  esac
done < "$data/manifest.tsv"
check "the manifest names files" [ $entries -gt 0 ]
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
