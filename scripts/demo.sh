#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job on the shipped samples: builds dhtex and the plug-ins, converts
# every sample with `dhtex convert` into out/png and out/bmp, and decodes every
# sample through the real dhtex.spi in a Windows host under Wine into out/spi.
set -euo pipefail
source "$(dirname "$0")/release_env.sh"
dhtex=$build/cli/dhtex

mkdir -p out
"$dhtex" info samples/*.tex
"$dhtex" convert -q -d out/png samples
"$dhtex" convert -q --alpha -d out/png-alpha samples
"$dhtex" convert -q --format bmp -d out/bmp samples

tests/wine/wine_env.sh start "$WINEPREFIX" >/dev/null
mkdir -p out/spi
for sample in samples/*.tex; do
  wine "$build/windows-i686/tests/susie/wine_host32.exe" "$build/windows-i686/susie/dhtex.spi" \
    convert "$sample" "out/spi/$(basename "$sample" .tex).bmp" </dev/null
done
tests/wine/wine_env.sh stop "$WINEPREFIX"

echo
echo "dhtex convert:           out/png (over the checkerboard), out/png-alpha (--alpha), out/bmp"
echo "dhtex.spi in Wine host:  out/spi"
for sample in samples/*.tex; do
  name=$(basename "$sample" .tex)
  if cmp -s "out/spi/$name.bmp" "out/bmp/$name.bmp"; then same="identical"; else same="DIFFERENT"; fi
  echo "  $name: plug-in and dhtex convert BMPs $same"
done
