#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs every test: the release build (with dhtex.spi and
# dhtex.sph under Wine), the AddressSanitizer + UndefinedBehaviorSanitizer
# build, the batch tests under ThreadSanitizer, and the fuzz targets (seed
# corpus, then a bounded run each).
# Installs what the machine lacks first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

status=0
for preset in release asan tsan; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "=== $preset: test"
  ctest --preset "$preset" </dev/null || status=1
done
echo "=== fuzz: configure, build, seed corpus and bounded runs"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz -L fuzz </dev/null || status=1
exit $status
