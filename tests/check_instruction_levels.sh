#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_instruction_levels.sh OBJDUMP LIBRARY...: in the static libraries of
# the decoder, the encoder, the PNG writer and the level chooser, only the
# level files use instructions above the build's own: an SSSE3 file
# (*_ssse3.*) none of SSE4 or AVX, an AVX or AVX2 file (*_avx.*, *_avx2.*)
# anything, every other file (the plain paths, the dispatch, the chooser) none
# of SSSE3, SSE4 or AVX. So no function that a processor without a level could
# reach is compiled for it. Each library's own level files must be there.
set -uo pipefail
objdump=$1
shift
ssse3='pshufb|phaddw|phaddd|phaddsw|phsubw|phsubd|phsubsw|pmaddubsw|pmulhrsw|psign[bwd]|pabs[bwd]|palignr'
sse4='pblendw|pblendvb|blendv?p[sd]|pmov[sz]x|ptest|pextr[bdq]|pinsr[bdq]|pmaxu[wd]|pminu[wd]|pmaxs[bd]|pmins[bd]|pmuldq|pmulld|packusdw|pcmpeqq|pcmpgtq|round[ps][sd]|dpp[sd]|insertps|extractps|popcnt|crc32'
avx='v[a-z0-9]+'

failed=0
for library in "$@"; do
  dump=$("$objdump" -d --no-show-raw-insn "$library") || { echo "cannot read $library"; failed=1; continue; }
  # One line per instruction: the member it is in, then its mnemonic.
  listing=$(awk '/^[^ ].*:[ \t]+file format/ { member = $1; sub(/:$/, "", member); next }
                 /^ +[0-9a-f]+:\t/ { split($0, parts, "\t"); split(parts[2], words, " "); print member, words[1] }' <<<"$dump")
  members=$(cut -d' ' -f1 <<<"$listing" | sort -u)
  [ -n "$members" ] || { echo "FAIL: no code found in $library"; failed=1; continue; }
  for member in $members; do
    case $member in
      *_avx.* | *_avx2.*) continue ;;
      *_ssse3.*) forbidden="$sse4|$avx" ;;
      *) forbidden="$ssse3|$sse4|$avx" ;;
    esac
    found=$(awk -v m="$member" '$1 == m { print $2 }' <<<"$listing" | grep -Ex "$forbidden" | sort -u | tr '\n' ' ')
    if [ -n "$found" ]; then
      echo "FAIL: $(basename "$library"): $member uses $found"
      failed=1
    fi
  done
  case $(basename "$library") in
    libdhtex_decode.a) levels="rows_ssse3 rows_avx2" ;;
    libdhtex_encode.a) levels="split_search_avx" ;;
    libdhtex_png.a) levels="channel_swap_ssse3" ;;
    *) levels="" ;;
  esac
  for level in $levels; do
    grep -q "^$level\." <<<"$members" || { echo "FAIL: the level file $level is missing from $library"; failed=1; }
  done
  echo "$(basename "$library"): instruction levels of $(wc -w <<<"$members") files checked"
done
exit $failed
