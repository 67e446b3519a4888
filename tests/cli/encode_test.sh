#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `dhtex encode` end to end: every sample through convert --alpha and back
# byte for byte, an edit in an image program (ImageMagick) touching only its
# blocks, messages and exit statuses, no output on errors, the input never
# overwritten, and the warning for dropped alpha.
#   encode_test.sh DHTEX SAMPLES WORK
set -uo pipefail
dhtex=$1 samples=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cd "$work"
export LC_ALL=C.UTF-8
passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what"; fi
}

# ---- the round trip on every sample
for texture in "$samples"/*.tex; do
  name=$(basename "$texture" .tex)
  "$dhtex" convert --alpha "$texture" -o "$name.png"
  "$dhtex" encode "$name.png" --like "$texture" -o "$name.tex" 2>"$name.err"
  check "$name: encode exits 0" [ $? -eq 0 ]
  size=$(stat -c %s "$texture")
  check "$name: info --json tells the length encode writes" \
    [ "$("$dhtex" info --json "$texture" | jq .encode_bytes)" -eq "$(stat -c %s "$name.tex")" ]
  case $name in
    cut-short-*)
      # Whole blocks or pixels it holds stay; the rest is new, and the
      # transparent pixels there lose their alpha in a layout without it.
      case $name in
        *-dxt1) held=$((196 + (size - 196) / 8 * 8)) ;;  # 8-byte blocks after 196 header bytes
        *) held=$((86 + (size - 86) / 3 * 3)) ;;         # 3-byte pixels after 86
      esac
      check "$name: the $held bytes it holds whole are kept" cmp -s -n "$held" "$texture" "$name.tex"
      check "$name: the new texture is complete" bash -c '"$1" info --json "$2" | grep -q "\"complete\":true"' _ "$dhtex" "$name.tex"
      check "$name: alpha dropped, said once" [ "$(grep -c "warning: $name.png has alpha below 255" "$name.err")" -eq 1 ] ;;
    *)
      check "$name: byte for byte" cmp -s "$texture" "$name.tex"
      check "$name: nothing said" [ ! -s "$name.err" ] ;;
  esac
done

# ---- the same pictures as another program writes them: 16 bits a channel, interlaced
for name in ring-dxt1 ring-555 ring-bgra; do
  convert "$name.png" -interlace PNG "PNG64:$name-16.png"
  check "$name-16.png: 16 bits, RGBA, interlaced" \
    [ "$(od -An -tu1 -j24 -N5 "$name-16.png" | tr -s ' ')" = " 16 6 0 0 1" ]
  "$dhtex" encode "$name-16.png" --like "$samples/$name.tex" -o "$name-16.tex"
  check "$name: from a 16-bit interlaced PNG, byte for byte" cmp -s "$samples/$name.tex" "$name-16.tex"
done

# ---- an edit in another program: a red square over the top-left 8 x 8 pixels
convert ring-dxt1.png -fill red -draw 'rectangle 0,0 7,7' edited-dxt1.png
"$dhtex" encode edited-dxt1.png --like "$samples/ring-dxt1.tex" -o edited-dxt1.tex
check "edit: exits 0" [ $? -eq 0 ]
# 96 pixels wide: 24 blocks a row. The square covers blocks 0, 1, 24 and 25.
changed=$(cmp -l "$samples/ring-dxt1.tex" edited-dxt1.tex | awk '{b = int(($1 - 1 - 196) / 8); print b}' | sort -un | tr '\n' ' ')
check "edit: only blocks 0 1 24 25 changed (got: $changed)" [ "$changed" = "0 1 24 25 " ]
"$dhtex" convert --alpha edited-dxt1.tex -o edited-back.png
red=$(convert edited-back.png -crop 8x8+0+0 -format '%[fx:int(255*mean.r)] %[fx:int(255*mean.g)] %[fx:int(255*mean.b)]' info:)
check "edit: the square decodes red (got: $red)" [ "$red" = "255 0 0" ]

# ---- errors: one line, a non-zero exit, no output
printf 'not a png' > text.png
convert -size 97x64 xc:gray wide.png
convert -size 96x64 xc:gray -depth 16 grey16.png
head -c 200 ring-dxt1.png > cut.png
head -c 120 /dev/zero > zeros.tex
head -c 40 "$samples/ring-dxt1.tex" > short.tex
expect_error() {  # expect_error NAME EXPECTED-LINE (a glob) ARGS...
  local name=$1 line=$2 out status
  shift 2
  out=$("$dhtex" encode "$@" -o "$name.tex" 2>&1); status=$?
  check "$name: non-zero exit" [ $status -ne 0 ]
  check "$name: says '$line' (got: $out)" bash -c '[[ "$1" == $2 ]]' _ "$out" "$line"
  check "$name: no output" [ ! -e "$name.tex" ]
}
expect_error not-png "dhtex: text.png: not a PNG" text.png --like "$samples/ring-dxt1.tex"
expect_error cut-png "dhtex: cut.png: not a readable PNG: *" cut.png --like "$samples/ring-dxt1.tex"
expect_error wide "dhtex: wide.png is 97 x 64, $samples/ring-dxt1.tex is 96 x 64: a texture keeps its size" \
  wide.png --like "$samples/ring-dxt1.tex"
expect_error no-png "dhtex: missing.png: No such file or directory" missing.png --like "$samples/ring-dxt1.tex"
expect_error no-tex "dhtex: missing.tex: No such file or directory" ring-dxt1.png --like missing.tex
expect_error not-tex "dhtex: zeros.tex: not a texture*" ring-dxt1.png --like zeros.tex
expect_error short-tex "dhtex: short.tex: too short: 40 bytes*" ring-dxt1.png --like short.tex
expect_error short-not-tex "dhtex: text.png: not a texture*" ring-dxt1.png --like text.png
"$dhtex" encode grey16.png --like "$samples/ring-dxt1.tex" -o grey16.tex; check "16-bit grey PNG is taken" [ $? -eq 0 ]
"$dhtex" encode ring-dxt1.png -o x.tex 2>usage.txt; status=$?
check "--like is required (exit 2)" [ $status -eq 2 ]
check "one line names the missing option, then where help is" grep -q "^try 'dhtex encode --help'" usage.txt

# ---- the output never destroys an input, and a failure keeps the old output
cp "$samples/ring-dxt1.tex" own.tex
"$dhtex" encode ring-dxt1.png --like own.tex -o own.tex 2>same.err; status=$?
check "output = original: refused" [ $status -ne 0 ]
check "output = original: said so" grep -q "own.tex: is the same file as the input" same.err
check "output = original: untouched" cmp -s own.tex "$samples/ring-dxt1.tex"
cp ring-dxt1.png own.png
"$dhtex" encode own.png --like "$samples/ring-dxt1.tex" -o own.png 2>/dev/null
check "output = picture: refused, untouched" cmp -s own.png ring-dxt1.png
echo "old" > keep.tex
"$dhtex" encode wide.png --like "$samples/ring-dxt1.tex" -o keep.tex 2>/dev/null
check "a failed encode keeps the old output" [ "$(cat keep.tex)" = old ]
"$dhtex" encode ring-dxt1.png --like "$samples/ring-dxt1.tex" -o keep.tex
check "a good one replaces it whole" cmp -s keep.tex "$samples/ring-dxt1.tex"
# keep.tex is now a texture: replacing it again needs --force, as for convert
"$dhtex" encode ring-dxt3.png --like "$samples/ring-dxt3.tex" -o keep.tex 2>texture.err; status=$?
check "an existing texture is not replaced without --force" [ $status -ne 0 ]
check "an existing texture: said so" grep -q "keep.tex: is a texture" texture.err
check "an existing texture: untouched" cmp -s keep.tex "$samples/ring-dxt1.tex"
"$dhtex" encode --force ring-dxt3.png --like "$samples/ring-dxt3.tex" -o keep.tex
check "--force replaces an existing texture" cmp -s keep.tex "$samples/ring-dxt3.tex"
check "no temporary files are left" [ -z "$(ls -A | grep -F .tmp-)" ]

# ---- help
"$dhtex" encode --help > help.txt; check "encode --help exits 0" [ $? -eq 0 ]
check "encode --help names --like" grep -q -- "--like" help.txt
check "dhtex --help lists encode" bash -c '"$1" --help | grep -q "^  encode"' _ "$dhtex"

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
