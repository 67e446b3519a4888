#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# sharing_violation_test.sh DHTEX_EXE HOLD_FILE SAMPLES WORK: files that
# another program holds open sharing nothing (hold_file.exe, as a viewer
# may), under Wine. An input held: `convert` fails with one line naming it
# and writes nothing; in a batch that file is one failure and the others are
# converted. An output held: `convert` fails with one line, the old output
# stays byte for byte, and no temporary file of dhtex's is left. Once the
# holder lets go, the same command succeeds.
set -uo pipefail
dhtex=$1 hold=$2 samples=$3 work=$4
rm -rf "$work"
mkdir -p "$work/in"
cp "$samples/ring-dxt1.tex" "$samples/ring-dxt3.tex" "$work/in/"
cd "$work" || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

holder_pid=
release() {
  if [ -n "$holder_pid" ]; then
    eval "exec $holder_in>&-"
    wait "$holder_pid"
    holder_pid=
  fi
}
trap '[ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null' EXIT
# hold FILE: hold_file.exe holds FILE until release.
hold() {
  local line
  coproc HOLDER { exec wine "$hold" "$1" 120 2>&1; }
  holder_pid=$HOLDER_PID holder_in=${HOLDER[1]}
  IFS= read -r -t 60 line <&"${HOLDER[0]}"
  [ "${line%$'\r'}" = "holding $1" ] || { fail "hold_file.exe did not hold $1: '$line'"; return 1; }
}
# one_line WHY STDERR_FILE: the file has exactly one line.
one_line() {
  [ "$(wc -l <"$2")" -eq 1 ] || { fail "$1: not one line on stderr:"; cat "$2"; }
}
# refused WHY PATTERN ARGS...: dhtex.exe ARGS exits 1 with one line on stderr
# that matches PATTERN.
refused() {
  local why=$1 pattern=$2 status
  shift 2
  wine "$dhtex" "$@" </dev/null 2>err.txt
  status=$?
  [ "$status" -eq 1 ] || fail "$why: exit status $status"
  one_line "$why" err.txt
  grep -q "$pattern" err.txt || fail "$why said: $(cat err.txt)"
}

# An input held.
if hold "$work/in/ring-dxt1.tex"; then
  refused "convert of a held input" '^dhtex: in/ring-dxt1.tex: in use by another program' convert in/ring-dxt1.tex new.png
  [ ! -e new.png ] || fail "convert of a held input wrote new.png"
  wine "$dhtex" convert -d batch in </dev/null 2>err.txt
  status=$?
  [ "$status" -eq 1 ] || fail "a batch with a held input: exit status $status"
  grep -q '^dhtex: in/ring-dxt1.tex: in use by another program' err.txt || fail "a batch with a held input said: $(cat err.txt)"
  grep -q '^converted 1 of 2 files into batch, 1 failed$' err.txt || fail "a batch with a held input summed up: $(cat err.txt)"
  [ -f batch/ring-dxt3.png ] && [ ! -e batch/ring-dxt1.png ] || fail "a batch with a held input: $(ls batch)"
  release
fi
wine "$dhtex" convert in/ring-dxt1.tex new.png </dev/null || fail "convert after the input was let go exited with $?"

# An output held: the old one stays.
cp new.png before.png
if hold "$work/new.png"; then
  refused "convert to a held output" 'new.png: in use by another program' convert in/ring-dxt3.tex new.png
  release
fi
cmp -s new.png before.png || fail "the held output changed"
leftover=$(find . -maxdepth 1 -name '.dhtex-*')
[ -z "$leftover" ] || fail "a temporary file is left: $leftover"
# Wine's own ReplaceFileW leaves an rf*.tmp of its own beside a file it
# could not replace; said, not counted (it is not dhtex's).
others=$(find . -maxdepth 1 -name 'rf*.tmp')
[ -z "$others" ] || echo "note: Wine left $others beside the held output"
wine "$dhtex" convert in/ring-dxt3.tex new.png </dev/null || fail "convert after the output was let go exited with $?"
wine "$dhtex" convert in/ring-dxt3.tex expected.png </dev/null && cmp -s new.png expected.png ||
  fail "the output written after the holder let go is not ring-dxt3's picture"

[ $failed -eq 0 ] && echo "files held by another program: passed" || echo "files held by another program: $failed failed"
[ $failed -eq 0 ]
