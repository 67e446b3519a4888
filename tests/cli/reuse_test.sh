#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A worker keeps its buffers from one file to the next: in one worker (-j 1),
# each output of a batch must be byte for byte the output of converting that
# file alone, whatever came before it (larger or smaller pictures, other row
# padding, full files before cut-short and header-only ones), for PNG, BMP,
# --alpha and stored PNG; and the same for encode's batch form.
#   reuse_test.sh DHTEX MAKE_TEXTURE SAMPLES
source "$(dirname "$0")/lib.sh"

# ---- the table: NAME | the files of the batch, in order, each
# "LAYOUT WIDTH HEIGHT DATA_BYTES" (make_texture's arguments) or a sample's name
while IFS='|' read -r name files; do
  [ -z "$name" ] && continue
  rm -rf seq && mkdir seq
  inputs=() i=0
  IFS=',' read -ra specs <<<"$files"
  for spec in "${specs[@]}"; do
    i=$((i + 1))
    input=seq/$(printf %02d $i).tex
    read -ra words <<<"$spec"
    if [ ${#words[@]} -eq 1 ]; then cp "$samples/${words[0]}.tex" "$input"; else "$make_texture" "${words[@]}" "$input"; fi
    inputs+=("$input")
  done
  for options in "--format png" "--format bmp" "--alpha" "--png-level 0" "--alpha --png-level 0"; do
    extension=png
    [[ $options == *bmp* ]] && extension=bmp
    rm -rf batch alone && mkdir alone
    "$dhtex" convert -q -j 1 $options -d batch "${inputs[@]}" 2>err; status=$?
    check "$name, $options: the batch exits 0 ($(cat err))" [ $status -eq 0 ]
    differ=
    for input in "${inputs[@]}"; do
      base=$(basename "$input" .tex)
      "$dhtex" convert $options "$input" -o "alone/$base.$extension" 2>>err
      cmp -s "batch/$base.$extension" "alone/$base.$extension" || differ+=" $base"
    done
    check "$name, $options: each output as converted alone (differ:${differ:- none})" [ -z "$differ" ]
  done
done <<'TABLE'
same size, other layouts|raw4 64 64 all,block-colour 64 64 all,raw2 64 64 all,block-alpha 64 64 all
larger then smaller|block-alpha 301 203 all,raw3 37 23 all,ring-dxt1
smaller then larger|raw3 37 23 all,ring-dxt1,block-alpha 301 203 all
row padding: same stride, pixels then padding|raw4 8 9 all,raw2 7 9 all,raw3 6 9 all,raw4 5 9 all
row padding: every width mod 4 after a wide one|raw4 400 30 all,block-colour 9 3 all,raw3 6 9 all,raw2 7 90 all,raw4 8 9 all
cut short, header-only (block) and ten data bytes (raw) after full ones|block-colour 64 64 all,block-colour 64 64 100,block-colour 64 64 0,raw4 64 64 all,raw4 64 64 5000,raw4 64 64 10
header-only (block) and ten data bytes (raw) after larger full ones|raw3 301 203 all,raw3 64 64 10,block-alpha 301 203 all,block-alpha 300 200 0
samples|ring-bgra,cut-short-bgr,ring-dxt3,cut-short-dxt1,odd-37x23-dxt3,ring-555
TABLE

# ---- encode's batch form: the new textures of pictures of other sizes, in one worker
mkdir -p eo ed ealone
n=0
for spec in "raw4 301 203 all" "block-alpha 37 23 all" "raw3 64 64 10" "block-colour 96 64 all" "raw2 7 9 all"; do
  n=$((n + 1))
  read -ra words <<<"$spec"
  "$make_texture" "${words[@]}" eo/$n.tex
  # An edit that is not the original: the picture turned upside down.
  "$dhtex" convert -q --alpha eo/$n.tex -o tmp.png && convert tmp.png -flip PNG32:ed/$n.png
done
"$dhtex" encode -q -j 1 -d ebatch --like-dir eo ed/1.png ed/2.png ed/3.png ed/4.png ed/5.png 2>err; status=$?
check "encode batch in one worker: exit 0 ($(cat err))" [ $status -eq 0 ]
differ=
for i in $(seq $n); do
  "$dhtex" encode ed/$i.png --like eo/$i.tex -o ealone/$i.tex 2>>err
  cmp -s ebatch/$i.tex ealone/$i.tex || differ+=" $i"
done
check "encode batch: each new texture as encoded alone (differ:${differ:- none})" [ -z "$differ" ]
check "encode batch: the edits changed the textures" bash -c '! cmp -s eo/1.tex ealone/1.tex'

finish
