#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# dhtex.mjs's decoding in Node, with WebAssembly SIMD and without, against
# the native decoder in the same run (at the level the processor gives, at
# ssse3, the SIMD build's level, and plain): the 2000 x 2000 texture of each
# layout, over the checkerboard and with alpha (bench/web_bench.mjs); then
# the same in headless Chromium, with the page's grid
# (bench/web_page_bench.py). Run by `bash scripts/bench.sh web`; arguments go
# to web_bench.mjs (runs).
set -euo pipefail
source "$(dirname "$0")/release_env.sh"
if [ ! -e "$build/web/dhtex.mjs" ]; then
  echo "web_bench: $build/web/dhtex.mjs is not built (DHTEX_WEB needs emscripten and nodejs)" >&2
  exit 1
fi
textures=$build/bench-textures
mkdir -p "$textures"
"$build/bench/decode_bench" --write-textures "$textures"
filter='^DecodePicture(Rgba)?/[a-z0-9_]+/2000$'
for level in chosen ssse3 plain; do
  env_level=()
  [ "$level" != chosen ] && env_level=(DHTEX_SIMD=$level)
  env "${env_level[@]}" "$build/bench/decode_bench" --only=table --benchmark_filter="$filter" \
    --benchmark_min_time=0.1 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out_format=json --benchmark_out="$build/web-bench-native-$level.json" >/dev/null
done
echo "native: $("$build/cli/dhtex" --version | tail -n 1)"
uptime
node bench/web_bench.mjs "$build/web/dhtex.mjs" "$textures" "$build/web-bench-native-chosen.json" \
  "$build/web-bench-native-ssse3.json" "$build/web-bench-native-plain.json" "$@"
# The same decoding in a Chromium page, and the page's grid of thumbnails of
# the benchmark batch against `dhtex convert -d` (bench/web_page_bench.py).
/usr/bin/python3 bench/web_page_bench.py --module "$build/web/dhtex.mjs" --page "$build/web/dhtex.html" \
  --dhtex "$build/cli/dhtex" --textures "$textures" --native "$build/web-bench-native-chosen.json"
