#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The command at every instruction level (DHTEX_SIMD=plain, ssse3, avx2):
# --version names the level it runs at, never above the processor's; a value
# that names no level is said once and changes nothing; and every output
# (PNG, BMP, --alpha, thumbnails, batches, encode --like of new and of
# unchanged pixels) is the same bytes at every level as without the override,
# with convert --alpha and encode --like still giving back the original.
#   level_test.sh DHTEX MAKE_TEXTURE SAMPLES
source "$(dirname "$0")/lib.sh"
unset DHTEX_SIMD
levels="plain ssse3 avx2"
rank() { case $1 in plain) echo 0 ;; ssse3) echo 1 ;; avx2) echo 2 ;; esac; }

# ---- the level a run uses
processor=$("$dhtex" --version | sed -n 's/^instructions: .* (this processor has up to \([a-z0-9]*\))$/\1/p')
check "--version names the processor's widest level (got '$processor')" bash -c '[[ "$1" =~ ^(plain|ssse3|avx2)$ ]]' _ "$processor"
check "without DHTEX_SIMD the run uses it" bash -c '"$1" --version | grep -qx "instructions: $2 (this processor has up to $2)"' _ "$dhtex" "$processor"
if grep -qw avx2 /proc/cpuinfo 2>/dev/null; then
  check "this processor has AVX2, as its flags say" [ "$processor" = avx2 ]
fi
for level in $levels PLAIN; do
  expected=${level,,}
  [ "$(rank "$expected")" -le "$(rank "$processor")" ] || expected=$processor
  got=$(DHTEX_SIMD=$level "$dhtex" --version 2>&1 | sed -n 's/^instructions: \([a-z0-9]*\) .*/\1/p')
  check "DHTEX_SIMD=$level runs at $expected (got '$got')" [ "$got" = "$expected" ]
done

# ---- a value that names no level: said once, on stderr, and no override
ring=$samples/ring-dxt1.tex
"$dhtex" convert "$ring" plain.png
DHTEX_SIMD=sse9 "$dhtex" convert "$ring" unknown.png 2>unknown.err
check "DHTEX_SIMD=sse9: convert exits 0" [ $? -eq 0 ]
check "DHTEX_SIMD=sse9: one line says it is ignored (got: $(cat unknown.err))" \
  [ "$(cat unknown.err)" = "dhtex: DHTEX_SIMD=sse9 names no instruction level (plain, ssse3 or avx2); using $processor" ]
check "DHTEX_SIMD=sse9: the same picture" cmp -s plain.png unknown.png
DHTEX_SIMD= "$dhtex" convert "$ring" empty.png 2>empty.err
check "an empty DHTEX_SIMD is no override and says nothing" bash -c '[ ! -s empty.err ] && cmp -s plain.png empty.png'

# ---- every output at every level, against the run without the override
# Besides the samples, pictures with many colours in every block: new blocks
# go through the whole colour fit.
"$make_texture" raw4 256 192 all rich-bgra.tex && "$make_texture" block-alpha 256 192 all rich-dxt3.tex &&
  "$make_texture" block-colour 256 192 all rich-dxt1.tex || { echo "make_texture failed"; exit 1; }
textures=("$samples"/*.tex rich-bgra.tex rich-dxt3.tex rich-dxt1.tex)
outputs() {  # outputs DIR: every output of this run into DIR
  local dir=$1 texture name
  mkdir -p "$dir"
  for texture in "${textures[@]}"; do
    name=$(basename "$texture" .tex)
    "$dhtex" convert "$texture" "$dir/$name.png" &&
      "$dhtex" convert --png-level 9 "$texture" "$dir/$name-9.png" &&
      "$dhtex" convert "$texture" -o "$dir/$name.bmp" &&
      "$dhtex" convert --alpha "$texture" -o "$dir/$name-alpha.png" &&
      "$dhtex" thumbnail -s 50 "$texture" "$dir/$name-thumb.png" &&
      "$dhtex" encode "$dir/$name-alpha.png" --like "$texture" -o "$dir/$name-back.tex" 2>/dev/null ||
      echo "FAIL: $dir: $name did not convert"
  done
  # New pixels in every block: the many-coloured picture as block textures.
  "$dhtex" encode "$dir/rich-bgra-alpha.png" --like rich-dxt3.tex -o "$dir/rich-new-dxt3.tex" &&
    "$dhtex" encode "$dir/rich-bgra-alpha.png" --like rich-dxt1.tex -o "$dir/rich-new-dxt1.tex" 2>/dev/null &&
    "$dhtex" encode "$dir/ring-bgra-alpha.png" --like "$samples/ring-555.tex" -o "$dir/ring-new-555.tex" 2>/dev/null ||
    echo "FAIL: $dir: a new texture was not encoded"
  "$dhtex" convert -q -d "$dir/batch" "${textures[@]}" || echo "FAIL: $dir: the batch failed"
}
outputs default
check "the new block textures differ from the originals (so the fit ran)" \
  bash -c '! cmp -s default/rich-new-dxt3.tex rich-dxt3.tex && ! cmp -s default/rich-new-dxt1.tex rich-dxt1.tex'
for texture in "${textures[@]}"; do
  name=$(basename "$texture" .tex)
  case $name in cut-short-*) continue ;; esac  # encode completes their data
  check "$name: convert --alpha and encode --like give back the original" cmp -s default/$name-back.tex "$texture"
done
for level in $levels; do
  DHTEX_SIMD=$level outputs "$level"
  check "$level: the same files as without DHTEX_SIMD" diff -r default "$level"
  check "$level: as many files" [ "$(find "$level" -type f | wc -l)" -eq "$(find default -type f | wc -l)" ]
done
finish
