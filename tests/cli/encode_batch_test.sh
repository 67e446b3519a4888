#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Batches of `dhtex encode -d OUTDIR --like-dir ORIGINALS EDITED...`: nested
# folders, the letter case of extensions, missing and ambiguous originals,
# outputs that collide or would replace inputs, the dropped-alpha warning per
# file, usage errors, -j 0, interrupts, and the summary and exit statuses.
#   encode_batch_test.sh DHTEX MAKE_TEXTURE SAMPLES
source "$(dirname "$0")/lib.sh"
set -m  # background jobs get the signals (a shell ignores SIGINT for them otherwise)

# originals/ holds textures under names of every letter case; edited/ holds
# their pictures, taken out with convert --alpha, in the same layout.
mkdir -p originals/sub/deeper edited/sub/deeper
cp "$samples/ring-dxt1.tex" originals/a.tex
cp "$samples/ring-bgr.tex" originals/sub/b.TEX
cp "$samples/ring-555.tex" originals/sub/deeper/c.Tex
cp "$samples/ring-dxt3.tex" originals/single.tex
"$dhtex" convert --alpha originals/a.tex -o edited/a.png
"$dhtex" convert --alpha originals/sub/b.TEX -o edited/sub/b.PNG
"$dhtex" convert --alpha originals/sub/deeper/c.Tex -o edited/sub/deeper/c.png
"$dhtex" convert --alpha originals/single.tex -o single.png
echo "not a picture" > edited/sub/notes.txt

# ---- nested folders and letter cases: every texture back byte for byte, under the original's own name
"$dhtex" encode -d out --like-dir originals edited single.png 2>err; status=$?
check "nested: exit 0 (got $status: $(cat err))" [ $status -eq 0 ]
check "nested: the summary (got $(cat err))" [ "$(cat err)" = "encoded 4 of 4 files into out" ]
listing=$(cd out && find . -type f | sort | tr '\n' ' ')
check "nested: each output has its original's name, letter case included (got $listing)" \
  [ "$listing" = "./a.tex ./single.tex ./sub/b.TEX ./sub/deeper/c.Tex " ]
for name in a.tex sub/b.TEX sub/deeper/c.Tex single.tex; do
  check "nested: $name byte for byte" cmp -s "originals/$name" "out/$name"
done
check "nested: no temporary file" no_temporaries out

# ---- only the stem and .tex count: names that begin or end alike are no originals
mkdir -p near-originals near
for name in m.tEX m.tex.bak m.texx m.te mm.tex n.tex.bak n.te nn.tex; do cp "$samples/ring-dxt1.tex" "near-originals/$name"; done
cp edited/a.png near/m.png && cp edited/a.png near/n.png
"$dhtex" encode -d outn --like-dir near-originals near 2>errn; status=$?
check "near names: exit 1, m.png encoded (got $status: $(cat errn))" \
  bash -c '[ $1 -eq 1 ] && cmp -s near-originals/m.tEX outn/m.tEX' _ $status
check "near names: n.tex.bak, n.te and nn.tex are not n.tex (got $(cat errn))" grep -qxF \
  "dhtex: near/n.png: no original: near-originals/n.tex (in any letter case of .tex) does not exist" errn

# ---- a whole folder out with convert -d and back with encode -d
"$dhtex" convert -q --alpha -d pictures originals && "$dhtex" encode -q -d back --like-dir originals pictures
check "folder round trip: exit 0" [ $? -eq 0 ]
check "folder round trip: the same tree, byte for byte" diff -r originals back

# ---- failed items among good ones: a missing original, an ambiguous one, a bad PNG, a wrong size
mkdir -p mixed/amb mixed-originals/amb
cp "$samples/ring-dxt1.tex" mixed-originals/good.tex && cp edited/a.png mixed/good.png
cp edited/a.png mixed/lonely.png                                   # no lonely.tex anywhere
cp "$samples/ring-dxt1.tex" mixed-originals/amb/x.tex && cp "$samples/ring-bgr.tex" mixed-originals/amb/x.TEX
cp edited/a.png mixed/amb/x.png
mkdir mixed-originals/dir.tex mixed-originals/folder.tex && cp edited/a.png mixed/folder.png  # a directory is no original
printf 'not a png' > mixed/bad.png && cp "$samples/ring-dxt1.tex" mixed-originals/bad.tex
convert -size 97x64 xc:gray mixed/wide.png && cp "$samples/ring-dxt1.tex" mixed-originals/wide.tex
truncate -s 65M mixed/huge.png && cp "$samples/ring-dxt1.tex" mixed-originals/huge.tex  # over the 64 MiB read
truncate -s 64M mixed/edge.png && cp "$samples/ring-dxt1.tex" mixed-originals/edge.tex  # the most that is read
"$dhtex" encode -j 2 -d outm --like-dir mixed-originals mixed 2>errm; status=$?
check "failures: exit 1" [ $status -eq 1 ]
check "failures: the good one is written" cmp -s mixed-originals/good.tex outm/good.tex
check "failures: a missing original is said" grep -qxF \
  "dhtex: mixed/lonely.png: no original: mixed-originals/lonely.tex (in any letter case of .tex) does not exist" errm
if posix_only "two originals that differ only in letter case: a Windows folder cannot hold both"; then
  check "failures: an ambiguous original is said, naming both" grep -qxF \
    "dhtex: mixed/amb/x.png: more than one original: mixed-originals/amb/x.TEX and mixed-originals/amb/x.tex differ only in the letter case of .tex; rename all but one" errm
fi
check "failures: a directory named like an original is none, and said to be a directory" grep -qxF \
  "dhtex: mixed/folder.png: no original: mixed-originals/folder.tex is a directory" errm
check "failures: a bad PNG is said" grep -qxF "dhtex: mixed/bad.png: not a PNG" errm
check "failures: a wrong size is said" grep -qxF \
  "dhtex: mixed/wide.png: the picture is 97 x 64, mixed-originals/wide.tex is 96 x 64: a texture keeps its size" errm
check "failures: a PNG larger than any texture needs is refused, not read whole" grep -qxF \
  "dhtex: mixed/huge.png: larger than 64 MiB, more than a PNG of the largest texture needs" errm
check "failures: a PNG of exactly the largest size is read, not refused for its size" grep -qxF "dhtex: mixed/edge.png: not a PNG" errm
check "failures: the summary is last (got $(tail -1 errm))" [ "$(tail -1 errm)" = "encoded 1 of 8 files into outm, 7 failed" ]
listing=$(cd outm && find . -type f | tr '\n' ' ')
check "failures: nothing else is written (got $listing)" [ "$listing" = "./good.tex " ]
"$dhtex" encode -q -d outq --like-dir mixed-originals mixed/lonely.png 2>errq; status=$?
check "-q with a failure: exit 1, the failure and the summary" \
  bash -c '[ $1 -eq 1 ] && [ "$(wc -l < errq)" -eq 2 ] && grep -qx "encoded 0 of 1 file into outq, 1 failed" errq' _ $status
"$dhtex" encode -q -d outq2 --like-dir originals edited 2>errq2; status=$?
check "-q without failures: exit 0, nothing said" bash -c '[ $1 -eq 0 ] && [ ! -s errq2 ]' _ $status

# ---- outputs: collisions, existing textures and inputs are refused before any work
mkdir other && cp edited/sub/b.PNG other/a.png
"$dhtex" encode -d outc --like-dir originals edited/a.png other/a.png 2>errc; status=$?
check "two pictures, one output: refused before any work" \
  bash -c '[ $1 -eq 1 ] && grep -q "outc/a.tex: would be written by both edited/a.png and other/a.png" errc && [ ! -e outc ]' _ $status
mkdir -p twice-originals twice && cp "$samples/ring-dxt1.tex" twice-originals/t.tex
cp edited/a.png twice/t.png && cp edited/a.png twice/t.PNG
"$dhtex" encode -d outt --like-dir twice-originals twice 2>errt; status=$?
check "t.png and t.PNG, one original: refused before any work" \
  bash -c '[ $1 -eq 1 ] && grep -q "would be written by both" errt && [ ! -e outt ]' _ $status
"$dhtex" encode -d out --like-dir originals edited single.png 2>erre; status=$?
check "again into the same directory: existing textures are refused" \
  bash -c '[ $1 -eq 1 ] && grep -q "is a texture; refusing to overwrite it" erre' _ $status
check "again: nothing is touched" cmp -s originals/a.tex out/a.tex
echo "changed" > out/a.tex
"$dhtex" encode --force -d out --like-dir originals edited single.png 2>/dev/null; status=$?
check "--force replaces them (got $status)" bash -c '[ $1 -eq 0 ] && cmp -s originals/a.tex out/a.tex' _ $status
cp -r originals inplace
"$dhtex" encode --force -d inplace --like-dir inplace edited 2>erri; status=$?
check "OUTDIR = ORIGINALS, even with --force: refused, the originals are inputs" \
  bash -c '[ $1 -eq 1 ] && grep -q "inplace/a.tex: is the same file as the input" erri' _ $status
check "OUTDIR = ORIGINALS: untouched" diff -r originals inplace
cp -r edited edited-copy
"$dhtex" encode --force -d edited-copy --like-dir originals edited-copy 2>/dev/null
check "an output is never one of the pictures" cmp -s edited/a.png edited-copy/a.png

# ---- the dropped-alpha warning: once for each file whose layout keeps no alpha
mkdir -p holes holes-originals
for name in ring-dxt1 ring-bgr ring-555 ring-dxt3; do
  cp "$samples/$name.tex" holes-originals/$name.tex
  "$dhtex" convert --alpha "$samples/$name.tex" -o tmp.png
  convert tmp.png -alpha set -region 4x4+0+0 -channel A -evaluate set 50% +channel PNG32:holes/$name.png
done
"$dhtex" encode -d outw --like-dir holes-originals holes 2>errw; status=$?
check "warning: exit 0 (got $status)" [ $status -eq 0 ]
for name in ring-dxt1 ring-bgr ring-555; do
  check "warning: said once for $name ($(grep -c "$name" errw))" \
    [ "$(grep -c "^dhtex: warning: holes/$name.png has alpha below 255 where holes-originals/$name.tex holds .*: it was dropped$" errw)" -eq 1 ]
done
check "warning: not for a layout with alpha" bash -c '! grep -q ring-dxt3 errw'
check "warning: the summary still last" [ "$(tail -1 errw)" = "encoded 4 of 4 files into outw" ]

# ---- -j 0: one worker a core
"$dhtex" encode -j 0 -d outj --like-dir originals edited 2>errj; status=$?
check "-j 0: exit 0, all encoded" bash -c '[ $1 -eq 0 ] && grep -qx "encoded 3 of 3 files into outj" errj' _ $status

# ---- memory: 12 pictures of 2000 x 2000 with -j 12 stay within the workers' budget. Each
# job holds about 64 MB for such a picture (the picture, the original, the new texture and the
# writer's copy); the budget holds at most 4 such jobs, so -j 12 must peak as -j 4 does, not
# 8 jobs (over 500 MB) higher. Compared with -j 4, not with a fixed figure, so that sanitizer
# builds, which take more of their own, are measured the same way.
mkdir big-originals
"$make_texture" raw4 2000 2000 all big-originals/0.tex
for i in $(seq 11); do cp big-originals/0.tex big-originals/$i.tex; done
"$dhtex" convert -q --alpha -d big-pictures big-originals
peak() { /usr/bin/time -f %M "$dhtex" encode -q -j "$1" -d "outbig$1" --like-dir big-originals big-pictures 2>&1 >/dev/null | tail -1; }
peak4=$(peak 4) peak12=$(peak 12)
check "12 big pictures with -j 12: peak ${peak12} kB, within 200 MB of -j 4's ${peak4} kB" \
  [ "${peak12:-999999999}" -lt $((${peak4:-0} + 200000)) ]
check "and all 12 written byte for byte" diff -r big-originals outbig12

# ---- usage errors: exit 2, one line and where help is, nothing written
while IFS='|' read -r arguments expected_status expected; do
  [ -z "$arguments" ] && continue
  eval "set -- $arguments"
  got=$("$dhtex" encode "$@" 2>&1 >/dev/null); status=$?
  check "encode $arguments: exit $expected_status (got $status)" [ $status -eq "$expected_status" ]
  expected=$(printf '%b' "$expected")
  check "encode $arguments: says exactly (got: $got)" [ "$got" = "$expected" ]
done <<'TABLE'
-o x.tex -d outu --like-dir originals edited/a.png|2|dhtex encode: give either -o OUTPUT or -d DIR, not both\ntry 'dhtex encode --help'
edited/a.png --like originals/a.tex|2|dhtex encode: name an output (-o NEW.tex) or a directory for many (-d OUTDIR)\ntry 'dhtex encode --help'
-d outu edited|2|dhtex encode: --like-dir ORIGINALS is required with -d: the textures the pictures came from\ntry 'dhtex encode --help'
-d outu --like originals/a.tex edited|2|dhtex encode: --like names one original; with -d give --like-dir ORIGINALS\ntry 'dhtex encode --help'
-o x.tex --like-dir originals edited/a.png|2|dhtex encode: --like-dir goes with -d OUTDIR; for one picture give --like\ntry 'dhtex encode --help'
-o x.tex --like originals/a.tex edited/a.png single.png|2|dhtex encode: -o names one output for one picture; use -d OUTDIR for many\ntry 'dhtex encode --help'
-d outu --like-dir originals -|2|dhtex encode: standard input (-) has no name to match under --like-dir; use -o NEW.tex\ntry 'dhtex encode --help'
-d outu --like-dir nowhere edited|1|dhtex: nowhere: no such directory (--like-dir names the directory of the originals)
-d outu --like-dir single.png edited|1|dhtex: single.png: not a directory (--like-dir names the directory of the originals)
-d outu --like-dir originals originals|1|dhtex: encode: no *.png files in the inputs
- --like - -o x.tex|2|dhtex encode: the picture and --like cannot both be standard input (-)\ntry 'dhtex encode --help'
-d outu --like-dir originals -j 2x edited|2|dhtex encode: --jobs: 2x is not a number (0 to 1024)\ntry 'dhtex encode --help'
TABLE
check "usage errors: nothing was written" bash -c '[ ! -e x.tex ] && [ ! -e outu ]'
"$dhtex" encode -d outn --like-dir originals edited/a.png missing.png 2>errn; status=$?
check "a named picture that does not exist: one failed item" \
  bash -c '[ $1 -eq 1 ] && grep -qx "dhtex: missing.png: No such file or directory" errn && grep -qx "encoded 1 of 2 files into outn, 1 failed" errn' _ $status

# ---- interrupts: a job held on a FIFO picture, the signal after the first output
if posix_only "interrupts: POSIX signals and FIFOs (which hold the jobs here) do not reach a Windows program"; then
declare -A number=([INT]=2 [TERM]=15 [HUP]=1)
exited() {
  local state
  state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) || return 0
  [ -z "$state" ] || [ "$state" = Z ]
}
mkdir -p held-originals
for name in g1 held g2; do cp "$samples/ring-dxt1.tex" held-originals/$name.tex; done
cp edited/a.png g1.png && cp edited/a.png g2.png
for signal in INT TERM HUP; do
  for moment in waiting mid-read; do
    name="$signal while $moment"
    rm -rf outh held.png && mkdir outh && mkfifo held.png
    echo old > outh/g2.tex
    "$dhtex" encode --force -j 1 -d outh --like-dir held-originals g1.png held.png g2.png 2>errh & run=$!
    if [ $moment = mid-read ]; then
      exec 3<>held.png  # read-write: opening never blocks, even if dhtex is gone
      head -c 300 edited/a.png >&3
    fi
    check "$name: the first job is done" wait_until 30 cmp -s held-originals/g1.tex outh/g1.tex
    kill -$signal $run
    if ! wait_until 30 exited $run; then
      kill -KILL $run 2>/dev/null
      check "$name: dhtex ends after the signal" false
    fi
    wait $run; status=$?
    [ $moment = mid-read ] && exec 3>&-
    check "$name: exit $((128 + ${number[$signal]})) (got $status)" [ $status -eq $((128 + ${number[$signal]})) ]
    check "$name: the summary (got $(tail -1 errh))" [ "$(tail -1 errh)" = "interrupted: 1 of 3 encoded" ]
    check "$name: the held job wrote nothing" [ ! -e outh/held.tex ]
    check "$name: the old output not reached is kept" [ "$(cat outh/g2.tex)" = old ]
    check "$name: no temporary file" no_temporaries outh
  done
done

# ---- the single form is interrupted the same way while it waits on its picture
rm -f held.png && mkfifo held.png && echo old > single-out.tex
"$dhtex" encode held.png --like held-originals/held.tex -o single-out.tex 2>errs & run=$!
check "single form: it waits on its picture" wait_until 30 bash -c "ls -l /proc/$run/fd 2>/dev/null | grep -q held.png" _
kill -TERM $run
wait_until 30 exited $run || { kill -KILL $run; check "single form: dhtex ends after the signal" false; }
wait $run; status=$?
check "single form: exit 143 (got $status)" [ $status -eq 143 ]
check "single form: the old output is kept" [ "$(cat single-out.tex)" = old ]
fi

# ---- help
"$dhtex" encode --help > help.txt
check "encode --help names -d and --like-dir" bash -c 'grep -q -- "-d,--directory" help.txt && grep -q -- "--like-dir" help.txt'
check "encode --help says the output keeps the original's name" grep -q "original's own name" help.txt

finish
