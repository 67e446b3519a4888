#!/usr/bin/env bash
# Builds the release tree and runs the benchmarks: the native decoding
# benchmark (Google Benchmark's table, then ratios to memcpy and libsquish
# measured in the same run), then the real dhtex.spi and dhtex.sph under Wine,
# GetPicture in memory mode against LocalAlloc + memcpy + LocalFree.
# `bash scripts/bench.sh encode` runs the encoding benchmark instead.
set -euo pipefail
# `bench.sh encode`: block encoding against ImageMagick instead.
if [ "${1:-}" = encode ]; then
  shift
  exec bash "$(dirname "$0")/encode_bench.sh" "$@"
fi
source "$(dirname "$0")/release_env.sh"
# Ten repetitions each, in random order across all benchmarks: the ratios
# compare medians, and a slow spell of a shared machine then falls on every
# benchmark alike instead of on whichever ran during it.
"$build/bench/decode_bench" --benchmark_min_time=0.1 --benchmark_repetitions=10 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true "$@"

textures=$build/bench-textures
mkdir -p "$textures"
"$build/bench/decode_bench" --write-textures "$textures"
tests/wine/wine_env.sh start "$WINEPREFIX" >/dev/null
for arch in i686 x86_64; do
  host=$(ls "$build/windows-$arch/tests/wine/"wine_host*.exe)
  plugin=$(ls "$build/windows-$arch/plugin/"dhtex.sp?)
  echo
  echo "$(basename "$plugin") under Wine (medians of 31 pairs timed in turns; targets 1.5x block/raw3/raw2, 2.0x block_alpha/raw4):"
  wine "$host" "$plugin" time "$textures" - </dev/null
done
tests/wine/wine_env.sh stop "$WINEPREFIX"
