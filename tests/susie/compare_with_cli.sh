#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# compare_with_cli.sh WINE HOST PLUGIN DHTEX DATA OUT: every shown texture of
# the shared test files (DATA/manifest.tsv) decoded through the plug-in in the
# Wine host gives the same BMP file, byte for byte, as `dhtex convert` (run
# without DHTEX_SIMD), with the plug-in at the processor's own instruction
# level and at each level DHTEX_SIMD names; and under Wine, DHTEX_SIMD gives
# the plug-in's chooser the level it gives the command line.
set -uo pipefail
wine=$1 host=$2 plugin=$3 dhtex=$4 data=$5 out=$6
mkdir -p "$out"
unset DHTEX_SIMD
passed=0 failed=0
result() {  # result STATUS WHAT
  if [ "$1" -eq 0 ]; then
    passed=$((passed + 1))
  else
    echo "FAIL: $2"
    failed=$((failed + 1))
  fi
}
shown=()
while IFS=$'\t' read -r file expectation _; do
  case $file in '#'* | '') continue ;; esac
  [ "$expectation" = refused ] && continue
  shown+=("$data/$file")
done < "$data/manifest.tsv"
for sample in "${shown[@]}"; do
  "$dhtex" convert "$sample" "$out/$(basename "$sample" .tex).cli.bmp" || echo "FAIL: dhtex convert $sample"
done
for level in "" plain ssse3 avx2; do
  named=${level:-unset}
  # The level as the command line says it would run, and as the host's
  # chooser (the plug-in's own code) says under Wine.
  expected=$(DHTEX_SIMD=$level "$dhtex" --version | sed -n 's/^instructions: //p')
  got=$(DHTEX_SIMD=$level "$wine" "$host" "$plugin" level </dev/null | tr -d '\r')
  [ -n "$expected" ] && [ "$got" = "$expected" ]
  result $? "DHTEX_SIMD=$named: the plug-in's chooser says '$got', the command line '$expected'"
  for sample in "${shown[@]}"; do
    name=$(basename "$sample" .tex)
    DHTEX_SIMD=$level "$wine" "$host" "$plugin" convert "$sample" "$out/$name.$named.bmp" </dev/null &&
      cmp "$out/$name.$named.bmp" "$out/$name.cli.bmp"
    result $? "DHTEX_SIMD=$named: $sample"
  done
done
echo "$passed passed, $failed failed"
[ $failed -eq 0 ] && [ $passed -gt 0 ]
