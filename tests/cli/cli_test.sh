#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The dhtex command end to end: messages, exit statuses, batches, atomic
# replacement, info --json parsed back with jq, and the installed thumbnailer
# run exactly as its entry's Exec line says (when the build has it: THUMBNAILER
# ON).
#   cli_test.sh DHTEX SAMPLES WORK BUILD_DIR THUMBNAILER
set -uo pipefail
dhtex=$1 samples=$2 work=$3 build=$4 thumbnailer=$5
rm -rf "$work" && mkdir -p "$work"
cd "$work"
passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what"; fi
}
# png_size FILE: "WIDTH HEIGHT" from the IHDR chunk.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}'; }
is_png() { [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; }

# ---- single conversions and their errors
"$dhtex" convert "$samples/ring-dxt1.tex" one.png; check "two-argument convert exits 0" [ $? -eq 0 ]
check "two-argument convert writes a PNG" is_png one.png
check "PNG has the picture's size" [ "$(png_size one.png)" = "96 64" ]
"$dhtex" convert "$samples/ring-dxt1.tex" -o one.bmp
check "-o .bmp writes a BMP" [ "$(head -c 2 one.bmp)" = BM ]
check "BMP size is 54 + RowStride * height" [ "$(stat -c %s one.bmp)" -eq $((54 + 288 * 64)) ]
le32() { od -An -tu4 --endian=little -j"$2" -N4 "$1" | tr -d ' '; }  # le32 FILE OFFSET
check "BMP bfSize is the file's size" [ "$(le32 one.bmp 2)" -eq $((54 + 288 * 64)) ]
check "BMP biSizeImage is RowStride * height" [ "$(le32 one.bmp 34)" -eq $((288 * 64)) ]
"$dhtex" convert --format bmp "$samples/ring-dxt1.tex" -o forced.png
check "--format overrides the extension" [ "$(head -c 2 forced.png)" = BM ]

# --png-level reaches the encoder: level 0 stores every byte, 9 is no larger than the default.
for level in 0 9; do
  "$dhtex" convert --png-level $level "$samples/ring-dxt1.tex" level$level.png; check "--png-level $level exits 0" [ $? -eq 0 ]
done
"$dhtex" thumbnail --png-level 0 -s 32 "$samples/ring-dxt1.tex" thumb-level0.png; check "thumbnail --png-level 0 exits 0" [ $? -eq 0 ]
check "level 0 holds every byte of the rows (got $(stat -c %s level0.png))" [ "$(stat -c %s level0.png)" -gt $((64 * (1 + 96 * 3))) ]
check "level 9 is no larger than the default" [ "$(stat -c %s level9.png)" -le "$(stat -c %s one.png)" ]
check "thumbnail level 0 holds every byte" [ "$(stat -c %s thumb-level0.png)" -gt $((21 * (1 + 32 * 4))) ]
for level in -1 10 x; do
  "$dhtex" convert --png-level=$level "$samples/ring-dxt1.tex" bad-level.png 2>/dev/null; status=$?
  check "--png-level $level is refused with 2" [ $status -eq 2 ]
  check "--png-level $level writes nothing" [ ! -e bad-level.png ]
done
"$dhtex" convert --png-level 2 "$samples/ring-dxt1.tex" level.bmp 2>level-bmp.err; status=$?
check "--png-level with BMP output is refused with 2" [ $status -eq 2 ]
check "and says why" grep -q -- "--png-level needs PNG output" level-bmp.err
check "and writes nothing" [ ! -e level.bmp ]
"$dhtex" convert --help > convert-help.txt
check "convert --help says the default PNG level" grep -q "default 4" convert-help.txt

printf 'Talvor Texture file' > short.tex
head -c 120 /dev/zero > zeros.tex
{ printf 'Talvor Texture file'; head -c 61 /dev/zero; printf '\xd1\x07'; head -c 40 /dev/zero; } > big.tex  # v(80) = 2001
expect_error() {  # expect_error NAME INPUT PATTERN
  local out
  out=$("$dhtex" convert "$2" "$1.png" 2>&1)
  local status=$?
  check "$1: non-zero exit" [ $status -ne 0 ]
  check "$1: one line naming the file and '$3' (got: $out)" bash -c '[ "$(printf "%s\n" "$1" | wc -l)" -eq 1 ] && [[ "$1" == "dhtex: $2: "*$3* ]]' _ "$out" "$2" "$3"
  check "$1: no output file" [ ! -e "$1.png" ]
}
expect_error missing nothing-here.tex "No such file or directory"
expect_error short short.tex "too short: 19 bytes"
expect_error zeros zeros.tex "not a texture"
expect_error big big.tex "2001"
expect_error directory "$samples" "Is a directory"

"$dhtex" convert >/dev/null 2>usage.txt; status=$?
check "usage error exits 2" [ $status -eq 2 ]
check "usage error says what is missing and where help is, without the whole help" \
  bash -c '[ "$(cat "$1")" = "dhtex convert: INPUT is required
try '"'dhtex convert --help'"'" ]' _ usage.txt
"$dhtex" convert --alpha "$samples/ring-dxt3.tex" x.bmp 2>/dev/null; check "--alpha with BMP is refused" [ $? -eq 2 ]
"$dhtex" convert "$samples/ring-dxt3.tex" x.jpg 2>/dev/null; check "unknown extension is refused" [ $? -eq 2 ]
for command in "" info convert thumbnail; do
  "$dhtex" $command --help >help.txt 2>&1; check "'$command --help' exits 0" [ $? -eq 0 ]
  check "'$command --help' shows usage" grep -q "Usage:" help.txt
done
check "--version names the version" bash -c '"$1" --version | grep -Eq "^dhtex [0-9]+\.[0-9]+\.[0-9]+$"' _ "$dhtex"

# ---- atomic replacement: a failed conversion leaves the old file alone
echo "old contents" > keep.png
"$dhtex" convert short.tex keep.png 2>/dev/null
check "failed conversion keeps the old output" [ "$(cat keep.png)" = "old contents" ]
"$dhtex" convert "$samples/ring-bgr.tex" keep.png
check "successful conversion replaces it whole" is_png keep.png
check "no temporary files are left" [ -z "$(ls -A | grep -F .tmp-)" ]
mkdir -p readonly && chmod 555 readonly
if [ "$(id -u)" -ne 0 ]; then
  "$dhtex" convert "$samples/ring-bgr.tex" readonly/x.png 2>/dev/null
  check "unwritable directory fails" [ $? -ne 0 ]
fi

# ---- batches
mkdir -p tree/a/b tree/c
cp "$samples/ring-dxt1.tex" tree/top.tex
cp "$samples/ring-dxt3.tex" tree/a/upper.TEX
cp "$samples/ring-bgra.tex" tree/a/b/Mixed.Tex
cp "$samples/ring-555.tex" tree/c/deep.tex
echo "not a texture" > tree/c/notes.txt
"$dhtex" convert -q -d outdir tree; status=$?
check "batch exits 0" [ $status -eq 0 ]
listing=$(cd outdir && find . -type f | sort | tr '\n' ' ')
check "batch keeps the layout (got: $listing)" [ "$listing" = "./a/b/Mixed.png ./a/upper.png ./c/deep.png ./top.png " ]

cp short.tex tree/c/broken.tex
"$dhtex" convert -j 3 -d outdir2 tree "$samples/ring-bgr.tex" >batch.out 2>batch.err; status=$?
check "a bad file makes the batch exit 1" [ $status -eq 1 ]
check "the good files are converted past it" [ "$(find outdir2 -name '*.png' | wc -l)" -eq 5 ]
check "the failure names the file and the reason" grep -q "dhtex: tree/c/broken.tex: too short" batch.err
check "the summary counts" grep -q "converted 5 of 6 files into outdir2, 1 failed" batch.err
check "no progress line when stderr is no terminal" bash -c '! grep -q "files/s" "$1"' _ batch.err

# On a terminal (script(1) gives it one) the batch shows its progress line.
# A FIFO input named last holds the batch until the line has been seen.
mkfifo held.tex
script -qec "'$dhtex' convert -j 2 -d outdir4 tree held.tex" /dev/null > tty.out 2>&1 </dev/null & progress=$!
for _ in $(seq 600); do grep -q "files/s" tty.out && break; sleep 0.05; done
check "a progress line on a terminal" grep -Eq "[0-9]+/6 files, [0-9.]+ files/s, [0-9]+ s left" tty.out
cat "$samples/ring-dxt1.tex" > held.tex
wait $progress
check "the held batch then ends with its summary" grep -q "converted 5 of 6 files into outdir4, 1 failed" tty.out
rm held.tex
script -qec "'$dhtex' convert -q -d outdir5 tree '$samples/ring-bgr.tex'" /dev/null > tty-quiet.out 2>&1
check "-q keeps the terminal quiet but for failures" bash -c '! grep -q "files/s" "$1" && grep -q "tree/c/broken.tex" "$1"' _ tty-quiet.out

cp "$samples/ring-dxt1.tex" tree/a/upper.tex  # beside upper.TEX: both would be a/upper.png
"$dhtex" convert -d outdir3 tree >/dev/null 2>collide.err; status=$?
check "colliding outputs are an error" [ $status -ne 0 ]
check "the collision is named" grep -q "would be written by both" collide.err
check "nothing is written on a collision" [ ! -e outdir3 ]
rm tree/a/upper.tex

mkdir -p empty-tree
"$dhtex" convert -d outdir6 empty-tree 2>empty.err; status=$?
check "a batch with no textures is an error" [ $status -eq 1 ]
check "that says so" grep -q "no \*.tex files" empty.err

# ---- info --json, parsed back
"$dhtex" info --json "$samples"/*.tex > info.jsonl
check "one JSON line per sample" [ "$(wc -l < info.jsonl)" -eq "$(ls "$samples"/*.tex | wc -l)" ]
check "every line parses" jq -e . info.jsonl >/dev/null
# sample FILE_SUFFIX CONDITION: the one record of that sample meets CONDITION.
sample() { jq -se "map(select(.file | endswith(\"$1\"))) | length == 1 and (.[0] | $2)" info.jsonl >/dev/null; }
check "fields of ring-dxt3" sample ring-dxt3.tex '.kind == "block-alpha" and .width == 96 and .height == 64 and .data_bytes == 6144 and .data_needed == 6144 and .complete'
check "cut-short sample reports missing data" sample cut-short-bgr.tex '.kind == "raw3" and .data_bytes == 5811 and .data_needed == 9216 and (.complete | not) and .format_word == "0x00002400"'
check "the FormatWord of a raw 2-byte sample" sample ring-555.tex '.kind == "raw2" and .format_word == "0x00000001"' 
"$dhtex" info "$samples/ring-555.tex" short.tex >info.txt 2>info.err; status=$?
check "info of a bad file exits 1" [ $status -eq 1 ]
check "info still reports the good one" grep -q "raw, 2 bytes a pixel" info.txt
check "info names the bad one" grep -q "dhtex: short.tex: too short" info.err

# ---- a file of 3 GB (sparse): its size is told, no more is read than a picture can use
cp "$samples/ring-bgr.tex" huge.tex && truncate -s 3G huge.tex
"$dhtex" info --json huge.tex > huge.json; check "info of a 3 GB file exits 0" [ $? -eq 0 ]
check "info tells the whole file's pixel data" jq -e '.data_bytes == 3221225386 and .complete' huge.json
peak_kb=$(/usr/bin/time -f %M "$dhtex" convert huge.tex huge.png 2>&1 >/dev/null | tail -1)
check "converting it stays under 400 MB resident (peak ${peak_kb} kB)" [ "${peak_kb:-999999999}" -lt 400000 ]
check "and gives the picture" cmp -s huge.png keep.png
rm -f huge.tex

# ---- the installed thumbnailer, run as its entry's Exec line says (the last
# part, since a build without the entry ends here)
if [ "$thumbnailer" != ON ]; then
  echo "no thumbnailer entry in this build: its checks are left out"
  echo "$passed passed, $failed failed"
  [ $failed -eq 0 ]; exit
fi
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null; check "cmake --install succeeds" [ $? -eq 0 ]
entry=$prefix/share/thumbnailers/dhtex.thumbnailer
check "thumbnailer entry installed" [ -f "$entry" ]
check "mime type installed with the signature as magic" grep -q 'value="Talvor Texture file"' "$prefix/share/mime/packages/dhtex-texture.xml"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
check "Exec names the installed binary" [ "${exec_line%% *}" = "$prefix/bin/dhtex" ]
for size in 32 128 256; do
  command=${exec_line//%s/$size}
  command=${command//%i/$samples/ring-dxt3.tex}
  command=${command//%o/$work/thumb-$size.png}
  bash -c "$command"; check "thumbnailer at size $size exits 0" [ $? -eq 0 ]
  expected=$([ $size -ge 96 ] && echo "96 64" || echo "$size $((size * 2 / 3))")
  check "thumbnail at size $size is $expected (got $(png_size "$work/thumb-$size.png"))" [ "$(png_size "$work/thumb-$size.png")" = "$expected" ]
done

# As tumbler runs it: the output exists and is held open by the caller, who
# then reads the PNG through its own descriptor (a file replaced by a rename
# would leave that descriptor on the old, empty file).
held=$work/held-thumb.png
: > "$held"
exec 3<> "$held"
command=${exec_line//%s/128}
command=${command//%i/$samples/ring-dxt3.tex}
command=${command//%o/$held}
bash -c "$command"; check "thumbnailer into a held file exits 0" [ $? -eq 0 ]
cat <&3 > "$work/read-through-descriptor.png"
exec 3<&-
check "the PNG is read through the held descriptor" is_png "$work/read-through-descriptor.png"
check "and is the whole thumbnail" cmp -s "$work/read-through-descriptor.png" "$work/thumb-128.png"
# A failure removes a file the thumbnailer created, and leaves an existing one empty.
"$prefix/bin/dhtex" thumbnail short.tex "$work/created.png" 2>/dev/null
check "a failed thumbnail leaves no file it created" [ ! -e "$work/created.png" ]
echo "old" > "$work/existing.png"
"$prefix/bin/dhtex" thumbnail short.tex "$work/existing.png" 2>/dev/null
check "a failed thumbnail keeps the caller's file" [ -e "$work/existing.png" ]
cmake -DRECORDS="$build/installed" -DPREFIX="$prefix" -P "$(dirname "$0")/../../cmake/uninstall.cmake" >/dev/null
check "the uninstall of the prefix succeeds" [ $? -eq 0 ]

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
