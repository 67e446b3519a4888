#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Hostile limits: little address space (prlimit --as), no threads to start
# (prlimit --nproc, as a user of its own, since root is not held to it) and
# few open files (ulimit -n). A job that cannot get memory is one failure,
# named with its file ("dhtex: FILE: out of memory"); a batch goes on with
# the workers it could start, or on its main thread; nothing aborts.
#   limit_test.sh DHTEX MAKE_TEXTURE SAMPLES
# DHTEX_SANITIZED=1: a sanitizer's runtime maps far more than any address
# space limit here allows, so those cases are skipped.
source "$(dirname "$0")/lib.sh"
if ! posix_only "every case: resource limits (prlimit, ulimit, setpriv) have no Windows counterpart"; then
  finish
  exit
fi

no_abort() { ! grep -q "terminate called" "$1"; }
count_pngs() { local n=0 f; for f in "$1"/*.png; do is_whole_png "$f" && n=$((n + 1)); done; echo $n; }

# ---- the pictures: big ones of the largest size, and small ones
"$make_texture" raw4 2000 2000 all big.tex || exit 1
"$dhtex" convert -q --alpha big.tex -o big8.png || exit 1
convert big8.png PNG64:big16.png
check "big16.png: 16 bits a channel" [ "$(od -An -tu1 -j24 -N1 big16.png | tr -d ' ')" = 16 ]
mkdir eight eight-pictures
for i in $(seq 8); do "$make_texture" block-alpha 2000 2000 all eight/$i.tex || exit 1; done
for i in 1 2 3 4; do cp big.tex eight-pictures/o$i.tex && cp big16.png eight-pictures/o$i.png; done
mkdir mixed
for i in 1 2 3; do cp "$samples/ring-dxt1.tex" mixed/a$i.tex && cp "$samples/ring-bgra.tex" mixed/c$i.tex; done
cp big.tex mixed/b.tex
# What each makes with no limit, to compare with.
"$dhtex" convert -q -j 1 -d free-eight eight && "$dhtex" convert -q -j 1 -d free-mixed mixed || exit 1
"$dhtex" encode -q -j 1 -d free-encoded --like-dir eight-pictures eight-pictures || exit 1
"$dhtex" thumbnail -s 256 big.tex free-thumbnail.png || exit 1
mkdir free-mixed-but-b && cp free-mixed/[ac]* free-mixed-but-b/
as_without_limit() {  # as_without_limit DIR FREE_DIR: the same files, each as the run without limits made it
  local f
  [ "$(ls "$1")" = "$(ls "$2")" ] || return 1
  for f in "$1"/*; do cmp -s "$f" "$2/${f##*/}" || return 1; done
}

# ---- address space
if [ -n "${DHTEX_SANITIZED:-}" ]; then
  skip "address space limits: a sanitizer's runtime maps more than they allow"
else
  as() { local bytes=$1; shift; prlimit --as=$((bytes)) "$@"; }
  # The file alone is 16 MB and its picture 16 MB more: cannot fit in 30 MB.
  as 30000000 "$dhtex" thumbnail -s 256 big.tex small.png 2>err
  status=$?
  check "thumbnail in 30 MB: exit 1 (got $status)" [ $status -eq 1 ]
  check "thumbnail in 30 MB: names the file (got $(cat err))" [ "$(cat err)" = "dhtex: big.tex: out of memory" ]
  check "thumbnail in 30 MB: writes nothing" [ ! -e small.png ]

  as 20000000 "$dhtex" info big.tex >out.txt 2>err
  status=$?
  check "info in 20 MB: exit 1 (got $status)" [ $status -eq 1 ]
  check "info in 20 MB: names the file (got $(cat err))" [ "$(cat err)" = "dhtex: big.tex: out of memory" ]

  as 60000000 "$dhtex" encode big16.png --like big.tex -o new.tex 2>err
  status=$?
  check "encode of a 16-bit picture in 60 MB: exit 1 (got $status)" [ $status -eq 1 ]
  check "encode of a 16-bit picture in 60 MB: names the file (got $(cat err))" \
    [ "$(cat err)" = "dhtex: big16.png: out of memory" ]
  check "encode of a 16-bit picture in 60 MB: writes nothing" [ ! -e new.tex ]
  as 150000000 "$dhtex" encode big16.png --like big.tex -o new.tex 2>err
  check "encode of a 16-bit picture in 150 MB: done, byte for byte" cmp -s big.tex new.tex

  # One file too large for the limit among small ones: it fails alone.
  for jobs in 1 4; do
    rm -rf out
    as 30000000 "$dhtex" convert -j $jobs -d out mixed 2>err
    status=$?
    name="convert -j $jobs -d of a folder with one file too large for 30 MB"
    check "$name: exit 1 (got $status)" [ $status -eq 1 ]
    check "$name: that file is the failure" grep -qx "dhtex: mixed/b.tex: out of memory" err
    check "$name: the summary (got $(tail -1 err))" [ "$(tail -1 err)" = "converted 6 of 7 files into out, 1 failed" ]
    check "$name: the others written as without a limit" as_without_limit out free-mixed-but-b
    check "$name: no abort" no_abort err
  done

  # Memory running out while a file is open closes it too: 50 textures (their
  # headers, the rest holes) each too large for 20 MB, under ulimit -n 40.
  mkdir sparse
  for i in $(seq 50); do head -c 4096 big.tex > sparse/$i.tex && truncate -s "$(stat -c %s big.tex)" sparse/$i.tex; done
  rm -rf out
  (ulimit -n 40 && exec prlimit --as=20000000 "$dhtex" convert -j 1 -d out sparse) 2>err
  status=$?
  name="convert -d of 50 textures too large for 20 MB under ulimit -n 40"
  check "$name: exit 1 (got $status)" [ $status -eq 1 ]
  check "$name: each one out of memory, none out of descriptors ($(grep -vc 'out of memory' err) other lines)" \
    [ "$(grep -c '^dhtex: sparse/[0-9]*.tex: out of memory$' err)" -eq 50 ]
  check "$name: the summary (got $(tail -1 err))" [ "$(tail -1 err)" = "converted 0 of 50 files into out, 50 failed" ]

  # Asked for more workers than the limit holds: the batch takes fewer.
  rm -rf out
  as 200000000 "$dhtex" convert -j 8 -d out eight 2>err
  status=$?
  check "convert -j 8 -d of 8 large textures in 200 MB: exit 0 (got $status: $(head -3 err))" [ $status -eq 0 ]
  check "convert -j 8 -d of 8 large textures in 200 MB: all 8 written as without a limit" \
    as_without_limit out free-eight
  rm -rf out
  as 300000000 "$dhtex" encode -j 4 -d out --like-dir eight-pictures eight-pictures 2>err
  status=$?
  check "encode -j 4 -d of 4 large pictures in 300 MB: exit 0 (got $status: $(head -3 err))" [ $status -eq 0 ]
  check "encode -j 4 -d of 4 large pictures in 300 MB: all 4 written as without a limit" \
    as_without_limit out free-encoded
fi

# ---- no threads: a user of its own whose process limit allows this process
# alone (1) or two threads more (3). LeakSanitizer's exit check needs a
# thread of its own, so it is off here.
if ! is_root || ! command -v setpriv >/dev/null; then
  skip "process limits: root is not held to them, and only root can become a user of its own"
else
  # A user nobody else runs as, so that no other process counts against it.
  user=$((61000 + $$ % 4000))
  mkdir bin && cp "$dhtex" bin/ && chmod 755 "$work" bin bin/dhtex
  as_user() {  # as_user PROCESSES COMMAND...
    local processes=$1
    shift
    ASAN_OPTIONS=detect_leaks=0 prlimit --nproc=$processes \
      setpriv --reuid=$user --regid=$user --clear-groups "$work/bin/dhtex" "$@"
  }
  for processes in 1 3; do
    name="--nproc=$processes"
    rm -rf out && mkdir out && chmod 777 out
    as_user $processes convert -j 8 -d out eight 2>err
    status=$?
    check "$name: convert -j 8 -d: exit 0 (got $status: $(head -3 err))" [ $status -eq 0 ]
    check "$name: convert -j 8 -d: all 8 written as without a limit" as_without_limit out free-eight
    check "$name: convert -j 8 -d: no abort" no_abort err
    rm -rf out && mkdir out && chmod 777 out
    as_user $processes encode -j 4 -d out --like-dir eight-pictures eight-pictures 2>err
    status=$?
    check "$name: encode -j 4 -d: exit 0 (got $status: $(head -3 err))" [ $status -eq 0 ]
    check "$name: encode -j 4 -d: all 4 written as without a limit" as_without_limit out free-encoded
    rm -rf out && mkdir out && chmod 777 out
    as_user $processes encode big16.png --like big.tex -o out/one.tex 2>err
    check "$name: encode of one picture, its block encoder without helpers: byte for byte" cmp -s big.tex out/one.tex
    as_user $processes thumbnail -s 256 big.tex out/thumbnail.png 2>err
    check "$name: thumbnail: as without a limit" cmp -s free-thumbnail.png out/thumbnail.png
  done
fi

# ---- open files: each input's descriptors are closed, on every way out
# (written, not a texture, cut short, an original missing)
mkdir many many-originals
for i in $(seq 50); do
  cp "$samples/ring-dxt1.tex" many/good$i.tex
  printf 'Talvor Texture file' > many/short$i.tex
done
"$dhtex" convert -q --alpha "$samples/ring-dxt1.tex" -o ring.png
for i in $(seq 50); do
  cp ring.png many/good$i.png && cp "$samples/ring-dxt1.tex" many-originals/good$i.tex
  cp ring.png many/orphan$i.png
done
for jobs in 1 4; do
  rm -rf out
  (ulimit -n 40 && exec "$dhtex" convert -j $jobs -d out many) 2>err
  status=$?
  name="convert -j $jobs -d of 100 textures under ulimit -n 40"
  check "$name: exit 1 (got $status)" [ $status -eq 1 ]
  check "$name: the good ones written ($(count_pngs out))" [ "$(count_pngs out)" -eq 50 ]
  check "$name: only the short ones failed, for being short" \
    [ "$(grep -c '^dhtex: many/short[0-9]*.tex: too short' err)" -eq 50 ]
  check "$name: the summary (got $(tail -1 err))" \
    [ "$(tail -1 err)" = "converted 50 of 100 files into out, 50 failed" ]
  rm -rf out
  (ulimit -n 40 && exec "$dhtex" encode -j $jobs -d out --like-dir many-originals many) 2>err
  status=$?
  name="encode -j $jobs -d of 100 pictures under ulimit -n 40"
  check "$name: exit 1 (got $status)" [ $status -eq 1 ]
  check "$name: the good ones written" [ "$(ls out | wc -l)" -eq 50 ]
  check "$name: only the orphans failed, for having no original" \
    [ "$(grep -c '^dhtex: many/orphan[0-9]*.png: no original' err)" -eq 50 ]
done

finish
