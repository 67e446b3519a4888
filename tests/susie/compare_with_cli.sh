#!/usr/bin/env bash
# compare_with_cli.sh WINE HOST PLUGIN DHTEX SAMPLES OUT: every sample decoded
# through the plug-in in the Wine host gives the same BMP file, byte for byte,
# as `dhtex convert`.
set -uo pipefail
wine=$1 host=$2 plugin=$3 dhtex=$4 samples=$5 out=$6
mkdir -p "$out"
passed=0 failed=0
for sample in "$samples"/*.tex; do
  name=$(basename "$sample" .tex)
  "$wine" "$host" "$plugin" convert "$sample" "$out/$name.plugin.bmp" </dev/null &&
    "$dhtex" convert "$sample" "$out/$name.cli.bmp" &&
    cmp "$out/$name.plugin.bmp" "$out/$name.cli.bmp"
  if [ $? -eq 0 ]; then
    passed=$((passed + 1))
  else
    echo "FAIL: $sample"
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ $failed -eq 0 ] && [ $passed -gt 0 ]
