#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Batches (dhtex convert -d): failures among good files, what a search meets,
# the same file twice, -j 0, a full disk, and the memory the workers use.
#   batch_test.sh DHTEX MAKE_TEXTURE SAMPLES
source "$(dirname "$0")/lib.sh"
mkdir good
for name in ring-dxt1 ring-dxt3 ring-bgr; do cp "$samples/$name.tex" good/$name.tex; done
printf 'Talvor Texture file' > short.tex

# ---- a missing input among good ones is one failed item
"$dhtex" convert -d out1 good/ring-dxt1.tex missing.tex good/ring-bgr.tex 2>err1; status=$?
check "missing input: exit 1" [ $status -eq 1 ]
check "missing input: the good ones are written" bash -c 'is_whole_png out1/ring-dxt1.png && is_whole_png out1/ring-bgr.png'
check "missing input: named with the reason" grep -qx "dhtex: missing.tex: No such file or directory" err1
check "missing input: counted" grep -qx "converted 2 of 3 files into out1, 1 failed" err1

# ---- -q keeps the summary when something failed; -o with -d or with many inputs
"$dhtex" convert -q -d outq good short.tex 2>errq; status=$?
check "-q with a failure: exit 1, the failure and the summary" \
  bash -c '[ $1 -eq 1 ] && grep -q "short.tex: too short" errq && grep -qx "converted 3 of 4 files into outq, 1 failed" errq' _ $status
"$dhtex" convert -q -d outq2 good 2>errq2
check "-q without failures prints nothing" [ ! -s errq2 ]
"$dhtex" convert -o x.png -d outx good 2>errx; status=$?
check "-o with -d: usage error, exit 2" bash -c '[ $1 -eq 2 ] && grep -q "not both" errx && [ ! -e x.png ] && [ ! -e outx ]' _ $status
"$dhtex" convert good/ring-dxt1.tex good/ring-bgr.tex -o x.png 2>errx; status=$?
check "-o with two inputs: usage error, exit 2, nothing written" \
  bash -c '[ $1 -eq 2 ] && grep -q "one output for one input" errx && [ ! -e x.png ]' _ $status

# ---- failures are reported when they happen: a FIFO input holds the batch
if posix_only "a FIFO input: Windows has no FIFOs (Wine cannot read one)"; then
mkfifo held.tex
"$dhtex" convert -j 1 -d outh short.tex held.tex 2>errh & batch=$!
check "a failure is printed while the batch still runs" wait_until 20 grep -q "short.tex: too short" errh
check "the batch is still running then" kill -0 $batch
cat "$samples/ring-dxt1.tex" > held.tex
wait $batch; status=$?
check "then the held job finishes: exit 1, the summary last" \
  bash -c '[ $1 -eq 1 ] && is_whole_png outh/held.png && [ "$(tail -1 errh)" = "converted 1 of 2 files into outh, 1 failed" ]' _ $status
fi

# ---- *.tex files in a search that are not textures (LaTeX) are skipped and
# counted; named on the command line they stay failures, and a file that may
# be a texture cut short (empty, or the signature's first bytes) is a failure
mkdir -p mixed/sub latex
cp "$samples/ring-dxt1.tex" mixed/a.tex && cp "$samples/ring-bgr.tex" mixed/sub/b.TEX
printf '\\documentclass{article}\n' > mixed/paper.tex
printf '%% notes\n' > mixed/sub/notes.Tex
printf 'x' > latex/one.tex
printf 'Talvor Tex' > cut.tex
# ARGUMENTS | STATUS | LAST LINE OF STDERR | WHAT IS WRITTEN (find OUT -type f)
while IFS='|' read -r arguments expected_status expected_last expected_files; do
  [ -z "$arguments" ] && continue
  rm -rf outk
  eval "set -- $arguments"
  "$dhtex" convert -d outk "$@" 2>errk; status=$?
  files=$( (cd outk 2>/dev/null && find . -type f | sort | tr '\n' ' ') )
  check "convert -d outk $arguments: exit $expected_status (got $status: $(cat errk))" [ $status -eq "$expected_status" ]
  check "convert -d outk $arguments: says (got $(tail -1 errk))" [ "$(tail -1 errk)" = "$expected_last" ]
  check "convert -d outk $arguments: writes ${expected_files:-nothing} (got $files)" [ "$files" = "$expected_files" ]
done <<TABLE
mixed|0|converted 2 of 2 files into outk, 2 files that are not textures skipped|./a.png ./sub/b.png 
mixed mixed/paper.tex|1|converted 2 of 3 files into outk, 1 failed, 1 file that is not a texture skipped|./a.png ./sub/b.png 
mixed/paper.tex|1|converted 0 of 1 file into outk, 1 failed|
mixed cut.tex|1|converted 2 of 3 files into outk, 1 failed, 2 files that are not textures skipped|./a.png ./sub/b.png 
latex|1|dhtex: convert: no textures in the inputs, 1 file that is not a texture skipped|
TABLE
check "a named file that is not a texture: its reason" \
  bash -c '"$1" convert -d outk mixed/paper.tex 2>&1 | grep -qx "dhtex: mixed/paper.tex: not a texture: no \"Talvor Texture file\" signature"' _ "$dhtex"
"$dhtex" convert -q -d outk2 mixed 2>errk2
check "-q: skipped files alone print nothing" [ ! -s errk2 ]
mkdir -p cutdir && cp cut.tex cutdir/
"$dhtex" convert -d outk3 cutdir 2>errk3
check "a search meets the signature's first bytes: a failure, too short" grep -q "cutdir/cut.tex: too short: 10 bytes" errk3

# ---- a directory symlink loop, and a symlink to a directory elsewhere
mkdir -p tree/sub elsewhere
cp "$samples/ring-dxt1.tex" tree/a.tex && cp "$samples/ring-bgr.tex" tree/sub/b.tex && cp "$samples/ring-555.tex" elsewhere/c.tex
ln -s .. tree/sub/up && ln -s ../elsewhere tree/linked
timeout 60 "$dhtex" convert -d outl tree 2>errl; status=$?
check "symlink loop: exit 0 (got $status)" [ $status -eq 0 ]
listing=$(cd outl && find . -type f | sort | tr '\n' ' ')
check "symlink loop: each directory once, links followed (got $listing)" [ "$listing" = "./a.png ./linked/c.png ./sub/b.png " ]

# Two links to the directory itself: each is the directory seen already. Bounded,
# and killed if it ignores the end of its bound.
mkdir -p selfloop && cp "$samples/ring-dxt1.tex" selfloop/a.tex && ln -s . selfloop/x && ln -s . selfloop/y
timeout -k 5 20 "$dhtex" convert -d outself selfloop 2>errself; status=$?
check "two links to the directory itself: exit 0 at once (got $status)" [ $status -eq 0 ]
check "two links to the directory itself: one file ($(cat errself))" grep -qx "converted 1 of 1 file into outself" errself
# A dangling link met in a search: a failure only with a name the search wants.
mkdir -p dangling && cp "$samples/ring-dxt1.tex" dangling/a.tex && ln -s nowhere dangling/gone.png
"$dhtex" convert -d outdang dangling 2>errdang; status=$?
check "a dangling link that is not *.tex: ignored, exit 0 (got $status: $(cat errdang))" \
  bash -c '[ $1 -eq 0 ] && grep -qx "converted 1 of 1 file into outdang" errdang' _ $status
if posix_only "a dangling Unix symlink: Wine shows a Windows program nothing there"; then
  ln -s nowhere.tex dangling/gone.tex
  "$dhtex" convert -d outdang2 dangling 2>errdang2; status=$?
  check "a dangling link named *.tex: a failure with its reason (got $status: $(cat errdang2))" \
    bash -c '[ $1 -eq 1 ] && grep -qx "dhtex: dangling/gone.tex: No such file or directory" errdang2' _ $status
fi

# ---- the same input twice is converted once; two inputs for one output are refused
"$dhtex" convert -d outs good/ring-dxt1.tex good/ring-dxt1.tex ./good/../good/ring-dxt1.tex 2>errs; status=$?
check "same input three times: exit 0, once" bash -c '[ $1 -eq 0 ] && grep -qx "converted 1 of 1 file into outs" errs' _ $status
mkdir other && cp "$samples/ring-bgr.tex" other/ring-dxt1.tex
"$dhtex" convert -d outc good/ring-dxt1.tex other/ring-dxt1.tex 2>errc; status=$?
check "two inputs, one output: refused before any work" \
  bash -c '[ $1 -eq 1 ] && grep -q "would be written by both" errc && [ ! -e outc ]' _ $status

# ---- -j 0: one worker a core
"$dhtex" convert -j 0 -d outj good 2>errj; status=$?
check "-j 0: exit 0, all converted" bash -c '[ $1 -eq 0 ] && grep -qx "converted 3 of 3 files into outj" errj' _ $status

# ---- an unreadable directory met in a search is a failure (as nobody when root)
if posix_only "a folder closed by Unix permissions, as another user (Wine's prefix is root's)"; then
mkdir -p locked-tree/closed && cp "$samples/ring-dxt1.tex" locked-tree/open.tex && cp "$samples/ring-bgr.tex" locked-tree/closed/x.tex
chmod 000 locked-tree/closed
as_user=() program=$dhtex
if is_root; then
  cp "$dhtex" dhtex-copy && chmod 755 "$work" dhtex-copy && chmod -R o+rX locked-tree/open.tex
  mkdir outu && chown nobody outu
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups) program=$work/dhtex-copy
fi
"${as_user[@]}" "$program" convert -d outu locked-tree 2>erru; status=$?
check "unreadable directory: exit 1 ($(cat erru))" [ $status -eq 1 ]
check "unreadable directory: reported" grep -qx "dhtex: locked-tree/closed: cannot read the directory: Permission denied" erru
check "unreadable directory: the rest converted" bash -c 'is_whole_png outu/open.png && grep -qx "converted 1 of 2 files into outu, 1 failed" erru'
chmod 755 locked-tree/closed
fi

# ---- a small full tmpfs: the batch stops, says so once, no partial file
mkdir many
for i in $(seq 30); do cp "$samples/ring-bgra.tex" many/$i.tex; done  # each PNG about 15 kB
if is_root; then
  mkdir full
  if mount -t tmpfs -o size=64k tmpfs full; then
    cleanups+=("umount '$work/full'")
    "$dhtex" convert -j 2 -d full many 2>errf; status=$?
    check "full disk: exit 1" [ $status -eq 1 ]
    check "full disk: said once ($(grep -c 'No space' errf))" [ "$(grep -c "No space left on device" errf)" -eq 1 ]
    check "full disk: stopping" grep -q "No space left on device; stopping, the rest cannot be written either" errf
    check "full disk: the rest not attempted" grep -Eq "^converted [0-9]+ of 30 files into full, [0-9]+ failed, [0-9]+ not attempted$" errf
    whole=yes
    for f in full/*.png; do [ -e "$f" ] && ! is_whole_png "$f" && whole=no; done
    check "full disk: every file there is a whole PNG" [ $whole = yes ]
    check "full disk: no temporary file" no_temporaries full
  else
    skip "cannot mount a tmpfs"
  fi
else
  skip "a full tmpfs needs root to mount"
fi

# ---- a read-only file system stops the batch the same way
if ! posix_only "a read-only file system: Wine calls it access denied, as for a closed folder"; then
  :
elif is_root; then
  mkdir readonly
  if mount -t tmpfs -o ro,size=64k tmpfs readonly; then
    cleanups+=("umount '$work/readonly'")
    "$dhtex" convert -j 2 -d readonly many 2>erro; status=$?
    check "read-only file system: exit 1, said once" \
      bash -c '[ $1 -eq 1 ] && [ "$(grep -c "Read-only file system" erro)" -eq 1 ]' _ $status
    check "read-only file system: the rest not attempted ($(tail -1 erro))" \
      grep -Eq "^converted 0 of 30 files into readonly, [12] failed, (28|29) not attempted$" erro
  else
    skip "cannot mount a read-only tmpfs"
  fi
else
  skip "a read-only file system needs root to mount"
fi

# ---- memory: 100 pictures of 2000 x 2000 with -j 100 stay within the budget
mkdir big
"$make_texture" block-alpha 2000 2000 0 big/0.tex
for i in $(seq 99); do cp big/0.tex big/$i.tex; done
peak_kb=$(/usr/bin/time -f %M "$dhtex" convert -q -j 100 -d outm big 2>&1 >/dev/null | tail -1)
if under_thread_sanitizer; then
  skip "100 big pictures with -j 100: a memory bound under ThreadSanitizer (peak ${peak_kb} kB)"
else
  check "100 big pictures with -j 100: peak ${peak_kb} kB under 700 MB" [ "${peak_kb:-999999999}" -lt 700000 ]
fi
check "and all 100 written" [ "$(find outm -name '*.png' | wc -l)" -eq 100 ]

finish
