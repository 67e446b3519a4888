#!/usr/bin/env bash
# check_instruction_levels.sh OBJDUMP LIBRARY: in the decoder's static
# library, only the level files use instructions above the build's own: the
# SSSE3 file none of SSE4 or AVX, every other file (the plain path, the
# dispatch) none of SSSE3, SSE4 or AVX. So no function that a processor
# without a level could reach is compiled for it.
set -uo pipefail
objdump=$1 library=$2
ssse3='pshufb|phaddw|phaddd|phaddsw|phsubw|phsubd|phsubsw|pmaddubsw|pmulhrsw|psign[bwd]|pabs[bwd]|palignr'
sse4='pblendw|pblendvb|blendv?p[sd]|pmov[sz]x|ptest|pextr[bdq]|pinsr[bdq]|pmaxu[wd]|pminu[wd]|pmaxs[bd]|pmins[bd]|pmuldq|pmulld|packusdw|pcmpeqq|pcmpgtq|round[ps][sd]|dpp[sd]|insertps|extractps|popcnt|crc32'
avx='v[a-z0-9]+'

dump=$("$objdump" -d --no-show-raw-insn "$library") || { echo "cannot read $library"; exit 1; }
# One line per instruction: the member it is in, then its mnemonic.
listing=$(awk '/^[^ ].*:[ \t]+file format/ { member = $1; sub(/:$/, "", member); next }
               /^ +[0-9a-f]+:\t/ { split($0, parts, "\t"); split(parts[2], words, " "); print member, words[1] }' <<<"$dump")
members=$(cut -d' ' -f1 <<<"$listing" | sort -u)
[ -n "$members" ] || { echo "no code found in $library"; exit 1; }

failed=0
for member in $members; do
  case $member in
    rows_avx2.*) continue ;;
    rows_ssse3.*) forbidden="$sse4|$avx" ;;
    *) forbidden="$ssse3|$sse4|$avx" ;;
  esac
  found=$(awk -v m="$member" '$1 == m { print $2 }' <<<"$listing" | grep -Ex "$forbidden" | sort -u | tr '\n' ' ')
  if [ -n "$found" ]; then
    echo "FAIL: $member uses $found"
    failed=1
  fi
done
grep -q '^rows_ssse3\.' <<<"$members" && grep -q '^rows_avx2\.' <<<"$members" ||
  { echo "FAIL: the level files are missing from $library"; failed=1; }
echo "$(basename "$library"): instruction levels of $(wc -w <<<"$members") files checked"
exit $failed
