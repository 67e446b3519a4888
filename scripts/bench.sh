#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release tree and runs the benchmarks: the native benchmark
# program (Google Benchmark's table of absolute figures, then the ratios: to
# a plain copy of the texture's pixel bytes into the output's bytes in three
# cache states and per instruction level, to libsquish on one thread, GetPicture and conversion to
# BMP against decoding, `dhtex convert` to PNG against ImageMagick when it
# is installed, and batches of `dhtex convert -d` against one file alone, with
# the machine's load), then the real dhtex.spi and
# dhtex.sph under Wine, GetPicture in memory mode against LocalAlloc + memcpy
# + LocalFree. Arguments go to the native program (e.g. --only=png,
# --repetitions=N, --baseline=OTHER_DHTEX, or Google Benchmark's own).
# `bash scripts/bench.sh encode` runs the encoding benchmark instead,
# `bash scripts/bench.sh windows` dhtex.exe under Wine against dhtex, and
# `bash scripts/bench.sh web` dhtex.mjs's decoding in Node.
set -euo pipefail
# `bench.sh encode`: block encoding against ImageMagick instead.
if [ "${1:-}" = encode ]; then
  shift
  exec bash "$(dirname "$0")/encode_bench.sh" "$@"
fi
if [ "${1:-}" = windows ]; then
  shift
  exec bash "$(dirname "$0")/../bench/windows_bench.sh" "$@"
fi
if [ "${1:-}" = web ]; then
  shift
  exec bash "$(dirname "$0")/web_bench.sh" "$@"
fi
source "$(dirname "$0")/release_env.sh"
# The absolute table: ten repetitions each, in random order across all
# benchmarks. Every ratio is measured apart from it, call against call in the
# same repetition.
"$build/bench/decode_bench" --benchmark_min_time=0.1 --benchmark_repetitions=10 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true "$@"

textures=$build/bench-textures
mkdir -p "$textures"
"$build/bench/decode_bench" --write-textures "$textures"
tests/wine/wine_env.sh start "$WINEPREFIX" >/dev/null
for arch in i686 x86_64; do
  host=$(ls "$build/windows-$arch/tests/susie/"wine_host*.exe)
  plugin=$(ls "$build/windows-$arch/susie/"dhtex.sp?)
  echo
  echo "$(basename "$plugin") under Wine (medians of 31 pairs timed in turns; targets 1.5x block/raw3/raw2, 2.0x block_alpha/raw4):"
  wine "$host" "$plugin" time "$textures" - </dev/null
done
tests/wine/wine_env.sh stop "$WINEPREFIX"
