#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# encode_exits_test.sh DHTEX_EXE SAMPLES WORK: dhtex.exe under Wine takes
# each sample out with its alpha and puts it back with encode --like, ten
# times over, and every encode exits (within a minute) with the original's
# bytes: the encoder's helper threads are woken for each picture and at the
# process's exit, and a wake-up lost leaves the process waiting for ever.
set -uo pipefail
dhtex=$1 samples=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
for round in $(seq 1 10); do
  for sample in "$samples"/ring-dxt3.tex "$samples"/ring-dxt1.tex "$samples"/odd-37x23-dxt3.tex; do
    name=$(basename "$sample" .tex)
    timeout 60 wine "$dhtex" convert --alpha "$sample" "$work/$name.png" </dev/null ||
      { fail "round $round: convert --alpha $name exited with $?"; continue; }
    rm -f "$work/$name.tex"
    timeout 60 wine "$dhtex" encode "$work/$name.png" --like "$sample" -o "$work/$name.tex" </dev/null
    status=$?
    if [ "$status" -eq 124 ]; then
      fail "round $round: encode --like $name still ran after a minute"
      break 2
    fi
    [ "$status" -eq 0 ] || { fail "round $round: encode --like $name exited with $status"; continue; }
    cmp -s "$work/$name.tex" "$sample" || fail "round $round: $name did not come back byte for byte"
  done
done
[ $failed -eq 0 ] && echo "encode under Wine: 30 round trips, every process exited" || echo "encode under Wine: $failed failed"
[ $failed -eq 0 ]
