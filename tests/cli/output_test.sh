#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Outputs of every kind a path can name: what dhtex convert writes, what it
# refuses, and that nothing that is not a regular file is ever replaced.
#   output_test.sh DHTEX MAKE_TEXTURE SAMPLES
source "$(dirname "$0")/lib.sh"
ring=$samples/ring-dxt1.tex
umask 022
"$dhtex" convert "$ring" reference.png || exit 1
"$dhtex" convert "$ring" reference.bmp || exit 1
same_picture() { cmp -s "$1" reference.png; }

# ---- the table: NAME SETUP ARGUMENTS STATUS CHECK...
# In a fresh directory SETUP runs (may be empty), then `dhtex convert
# ARGUMENTS` (one output named OUT: `$ring OUT`), then the checks, each a
# command that must succeed.
row() {
  local name=$1 setup=$2 arguments=$3 status=$4
  shift 4
  [[ $arguments == *" "* ]] || arguments="$ring $arguments"
  rm -rf case && mkdir case && (cd case && eval "$setup")
  (cd case && eval "\"\$dhtex\" convert $arguments" >stdout 2>stderr)
  local got=$?
  check "$name: exit $status (got $got: $(cat case/stderr))" [ $got -eq "$status" ]
  local test
  for test in "$@"; do check "$name: $test" bash -c "cd case && $test" _; done
  check "$name: no temporary file left" no_temporaries case
}

ref=$work/reference.png
row "new file" "" out.png 0 "cmp -s out.png $ref" '[ "$(stat -c %a out.png)" = 644 ]'
if posix_only "permission bits and the umask: a Windows file has a read-only attribute, no bits"; then
  row "new file under umask 077" "umask 077" out.png 0 "cmp -s out.png $ref"
  (umask 077 && cd case && rm -f out.png && "$dhtex" convert "$ring" out.png)
  check "new file under umask 077 is 600" [ "$(stat -c %a case/out.png)" = 600 ]
  row "existing 600 file" "echo old > out.png; chmod 600 out.png" out.png 0 "cmp -s out.png $ref" '[ "$(stat -c %a out.png)" = 600 ]'
  row "existing 664 file under umask 022" "echo old > out.png; chmod 664 out.png" out.png 0 "cmp -s out.png $ref" \
    '[ "$(stat -c %a out.png)" = 664 ]'
fi
row "existing 444 file" "echo old > out.png; chmod 444 out.png" out.png 1 '[ "$(cat out.png)" = old ]' \
  'grep -q "out.png: is read-only; refusing to replace it (--force replaces it)" stderr'
(cd case && "$dhtex" convert --force "$ring" out.png)
check "444 file with --force: replaced, still 444" bash -c "cmp -s case/out.png $ref && [ \"\$(stat -c %a case/out.png)\" = 444 ]"
row "symlink to a file" "echo old > target.png; ln -s target.png link.png" link.png 0 \
  '[ -L link.png ] && [ "$(readlink link.png)" = target.png ]' "cmp -s target.png $ref"
row "symlink to a symlink in another directory" "mkdir d; echo old > d/t.png; ln -s t.png d/l2.png; ln -s d/l2.png link.png" link.png 0 \
  '[ -L link.png ] && [ -L d/l2.png ]' "cmp -s d/t.png $ref"
if posix_only "a dangling Unix symlink: Wine shows a Windows program nothing there"; then
  row "dangling symlink" "ln -s made.png link.png" link.png 0 '[ -L link.png ]' "cmp -s made.png $ref"
  row "dangling symlink in another directory, relative to its own" "mkdir d; ln -s made.png d/link.png" d/link.png 0 \
    '[ -L d/link.png ]' "cmp -s d/made.png $ref" '[ ! -e made.png ]'
fi
row "symlink to the input" "cp $ring in.tex; ln -s in.tex link.png" "in.tex link.png" 1 "cmp -s in.tex $ring" \
  '[ -L link.png ]' 'grep -q "link.png: is the same file as the input" stderr'
row "same inode as the input" "cp $ring in.tex" "in.tex --format png in.tex" 1 "cmp -s in.tex $ring" \
  'grep -q "in.tex: is the same file as the input" stderr'
row "a hard link to the input" "cp $ring in.tex; ln in.tex other.png" "in.tex other.png" 1 "cmp -s other.png $ring" \
  'grep -q "other.png: is the same file as the input" stderr'
row "an existing texture, no format" "cp $samples/ring-bgr.tex other.tex" other.tex 2 "cmp -s other.tex $samples/ring-bgr.tex"
row "an existing texture" "cp $samples/ring-bgr.tex other.tex" "--format png $ring other.tex" 1 \
  "cmp -s other.tex $samples/ring-bgr.tex" 'grep -q "other.tex: is a texture; refusing to overwrite it (--force replaces it)" stderr'
row "an existing texture with --force" "cp $samples/ring-bgr.tex other.tex" "--format png --force $ring other.tex" 0 "cmp -s other.tex $ref"
row "a non-empty directory" "mkdir -p out.png/inside; echo keep > out.png/inside/file" out.png 1 \
  '[ "$(cat out.png/inside/file)" = keep ]' 'grep -qx "dhtex: out.png: is a directory" stderr' \
  '[ "$(ls -A)" = "$(printf "out.png\nstderr\nstdout")" ]'
long=$(printf 'n%.0s' $(seq 246)).png  # 250 bytes
row "a 250-byte name" "" "$long" 0 "cmp -s $long $ref"
row "a 250-byte name replacing a file" "echo old > $long" "$long" 0 "cmp -s $long $ref"

# ---- standard output: -o - and the two-argument form's -
"$dhtex" convert "$ring" -o - > stdout.png; check "-o - exits 0" [ $? -eq 0 ]
check "-o - writes the PNG to standard output" cmp -s stdout.png reference.png
"$dhtex" convert "$ring" - > stdout2.png; check "two-argument - writes the PNG" cmp -s stdout2.png reference.png
"$dhtex" convert --format BMP "$ring" -o - | cmp -s - reference.bmp; check "--format BMP -o - writes the BMP" [ $? -eq 0 ]
"$dhtex" convert "$ring" - | cat > piped.png; check "- into a pipe" cmp -s piped.png reference.png

# ---- a FIFO read by the test: written through, still a FIFO
mkfifo pipe.png
# The reader gives up after a while, so a replaced FIFO cannot hang the test.
timeout 60 cat pipe.png > from-fifo.png & reader=$!
timeout 60 "$dhtex" convert "$ring" pipe.png; status=$?
wait $reader
check "FIFO output exits 0" [ $status -eq 0 ]
check "FIFO output: the reader got the PNG" cmp -s from-fifo.png reference.png
check "FIFO output: still a FIFO" [ -p pipe.png ]

# ---- device nodes of our own (mknod needs root)
# A container may deny mknod even to root: then the cases are skipped.
if is_root && mknod null-node c 1 3 && mknod full-node c 1 7; then
  "$dhtex" convert --format png "$ring" null-node; check "null device output exits 0" [ $? -eq 0 ]
  check "null device node is still a character device" [ -c null-node ]
  "$dhtex" convert --format png "$ring" -o full-node 2>full.err; status=$?
  check "full device output exits 1" [ $status -eq 1 ]
  check "full device output says why" grep -q "cannot write full-node: No space left on device" full.err
  check "full device node is still a character device" [ -c full-node ]
  "$dhtex" convert "$ring" -o - > full-node 2>full.err; status=$?
  check "-o - on a full device exits 1 and says why" bash -c '[ $1 -eq 1 ] && grep -q "No space left on device" full.err' _ $status
  check "no file replaced a node" bash -c '[ -c null-node ] && [ -c full-node ]'
else
  skip "device nodes: mknod needs root (and a container that allows it)"
fi

# ---- a write that fails part-way (file size limit) keeps the old output
if posix_only "a file size limit (ulimit -f): Windows has none"; then
echo "old contents" > limited.png
(ulimit -f 1 && exec "$dhtex" convert "$samples/ring-bgra.tex" limited.png) 2>limited.err; status=$?
check "write over the file size limit exits 1 (got $status)" [ $status -eq 1 ]
check "and says why" grep -q "cannot write limited.png: File too large" limited.err
check "the old output is kept whole" [ "$(cat limited.png)" = "old contents" ]
check "no temporary file after the failed write" no_temporaries .
fi

# ---- a read-only directory with a writable file: the file is written in place
# As root, permissions would not apply: the case runs as nobody.
mkdir rodir && echo old > rodir/out.png
as_user=()
if is_root; then
  if command -v setpriv >/dev/null; then
    cp "$dhtex" "$work/dhtex-copy" && chmod 755 "$work" "$work/dhtex-copy"
    cp "$ring" "$work/ring.tex" && chmod 644 "$work/ring.tex"
    chown -R nobody rodir
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
fi
if ! posix_only "a folder closed to another user (Unix permissions, setpriv)"; then
  :
elif ! is_root || [ ${#as_user[@]} -gt 0 ]; then
  program=$dhtex input=$ring big_input=$samples/ring-bgra.tex
  if is_root; then
    program=$work/dhtex-copy input=$work/ring.tex big_input=$work/ring-bgra.tex
    cp "$samples/ring-bgra.tex" "$big_input" && chmod 644 "$big_input"
  fi
  chmod 555 rodir
  inode=$(stat -c %i rodir/out.png)
  "${as_user[@]}" "$program" convert "$input" rodir/out.png 2>rodir.err; status=$?
  check "read-only directory, writable file: exit 0 ($(cat rodir.err))" [ $status -eq 0 ]
  check "read-only directory: written in place" bash -c '[ "$(stat -c %i rodir/out.png)" = "$1" ] && cmp -s rodir/out.png reference.png' _ "$inode"
  "${as_user[@]}" "$program" convert "$input" rodir/new.png 2>rodir.err; status=$?
  check "read-only directory, new file: exit 1 with the reason" bash -c '[ $1 -eq 1 ] && grep -q "Permission denied" rodir.err' _ $status
  # Written in place, a write that fails part-way cannot keep the old bytes:
  # the file is left empty, never holding the start of a picture.
  (ulimit -f 1 && exec "${as_user[@]}" "$program" convert "$big_input" rodir/out.png) 2>rodir.err; status=$?
  check "read-only directory, write fails part-way: exit 1 with the reason ($(cat rodir.err))" \
    bash -c '[ $1 -eq 1 ] && grep -q "cannot write .*rodir/out.png: File too large" rodir.err' _ $status
  check "read-only directory, write fails part-way: the file is left empty, not half-written" \
    bash -c '[ -f rodir/out.png ] && [ ! -s rodir/out.png ]'
  chmod 755 rodir
else
  skip "read-only directory: setpriv is missing"
fi

# ---- an output in the root directory (its folder is "/", not "")
if is_root && [ -w / ]; then
  in_root=/dhtex-output-test-$$.png
  cleanups+=("rm -f '$in_root'")
  "$dhtex" convert "$ring" "$in_root" 2>root.err; status=$?
  check "an output in /: exit 0 ($(cat root.err))" [ $status -eq 0 ]
  check "an output in /: the PNG is there" cmp -s "$in_root" reference.png
  rm -f "$in_root"
else
  skip "an output in /: the root directory is not writable"
fi

if [ -n "$preload_log" ]; then
  check "the preloaded library refused O_TMPFILE, so the hidden names were used" [ -s "$preload_log" ]
fi

finish
