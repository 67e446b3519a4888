#!/usr/bin/env bash
# Builds the release tree and runs the benchmarks: the native decoding
# benchmark (Google Benchmark's table, then ratios to memcpy and libsquish
# measured in the same run), then the real dhtex.spi and dhtex.sph under Wine,
# GetPicture in memory mode against LocalAlloc + memcpy + LocalFree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
build=build/release
# Five repetitions each: the ratios compare medians, which a shared machine's
# noise moves less than single runs.
"$build/bench/decode_bench" --benchmark_min_time=0.2 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true "$@"

textures=$build/bench-textures
mkdir -p "$textures"
"$build/bench/decode_bench" --write-textures "$textures"
export WINEPREFIX=$PWD/$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
tests/wine/wine_env.sh start "$WINEPREFIX" >/dev/null
for arch in i686 x86_64; do
  host=$(ls "$build/windows-$arch/tests/wine/"wine_host*.exe)
  plugin=$(ls "$build/windows-$arch/plugin/"dhtex.sp?)
  echo
  echo "$(basename "$plugin") under Wine (best of 15; targets 1.5x block/raw3/raw2, 2.0x block_alpha/raw4):"
  wine "$host" "$plugin" time "$textures" - </dev/null
done
tests/wine/wine_env.sh stop "$WINEPREFIX"
