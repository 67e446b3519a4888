#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# batch_exits_test.sh DHTEX_EXE MAKE_TEXTURE WORK [SECONDS]: dhtex.exe under
# Wine runs batches over and over, `convert -q -d` of sixteen 2000 x 2000
# textures on 16 workers and `encode -q -d --like-dir` of as many pictures,
# in four streams at once for SECONDS (default 40), and every run exits 0
# with every output in place.
# Each worker keeps its buffers from one job to the next and frees them as it
# ends, while the other workers still allocate; memory a worker freed twice,
# or freed after its thread gave it back, turns up here as a page fault in a
# run now and then (about one run in ten).
set -uo pipefail
dhtex=$1 make_texture=$2 work=$3 seconds=${4:-40}
rm -rf "$work"
mkdir -p "$work/textures" "$work/pictures" "$work/originals"
"$make_texture" block-colour 2000 2000 all "$work/textures/1.tex" || exit 1
for i in $(seq 2 16); do cp "$work/textures/1.tex" "$work/textures/$i.tex"; done
# The pictures: one texture taken out, and blank originals of its size, so
# that every block is encoded anew.
"$make_texture" block-alpha 512 512 all "$work/picture.tex" || exit 1
timeout 60 wine "$dhtex" convert --alpha "$work/picture.tex" "$work/pictures/1.png" </dev/null || exit 1
for i in $(seq 1 16); do
  [ "$i" -eq 1 ] || cp "$work/pictures/1.png" "$work/pictures/$i.png"
  "$make_texture" block-alpha 512 512 0 "$work/originals/$i.tex" || exit 1
done

# stream N: batch after batch into out-N, until the time is up (and at least
# 10 runs); each failure is printed with the first lines of what the program
# said, and counted in failed-N.
stream() {
  local n=$1 runs=0 failed=0 end=$((SECONDS + seconds))
  # run WHAT ARGS...
  run() {
    local what=$1
    shift
    rm -rf "$work/out-$n"
    timeout 120 wine "$dhtex" "$@" </dev/null >"$work/stdout-$n" 2>"$work/stderr-$n"
    local status=$?
    runs=$((runs + 1))
    local made
    made=$(find "$work/out-$n" -type f 2>/dev/null | wc -l)
    if [ "$status" -ne 0 ] || [ "$made" -ne 16 ]; then
      failed=$((failed + 1))
      # Wine's own refusals to start a program go to stdout.
      echo "FAIL: $what, stream $n run $runs, exited with $status, $made of 16 outputs: $(head -c 300 "$work/stderr-$n")" \
        "$(head -c 200 "$work/stdout-$n")"
    fi
  }
  while { [ $SECONDS -lt $end ] || [ $runs -lt 10 ]; } && [ $failed -lt 3 ]; do
    run convert convert -q -j 16 -d "$work/out-$n" "$work/textures"
    run encode encode -q -j 16 -d "$work/out-$n" --like-dir "$work/originals" "$work/pictures"
  done
  echo "$runs $failed" >"$work/count-$n"
}
# Four at once: the machine busy, as a batch meets it beside other work.
for n in 1 2 3 4; do stream "$n" & done
wait
read -r runs failed < <(cat "$work"/count-* | awk '{ r += $1; f += $2 } END { print r + 0, f + 0 }')
[ "$(ls "$work"/count-* | wc -l)" -eq 4 ] || { echo "FAIL: a stream did not finish"; failed=$((failed + 1)); }
echo "batches under Wine: $runs runs in 4 streams of $seconds s, $failed failed"
[ "$failed" -eq 0 ]
