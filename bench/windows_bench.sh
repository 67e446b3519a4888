#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# dhtex.exe under Wine against the Linux dhtex of the same build, on all
# cores, run in turns (the order swapped every round, so that a shared
# machine's slow spells meet both alike), each with the load average:
#
#   convert:    `convert -q -d` of the benchmark batch, the 16 copies of the
#               2000 x 2000 DXT1 texture that decode_bench's batch table
#               converts, on all cores; convert-j1 the same on one
#   encode:     `encode -q -d --like-dir` of encode_bench.sh's eight pictures,
#               each from a texture of its size that holds no pixels (block
#               kind: colour only for the opaque ones, explicit alpha for
#               the others), so that every block is compressed anew, on all
#               cores; encode-j1 the same on one
#   start:      `--version`, the cost of starting a process alone
#
# Each time is a whole process as a user meets it (Wine's start included);
# the ratio of a round is Windows / Linux. The summary prints the medians of
# the ratios, and of the ratios of the times less each program's start in
# the same round (the work alone). COPIES > 1 puts that many copies of the
# batch and of the pictures into one run, so that the work outweighs Wine's
# start of a process. A run that fails is printed and left out of the
# medians.
#   bash bench/windows_bench.sh [ROUNDS [COPIES]]   (default 7 1)
set -euo pipefail
rounds=${1:-7} copies=${2:-1}
source "$(dirname "$0")/../scripts/release_env.sh"
linux=$PWD/$build/cli/dhtex
windows=$PWD/$build/windows-x86_64/cli/dhtex.exe
make_texture=$PWD/$build/tests/make_texture
work=$PWD/$build/windows-bench
rm -rf "$work"
mkdir -p "$work/batch" "$work/originals" "$work/pictures"

"$make_texture" block-colour 2000 2000 all "$work/batch/1.tex"
for i in $(seq 2 $((16 * copies))); do cp "$work/batch/1.tex" "$work/batch/$i.tex"; done
bash scripts/encode_bench.sh --pictures >/dev/null
for png in "$build"/encode-bench-pictures/*.png; do
  name=$(basename "$png" .png)
  read -r width height < <(file -b "$png" | sed -n 's/^PNG image data, \([0-9]*\) x \([0-9]*\),.*/\1 \2/p')
  case $name in *-alpha) layout=block-alpha ;; *) layout=block-colour ;; esac
  for copy in $(seq 1 "$copies"); do
    cp "$png" "$work/pictures/$name-$copy.png"
    "$make_texture" "$layout" "$width" "$height" 0 "$work/originals/$name-$copy.tex"
  done
done

tests/wine/wine_env.sh start "$WINEPREFIX" >/dev/null
trap 'tests/wine/wine_env.sh stop "$WINEPREFIX" >/dev/null' EXIT

# run_timed PROGRAM ARGS...: seconds of wall time, after clearing the
# outputs; "failed" for a run that fails or takes more than five minutes.
run_timed() {
  rm -rf "$work/out"
  local start end
  start=$(date +%s.%N)
  timeout 300 "$@" </dev/null >/dev/null 2>"$work/stderr" || {
    echo "failed: $* ($(head -c 200 "$work/stderr"))" >&2
    echo failed
    return
  }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
job_args() {
  case $1 in
    convert) echo "convert -q -d $work/out $work/batch" ;;
    convert-j1) echo "convert -q -j 1 -d $work/out $work/batch" ;;
    encode) echo "encode -q -d $work/out --like-dir $work/originals $work/pictures" ;;
    encode-j1) echo "encode -q -j 1 -d $work/out --like-dir $work/originals $work/pictures" ;;
    start) echo "--version" ;;
  esac
}

nproc_now=$(nproc)
echo "dhtex.exe under $(wine --version) against the Linux dhtex; $nproc_now cores; $rounds rounds; $copies copies"
echo "of the batch ($((16 * copies)) textures) and of the pictures ($(find "$work/pictures" -name '*.png' | wc -l) files)"
jobs=(start convert convert-j1 encode encode-j1)
printf '%-10s %5s %10s %10s %7s  %s\n' job round linux_s windows_s ratio "load (1, 5, 15 min)"
declare -A ratios net failures
for round in $(seq 1 "$rounds"); do
  for job in "${jobs[@]}"; do
    # shellcheck disable=SC2046
    if [ $((round % 2)) -eq 1 ]; then
      l=$(run_timed "$linux" $(job_args "$job"))
      w=$(run_timed wine "$windows" $(job_args "$job"))
    else
      w=$(run_timed wine "$windows" $(job_args "$job"))
      l=$(run_timed "$linux" $(job_args "$job"))
    fi
    if [ "$w" = failed ] || [ "$l" = failed ]; then
      printf '%-10s %5d %10s %10s\n' "$job" "$round" "$l" "$w"
      failures[$job]=$((${failures[$job]:-0} + 1))
      [ "$job" = start ] && start_l=$l start_w=$w
      continue
    fi
    ratio=$(awk -v w="$w" -v l="$l" 'BEGIN { print w / l }')
    ratios[$job]+="$ratio "
    if [ "$job" = start ]; then
      start_l=$l start_w=$w
    elif [ "$start_w" != failed ] && [ "$start_l" != failed ]; then
      net[$job]+="$(awk -v w="$w" -v l="$l" -v sw="$start_w" -v sl="$start_l" 'BEGIN { print (w - sw) / (l - sl) }') "
    fi
    printf '%-10s %5d %10.3f %10.3f %7.2f  %s\n' "$job" "$round" "$l" "$w" "$ratio" "$(cut -d' ' -f1-3 /proc/loadavg)"
  done
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
printf '%-10s %14s %14s %9s\n' job windows/linux "less start" failed
for job in "${jobs[@]}"; do
  # shellcheck disable=SC2086
  if [ "$job" = start ]; then
    printf '%-10s %14.2f %14s %9d\n' "$job" "$(median ${ratios[$job]})" "" "${failures[$job]:-0}"
  else
    printf '%-10s %14.2f %14.2f %9d\n' "$job" "$(median ${ratios[$job]})" "$(median ${net[$job]})" "${failures[$job]:-0}"
  fi
done
