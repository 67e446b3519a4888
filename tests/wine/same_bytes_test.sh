#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# dhtex.exe (under Wine) and the Linux dhtex give the same bytes for the same
# inputs: every sample, the shared test files and random textures converted
# to PNG, BMP, --alpha and at every --png-level, and encoded back with encode
# --like (the pictures as taken out, and the checkerboard pictures, which
# differ from the textures' own pixels); the same messages and exit status
# for each run; and convert --alpha then encode --like gives back every
# texture whose file is complete.
#   same_bytes_test.sh DHTEX DHTEX_EXE_LAUNCHER MAKE_TEXTURE SAMPLES DATA
set -uo pipefail
export LC_ALL=C.UTF-8
linux=$(realpath "$1") windows=$(realpath "$2") make_texture=$(realpath "$3") samples=$(realpath "$4") data=$(realpath "$5")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
passed=0 failed=0
check() {
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what"; fi
}

mkdir textures
cp "$samples"/*.tex textures/
for f in "$data"/*.tex; do cp "$f" "textures/data-$(basename "$f")"; done
"$make_texture" random 2024 40 textures || exit 1

# both PROGRAM_ARGUMENTS...: runs the arguments with each program from the
# same folder, into the same names (so that the messages name the same
# files), keeping each one's outputs in linux/ and windows/.
both() {
  local program
  for program in linux windows; do
    rm -rf out && "${!program}" "$@" >stdout 2>stderr
    echo $? >status
    mkdir -p "$program" && rm -rf "$program/run" && mkdir "$program/run"
    mv stdout stderr status "$program/run/" && { [ ! -e out ] || mv out "$program/run/out"; }
  done
}
# same_run DESCRIPTION: both runs gave the same outputs, messages (in any
# order: a batch's workers report as they finish) and status
same_run() {
  check "$1: the same exit status ($(cat linux/run/status) and $(cat windows/run/status))" \
    cmp -s linux/run/status windows/run/status
  check "$1: the same messages" cmp -s <(sort linux/run/stderr) <(sort windows/run/stderr)
  cmp -s <(sort linux/run/stderr) <(sort windows/run/stderr) ||
    diff <(sort linux/run/stderr) <(sort windows/run/stderr) | head -5
  cmp -s linux/run/stdout windows/run/stdout || head -c 300 windows/run/stdout
  check "$1: the same standard output" cmp -s linux/run/stdout windows/run/stdout
  if [ -e linux/run/out ] || [ -e windows/run/out ]; then
    check "$1: the same files, byte for byte" diff -r linux/run/out windows/run/out
  fi
}

for options in "" "--format bmp" "--alpha" "--png-level 0" "--png-level 1" "--png-level 2" "--png-level 3" \
               "--png-level 4" "--png-level 5" "--png-level 6" "--png-level 7" "--png-level 8" "--png-level 9" \
               "--alpha --png-level 0" "--alpha --png-level 9"; do
  # shellcheck disable=SC2086
  both convert -q $options -d out textures
  same_run "convert -d ${options:-(PNG)}"
  [ -n "$(ls windows/run/out 2>/dev/null)" ] || check "convert -d ${options:-(PNG)}: wrote files" false
  case $options in
    --alpha) cp -r linux/run/out alpha ;;
    "") cp -r linux/run/out checkerboard ;;
  esac
done
both info --json textures/*.tex
same_run "info --json"

# The way back: the pictures as taken out, and the checkerboard ones.
for pictures in alpha checkerboard; do
  both encode -q -d out --like-dir textures "$pictures"
  same_run "encode -d of the $pictures pictures"
  [ $pictures = alpha ] && cp -r windows/run/out back
done
# One picture at a time too (the block encoder's helper threads in each).
for name in ring-dxt1 ring-dxt3 odd-37x23-dxt3 ring-555 ring-bgra; do
  both encode "checkerboard/$name.png" --like "textures/$name.tex" -o out
  same_run "encode --like of $name's checkerboard picture"
done

# The round trip on Windows: every texture with pixels whose file is
# complete (and no longer) comes back as it was.
round_trips=0
for texture in textures/*.tex; do
  name=$(basename "$texture")
  line=$("$linux" info --json "$texture" 2>/dev/null) || continue
  size=$(stat -c %s "$texture")
  if jq -e --argjson size "$size" '.complete and .encode_bytes == $size and .width > 0 and .height > 0' <<<"$line" \
    >/dev/null; then
    check "round trip of $name: convert --alpha then encode --like gives the original" \
      cmp -s "$texture" "back/$name"
    round_trips=$((round_trips + 1))
  fi
done
check "round trips were checked ($round_trips textures)" [ $round_trips -ge 10 ]

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
