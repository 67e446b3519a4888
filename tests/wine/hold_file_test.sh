#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# hold_file_test.sh HOLD_FILE WORK: hold_file.exe under Wine holds a file so
# that no other Windows program opens it (cmd's copy reads nothing, a second
# holder is refused with ERROR_SHARING_VIOLATION, 32), for a name in ASCII
# and one in Japanese with an emoji; it lets go when its standard input
# closes, or by itself after the seconds it was given; the file is as it was;
# a missing file and bad arguments fail. In $WINEPREFIX.
set -uo pipefail
hold=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

holder_pid=
stop_holder() {
  if [ -n "$holder_pid" ]; then
    kill "$holder_pid" 2>/dev/null
    wait "$holder_pid" 2>/dev/null
    holder_pid=
  fi
}
trap stop_holder EXIT

# start_holder FILE SECONDS: hold_file.exe in the background, its standard
# input a pipe held by this script ($holder_in), its output read line by
# line ($holder_out); waits for its "holding" line.
start_holder() {
  local file=$1 seconds=$2 line
  coproc HOLDER { exec wine "$hold" "$file" "$seconds" 2>&1; }
  holder_pid=$HOLDER_PID holder_in=${HOLDER[1]} holder_out=${HOLDER[0]}
  if ! IFS= read -r -t 60 line <&"$holder_out"; then
    fail "$file: no line from hold_file.exe within a minute"
    return 1
  fi
  line=${line%$'\r'}
  [ "$line" = "holding $file" ] || { fail "$file: hold_file.exe said '$line', not 'holding $file'"; return 1; }
}

# wait_gone PID SECONDS: whether the process ended within SECONDS.
wait_gone() {
  local pid=$1 tenths=$(($2 * 10))
  while [ "$tenths" -gt 0 ]; do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
    tenths=$((tenths - 1))
  done
  return 1
}

for name in held.tex 'テクスチャ🎮.tex'; do
  file=$work/$name copy=$work/copy-of-$name
  printf 'the bytes of %s\n' "$name" >"$file"
  cp "$file" "$work/original"
  start_holder "$file" 120 || { stop_holder; continue; }

  # A second holder is refused with the sharing violation.
  error=$(wine "$hold" "$file" 1 </dev/null 2>&1)
  status=$?
  [ "$status" -eq 1 ] || fail "$name: a second hold_file.exe exited with $status while the file was held"
  [[ $error == *"(error 32)"* ]] || fail "$name: a second open did not fail with ERROR_SHARING_VIOLATION: '$error'"
  # So is any other program: cmd's copy makes no copy.
  (cd "$work" && wine cmd /c copy /y "$name" "copy-of-$name" </dev/null >/dev/null 2>&1)
  [ ! -e "$copy" ] || fail "$name: cmd's copy read the file while it was held"

  # Closing its input lets it go: it says so and exits 0.
  eval "exec $holder_in>&-"
  IFS= read -r -t 60 line <&"$holder_out"
  line=${line%$'\r'}
  [ "$line" = "released $file" ] || fail "$name: hold_file.exe said '$line' after its input closed"
  wait_gone "$holder_pid" 30 || fail "$name: hold_file.exe still runs 30 s after its input closed"
  wait "$holder_pid"
  status=$?
  holder_pid=
  [ "$status" -eq 0 ] || fail "$name: hold_file.exe exited with $status"
  (cd "$work" && wine cmd /c copy /y "$name" "copy-of-$name" </dev/null >/dev/null 2>&1)
  cmp -s "$copy" "$work/original" || fail "$name: cmd's copy after the release is not the file"
  cmp -s "$file" "$work/original" || fail "$name: holding changed the file"
done

# With its input left open, it lets go after the seconds given.
file=$work/held.tex
if start_holder "$file" 2; then
  wait_gone "$holder_pid" 30 || fail "hold_file.exe FILE 2 still holds the file 30 s later"
  stop_holder
  error=$(wine "$hold" "$file" 1 </dev/null 2>&1) || fail "the file stays held after hold_file.exe timed out: '$error'"
fi
eval "exec $holder_in>&-" 2>/dev/null

# A missing file: one line naming it with the system's error (2), exit 1.
error=$(wine "$hold" "$work/missing.tex" </dev/null 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "a missing file: exit status $status"
[[ $error == *"cannot open $work/missing.tex (error 2)"* ]] || fail "a missing file: '$error'"
for arguments in "" "$file 0" "$file x" "$file 1 2"; do
  # shellcheck disable=SC2086
  wine "$hold" $arguments </dev/null >/dev/null 2>&1
  status=$?
  [ "$status" -eq 2 ] || fail "hold_file.exe $arguments: exit status $status, not 2"
done

[ $failed -eq 0 ] && echo "hold_file: passed" || echo "hold_file: $failed failed"
[ $failed -eq 0 ]
