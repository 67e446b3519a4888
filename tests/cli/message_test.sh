#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the command line says: usage errors in one line and a pointer to the
# help, help itself, info --json for any name and for failures, wording and
# plurals, pictures without pixels, standard input, and write errors on
# standard output.
#   message_test.sh DHTEX MAKE_TEXTURE SAMPLES
source "$(dirname "$0")/lib.sh"
ring=$samples/ring-dxt1.tex

# ---- the table: ARGUMENTS | STATUS | EXACT STDERR ("*": anything)
while IFS='|' read -r arguments expected_status expected; do
  [ -z "$arguments" ] && continue
  eval "set -- $arguments"
  got=$("$dhtex" "$@" 2>&1 >/dev/null)
  status=$?
  check "dhtex $arguments: exit $expected_status (got $status)" [ $status -eq "$expected_status" ]
  expected=$(printf '%b' "$expected")
  [ "$expected" = "*" ] || check "dhtex $arguments: says exactly (got: $got)" [ "$got" = "$expected" ]
done <<TABLE
frobnicate|2|dhtex: unknown command 'frobnicate'\ntry 'dhtex --help'
|2|dhtex: name a command: info, convert, thumbnail or encode\ntry 'dhtex --help'
--frob|2|dhtex: unknown option '--frob'\ntry 'dhtex --help'
convert --frob x.tex y.png|2|dhtex convert: unknown option '--frob'\ntry 'dhtex convert --help'
info|2|dhtex info: FILE is required\ntry 'dhtex info --help'
convert $ring out.png --format gif|2|*
thumbnail -s 0 $ring t.png|2|*
thumbnail -s abc $ring t.png|2|dhtex thumbnail: --size: abc is not a number (1 to 4096)\ntry 'dhtex thumbnail --help'
thumbnail -s 5000 $ring t.png|2|dhtex thumbnail: --size: Value 5000 not in range 1 to 4096\ntry 'dhtex thumbnail --help'
convert --png-level 1.5 $ring out.png|2|dhtex convert: --png-level: 1.5 is not a whole number (0 to 9)\ntry 'dhtex convert --help'
help frobnicate|2|dhtex: no help for 'frobnicate': the commands are info, convert, thumbnail and encode\ntry 'dhtex --help'
convert -o a.png -d dir $ring|2|dhtex: convert: give either -o OUTPUT or -d DIR, not both
convert $ring $ring -o a.png|2|dhtex: convert: -o names one output for one input; use -d DIR for many
convert --alpha $ring a.bmp|2|dhtex: convert: --alpha needs PNG output
convert -d dir -|2|dhtex: convert: standard input (-) has no name to write under -d; use -o OUTPUT
help|0|
help convert|0|
TABLE
check "nothing was written by the usage errors" bash -c '[ ! -e a.png ] && [ ! -e out.png ] && [ ! -e dir ] && [ ! -e a.bmp ]'

"$dhtex" help > help.txt; check "dhtex help shows the commands" bash -c 'grep -q "^Usage: dhtex" help.txt && grep -q convert help.txt'
"$dhtex" help convert > help.txt; check "dhtex help convert: usage says dhtex convert" grep -q "^Usage: dhtex convert " help.txt
"$dhtex" convert --help > help.txt; check "convert --help: usage says dhtex convert" grep -q "^Usage: dhtex convert " help.txt
"$dhtex" thumbnail --help > help.txt; check "thumbnail --help shows the default size" grep -Eq -- "-s,--size .*=128" help.txt
n=0
for format in PNG Png bmp BMP; do
  # Names that differ in more than letter case, for systems that ignore it.
  n=$((n + 1))
  "$dhtex" convert --format $format "$ring" -o "as-$n-$format" && magic=$(head -c 2 "as-$n-$format" | od -An -c | tr -d ' ')
  check "--format $format works (got $magic)" [ "$magic" = "$([ ${format,,} = png ] && echo 211P || echo BM)" ]
done

# ---- info --json: valid UTF-8 JSON for any name, and a record for every failure
if posix_only "names with \" \\ or control characters, and names that are not UTF-8: Windows has neither"; then
names=('quote".tex' 'back\slash.tex' $'new\nline.tex' $'tab\t.tex' 'caf'$'\xc3\xa9''.tex' $'del\x7f.tex' 'bad'$'\xff''byte.tex' $'\xe9t\xe9.tex')
for name in "${names[@]}"; do cp "$ring" "$name"; done
"$dhtex" info --json "${names[@]}" > names.jsonl; check "info --json of odd names exits 0" [ $? -eq 0 ]
check "one line a name" [ "$(wc -l < names.jsonl)" -eq ${#names[@]} ]
check "every line is JSON" jq -e . names.jsonl >/dev/null
check "the output is valid UTF-8" iconv -f UTF-8 -t UTF-8 names.jsonl -o /dev/null
for i in 0 1 2 3 4 5; do
  check "name $(printf %q "${names[$i]}") comes back exactly" \
    bash -c '[ "$(sed -n "$2p" names.jsonl | jq -j .file)" = "$1" ]' _ "${names[$i]}" $((i + 1))
done
for i in 6 7; do
  hex=$(printf %s "${names[$i]}" | od -An -tx1 | tr -d ' \n')
  check "name $(printf %q "${names[$i]}"): U+FFFD in file, exact bytes in file_hex" \
    bash -c 'sed -n "$1p" names.jsonl | jq -e --arg hex "$2" ".file_hex == \$hex and (.file | contains(\"\ufffd\"))" >/dev/null' _ $((i + 1)) "$hex"
done
# DEL is a control character: escaped, so that no raw control byte reaches a terminal or a log.
check "DEL in a name is written \\u007f" bash -c 'sed -n 6p names.jsonl | grep -qF "\"del\\u007f.tex\""'
check "no raw control byte in the JSON" bash -c '! LC_ALL=C grep -q "[[:cntrl:]]" names.jsonl'
check "a UTF-8 name has no file_hex" bash -c 'sed -n 5p names.jsonl | jq -e "has(\"file_hex\") | not" >/dev/null'
fi
short='short".tex'
on_windows && short=short.tex  # no " in a Windows name
printf 'Talvor Texture file' > "$short"
"$dhtex" info --json "$ring" "$short" missing.tex > mixed.jsonl 2>mixed.err; status=$?
check "info --json with failures exits 1" [ $status -eq 1 ]
check "a record for every input, in order" \
  jq -se --arg short "$short" 'length == 3 and (.[0] | has("error") | not) and .[1] == {"file": $short, "error": "too short: 19 bytes, a texture has at least 96"} and .[2] == {"file": "missing.tex", "error": "No such file or directory"}' mixed.jsonl >/dev/null
check "the failures are also on stderr" [ "$(wc -l < mixed.err)" -eq 2 ]

# ---- info's wording: needed bytes, files longer than their picture, plurals
"$make_texture" raw4 16 16 6024 long.tex
"$make_texture" block-colour 5 5 16 block5.tex      # two block rows needed, one present
"$make_texture" block-alpha 8 6 all block6.tex     # complete: 2 x 2 blocks of 16 bytes
head -c 1 "$ring" > one.tex
"$dhtex" info "$ring" long.tex block5.tex block6.tex > table.txt
# The PIXEL DATA cell of a file's row, cut where the heading puts the column.
pixel_data_of() {
  awk -v file="$1" 'NR == 1 { from = index($0, "PIXEL DATA"); to = index($0, "ENCODE --LIKE WRITES") }
    index($0, file " ") == 1 { cell = substr($0, from, to - from); sub(/ +$/, "", cell); print cell }' table.txt
}
check "a complete file: its bytes, nothing more (got $(pixel_data_of "$ring"))" [ "$(pixel_data_of "$ring")" = "3072 bytes" ]
check "a longer file says so plainly (got $(pixel_data_of long.tex))" [ "$(pixel_data_of long.tex)" = "6024 bytes, 1024 needed" ]
check "a cut-short block texture (got $(pixel_data_of block5.tex))" [ "$(pixel_data_of block5.tex)" = "16 bytes, 32 needed (cut short)" ]
check "no complete file is marked cut short" bash -c '[ "$(grep -c "(cut short)" table.txt)" -eq 1 ]'
"$dhtex" info --json block5.tex block6.tex > needed.jsonl
check "5 x 5 block texture with one block row: 32 bytes needed" jq -se '.[0].data_needed == 32 and .[0].data_bytes == 16 and (.[0].complete | not)' needed.jsonl >/dev/null
check "8 x 6 explicit alpha: 64 bytes needed, complete" jq -se '.[1].data_needed == 64 and .[1].complete' needed.jsonl >/dev/null
"$dhtex" info one.tex 2>one.err
check "plural: 1 byte" grep -qx "dhtex: one.tex: too short: 1 byte, a texture has at least 96" one.err
# Under 96 bytes: "not a texture" as soon as the bytes there are not the
# signature's, "too short" while they may be a texture cut short.
printf 'hello\n' > hello.tex && head -c 60 "$ring" > head60.tex && : > empty0.tex
printf 'Talvor Texture filX' > almost.tex
"$dhtex" info hello.tex head60.tex empty0.tex almost.tex 2>small.err
check "small files: not a texture, or too short (got $(cat small.err))" [ "$(cat small.err)" = "dhtex: hello.tex: not a texture: no \"Talvor Texture file\" signature
dhtex: head60.tex: too short: 60 bytes, a texture has at least 96
dhtex: empty0.tex: too short: 0 bytes, a texture has at least 96
dhtex: almost.tex: not a texture: no \"Talvor Texture file\" signature" ]
"$dhtex" info --json hello.tex head60.tex > small.jsonl 2>/dev/null
check "info --json says the same" \
  jq -se '.[0].error == "not a texture: no \"Talvor Texture file\" signature" and .[1].error == "too short: 60 bytes, a texture has at least 96"' small.jsonl >/dev/null
mkdir single && cp "$ring" single/
"$dhtex" convert -d out-single single 2>single.err
check "plural: 1 file" grep -qx "converted 1 of 1 file into out-single" single.err

# ---- a picture without pixels: the same refusal for every format
"$make_texture" raw3 0 5 10 empty.tex
for how in "convert empty.tex e.png" "convert empty.tex e.bmp" "convert --alpha empty.tex e.png" "thumbnail empty.tex e.png"; do
  $dhtex $how 2>empty.err; status=$?
  check "0 x 5, $how: exit 1, said once" bash -c '[ $1 -eq 1 ] && [ "$(cat empty.err)" = "dhtex: empty.tex: picture is 0 x 5: nothing to write" ]' _ $status
  check "0 x 5, $how: nothing written" bash -c '[ ! -e e.png ] && [ ! -e e.bmp ]'
done

# ---- a thumbnail never overwrites its input or another texture
cp "$ring" thumb-input.tex && cp "$ring" other-texture.tex
"$dhtex" thumbnail thumb-input.tex thumb-input.tex 2>thumb.err; status=$?
check "thumbnail onto its input: refused (exit $status)" bash -c '[ $1 -eq 1 ] && grep -q "is the same file as the input" thumb.err && cmp -s thumb-input.tex "$2"' _ $status "$ring"
"$dhtex" thumbnail thumb-input.tex other-texture.tex 2>thumb.err; status=$?
check "thumbnail onto a texture: refused, exactly, pointing to no --force it lacks (exit $status: $(cat thumb.err))" \
  bash -c '[ $1 -eq 1 ] && [ "$(cat thumb.err)" = "dhtex: other-texture.tex: is a texture; refusing to overwrite it" ] && cmp -s other-texture.tex "$2"' _ $status "$ring"

# ---- an output that is a directory: said so, before any work
mkdir out-dir && echo keep > out-dir/keep && "$dhtex" convert --alpha "$ring" -o ring-alpha.png
for how in "encode ring-alpha.png --like $ring -o out-dir/" "encode ring-alpha.png --like $ring -o out-dir" \
           "convert $ring --format png -o out-dir/" "thumbnail $ring out-dir"; do
  $dhtex $how 2>dir.err; status=$?
  check "$how: exit 1, is a directory (got $status: $(cat dir.err))" \
    bash -c '[ $1 -eq 1 ] && [ "$(cat dir.err)" = "dhtex: $2: is a directory" ]' _ $status "${how##* }"
done
check "the directory is left as it was" bash -c '[ -d out-dir ] && [ "$(ls -A out-dir)" = keep ]'

# ---- standard input
"$dhtex" convert "$ring" direct.png
"$dhtex" convert - from-stdin.png < "$ring"; check "convert - reads standard input" cmp -s from-stdin.png direct.png
cat "$ring" | "$dhtex" convert - -o from-pipe.png; check "convert - reads a pipe" cmp -s from-pipe.png direct.png
"$dhtex" info --json - < "$ring" > stdin.json >/dev/null; check "info - reads standard input" jq -e '.file == "-" and .width == 96 and .complete' stdin.json
printf 'Talvor Texture file' | "$dhtex" info - 2>stdin.err; check "info - of a short stream fails" grep -qx "dhtex: -: too short: 19 bytes, a texture has at least 96" stdin.err

# ---- write errors on standard output (a full device node of our own; root)
if is_root && mknod full c 1 7; then
  "$dhtex" info "$ring" > full 2>full.err; status=$?
  check "info > full device: exit 1 and a message (got $status: $(cat full.err))" \
    bash -c '[ $1 -eq 1 ] && grep -q "write error on standard output: No space left on device" full.err' _ $status
  "$dhtex" info --json "$ring" > full 2>/dev/null; check "info --json > full device: exit 1" [ $? -eq 1 ]
  "$dhtex" --help > full 2>full.err; status=$?
  check "--help > full device: exit 1 and a message" bash -c '[ $1 -eq 1 ] && grep -q "write error" full.err' _ $status
  "$dhtex" help convert > full 2>/dev/null; check "help convert > full device: exit 1" [ $? -eq 1 ]
  check "the node is still a device" [ -c full ]
else
  skip "write errors on standard output need a full device node (mknod needs root, and a container that allows it)"
fi

finish
