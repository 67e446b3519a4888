#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What only Windows has, through dhtex.exe under Wine: names in any script
# (Japanese, Cyrillic, emoji) as inputs, outputs and in a folder met by -d;
# a path over 300 characters; names that differ only in letter case as one
# file; device names (NUL, nul.png, COM9) written straight through or
# refused, never replaced; and Ctrl-C in the middle of a batch, sent to the
# console by a helper (ctrl_c.exe).
#   dhtex_exe_test.sh DHTEX_EXE_LAUNCHER MAKE_TEXTURE SAMPLES LINUX_DHTEX CTRL_C_EXE
linux=$(realpath "$4") ctrl_c=$(realpath "$5")
source "$(dirname "$0")/../cli/lib.sh"
ring=$samples/ring-dxt1.tex
"$linux" convert "$ring" reference.png || exit 1

# ---- names in any script
folder="テクスチャ 🎨"
mkdir -p "$folder/下"
cp "$ring" "$folder/輪😀.tex" && cp "$samples/ring-bgr.tex" "$folder/下/Ёж.TEX"
"$dhtex" convert -d "出力" "$folder" 2>names.err; status=$?
check "convert -d of a folder named in Japanese and emoji: exit 0 ($(cat names.err))" [ $status -eq 0 ]
check "the summary names the folder" grep -qx "converted 2 of 2 files into 出力" names.err
"$linux" convert -d linux-out "$folder" 2>/dev/null
check "the outputs keep their names and are the Linux build's bytes" diff -r linux-out "出力"
"$dhtex" info --json "$folder/輪😀.tex" > names.json
check "info --json redirected: the name back in UTF-8, exactly" \
  bash -c '[ "$(jq -r .file names.json)" = "$1" ] && jq -e "has(\"file_hex\") | not" names.json >/dev/null' _ "$folder/輪😀.tex"
"$dhtex" convert --alpha "$folder/輪😀.tex" "絵.png" && "$dhtex" encode "絵.png" --like "$folder/輪😀.tex" -o "戻り😀.tex"
check "convert --alpha and encode --like with such names: the original back" cmp -s "戻り😀.tex" "$ring"
"$dhtex" info "無い.tex" 2>missing.err
check "a message names the file as it was given" [ "$(cat missing.err)" = "dhtex: 無い.tex: No such file or directory" ]

# ---- a path of over 300 characters (Windows' old limit is 260)
long=$work/$(printf 'd%.0s' $(seq 100))/$(printf 'e%.0s' $(seq 100))/$(printf 'f%.0s' $(seq 100))/$(printf 'g%.0s' $(seq 60))
mkdir -p "$long" && cp "$ring" "$long/ring.tex"
# What the program is given: the Unix path on Wine's Z: drive (winepath
# itself stops at 260 characters).
windows_name="Z:${long//\//\\}\\ring.png"
check "the Windows name is over 300 characters (${#windows_name})" [ ${#windows_name} -gt 300 ]
"$dhtex" convert "$long/ring.tex" "$long/ring.png" 2>long.err
check "convert to and from a path of over 300 characters ($(cat long.err))" cmp -s "$long/ring.png" reference.png
"$dhtex" convert "$long/ring.tex" "$long/ring.png" 2>long.err
check "and replacing the file there" bash -c 'cmp -s "$1/ring.png" reference.png && [ -z "$(ls -A "$1" | grep -v "^ring\.")" ]' _ "$long"
"$dhtex" convert -q -d "$long/more/out" "$long" 2>long.err
check "convert -d into and out of it" cmp -s "$long/more/out/ring.png" reference.png

# ---- letter case: one file, whatever the case of its name
cp "$ring" case.tex
"$dhtex" convert --format png case.tex CASE.TEX 2>case.err; status=$?
check "CASE.TEX as the output of case.tex: refused as the input itself (exit $status)" \
  bash -c '[ $1 -eq 1 ] && grep -qx "dhtex: CASE.TEX: is the same file as the input; refusing to overwrite it" case.err' _ $status
check "and the input is untouched" cmp -s case.tex "$ring"
"$dhtex" convert --alpha case.tex a.png && cp a.png a-before.png
"$dhtex" encode a.png --like case.tex -o A.PNG 2>case.err; status=$?
check "encode a.png -o A.PNG: refused as the input itself (exit $status)" \
  bash -c '[ $1 -eq 1 ] && grep -q "A.PNG: is the same file as the input" case.err && cmp -s a.png a-before.png' _ $status
mkdir one two && cp "$ring" one/x.tex && cp "$samples/ring-bgr.tex" two/X.TEX
"$dhtex" convert -d out-case one/x.tex two/X.TEX 2>case.err; status=$?
check "two inputs whose outputs differ in letter case only: refused before any work (exit $status)" \
  bash -c '[ $1 -eq 1 ] && grep -q "would be written by both" case.err && [ ! -e out-case ]' _ $status
"$dhtex" convert "$ring" Picture.png && "$dhtex" convert "$samples/ring-bgr.tex" PICTURE.PNG
"$linux" convert "$samples/ring-bgr.tex" bgr.png
check "PICTURE.PNG replaces Picture.png, which keeps its name" \
  bash -c '[ "$(ls | grep -ix picture.png)" = Picture.png ] && cmp -s Picture.png bgr.png'

# ---- device names: written straight through or refused, never replaced
for device in NUL nul nul.png; do
  "$dhtex" convert --format png "$ring" "$device" 2>device.err; status=$?
  check "$device as the output: exit 0 ($(cat device.err))" [ $status -eq 0 ]
  check "$device as the output: no file made" [ -z "$(ls -A | grep -ix "$device")" ]
done
"$dhtex" convert --format png "$ring" -o COM9 2>device.err; status=$?
check "COM9, a device that is not there: refused ($status: $(cat device.err))" \
  bash -c '[ $1 -eq 1 ] && grep -q "cannot write COM9: " device.err && [ -z "$(ls -A | grep -ix com9)" ]' _ $status

# ---- Ctrl-C in the middle of a batch
mkdir busy && for i in $(seq 40); do "$make_texture" block-alpha 1500 1500 all busy/$i.tex || exit 1; done
# The jobs go in name order (1, 10, 11, ..., 19, 2, 20, ...): old outputs
# stand where the batch comes late.
mkdir new && for i in $(seq 30 39) $(seq 4 9); do echo old > new/$i.png; done
exe=$(winepath -w "$DHTEX_EXE")
# Sent when the third output is there; the helper ends it after 60 s at most.
wine "$ctrl_c" 'new\11.png' "\"$exe\" convert -j 2 -d new busy" 2>ctrl.err; status=$?
check "Ctrl-C: exit 130 (got $status: $(tail -1 ctrl.err))" [ $status -eq 130 ]
written=0 old=0
for f in new/*.png; do
  if is_whole_png "$f"; then written=$((written + 1)); elif [ "$(cat "$f")" = old ]; then old=$((old + 1)); fi
done
check "Ctrl-C: every output is a whole PNG or the old file ($written new, $old old)" \
  [ $((written + old)) -eq "$(ls new | wc -l)" ]
check "Ctrl-C: it stopped part way, old outputs not reached kept ($written new, $old old)" \
  bash -c '[ $1 -lt 40 ] && [ $2 -gt 0 ]' _ $written $old
check "Ctrl-C: no temporary file" no_temporaries new
check "Ctrl-C: the summary is last and counts what was written (got $(tail -1 ctrl.err))" \
  [ "$(tail -1 ctrl.err)" = "interrupted: $written of 40 converted" ]

finish
