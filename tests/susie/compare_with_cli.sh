#!/usr/bin/env bash
# compare_with_cli.sh WINE HOST PLUGIN DHTEX DATA OUT: every shown texture of
# the shared test files (DATA/manifest.tsv) decoded through the plug-in in the
# Wine host gives the same BMP file, byte for byte, as `dhtex convert`.
set -uo pipefail
wine=$1 host=$2 plugin=$3 dhtex=$4 data=$5 out=$6
mkdir -p "$out"
passed=0 failed=0
while IFS=$'\t' read -r file expectation _; do
  case $file in '#'* | '') continue ;; esac
  [ "$expectation" = refused ] && continue
  sample=$data/$file name=$(basename "$file" .tex)
  "$wine" "$host" "$plugin" convert "$sample" "$out/$name.plugin.bmp" </dev/null &&
    "$dhtex" convert "$sample" "$out/$name.cli.bmp" &&
    cmp "$out/$name.plugin.bmp" "$out/$name.cli.bmp"
  if [ $? -eq 0 ]; then
    passed=$((passed + 1))
  else
    echo "FAIL: $sample"
    failed=$((failed + 1))
  fi
done < "$data/manifest.tsv"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ] && [ $passed -gt 0 ]
