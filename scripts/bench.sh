#!/usr/bin/env bash
# Builds the release tree and runs the decoding benchmark: Google Benchmark's
# table, then the ratios to memcpy and to libsquish measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target decode_bench >/dev/null
exec build/release/bench/decode_bench --benchmark_min_time=0.5 "$@"
