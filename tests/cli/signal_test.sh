#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Interrupts: SIGINT, SIGTERM and SIGHUP at different moments of a batch and
# of a single conversion, and a real Ctrl-C on a terminal. Each run must end
# with 128 + the signal, "interrupted: N of M converted" last, the failures
# so far before it, no partial output and no temporary file, and every old
# output that was not replaced kept. Jobs are held with FIFO inputs (nothing
# relies on timing); every wait is bounded; every process is ended by its id.
#   signal_test.sh DHTEX MAKE_TEXTURE SAMPLES
source "$(dirname "$0")/lib.sh"
if ! posix_only "every case: POSIX signals and FIFOs (which hold the jobs here) do not reach a Windows program; Ctrl-C on Windows is tests/wine/dhtex_exe_test.sh's"; then
  finish
  exit
fi
set -m  # background jobs get the signals (a shell ignores SIGINT for them otherwise)
declare -A number=([INT]=2 [TERM]=15 [HUP]=1)

# exited PID: the process has ended (it may be a zombie until waited for).
exited() {
  local state
  state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) || return 0
  [ -z "$state" ] || [ "$state" = Z ]
}
# finish_run PID: waits (bounded) for PID and sets $status; a process that
# does not end is killed by its id and counts as a failure.
finish_run() {
  if ! wait_until 30 exited "$1"; then
    kill -KILL "$1" 2>/dev/null
    check "process $1 ends after the signal" false
  fi
  wait "$1"
  status=$?
}
count_whole() { local n=0 f; for f in "$1"/*.png; do is_whole_png "$f" && n=$((n + 1)); done; echo $n; }
export -f count_whole

mkdir good
for i in 1 2 3 4; do cp "$samples/ring-dxt1.tex" good/g$i.tex; done
printf 'Talvor Texture file' > good/bad.tex

# ---- a batch held by a FIFO input, interrupted before and in the middle of its read
for signal in INT TERM HUP; do
  for moment in waiting mid-read; do
    name="$signal while $moment"
    rm -rf out held.tex && mkdir out && mkfifo held.tex
    echo old > out/g3.png && echo old > out/g4.png
    "$dhtex" convert -j 1 -d out good/g1.tex good/bad.tex good/g2.tex held.tex good/g3.tex good/g4.tex 2>err & run=$!
    writer=
    if [ $moment = mid-read ]; then
      exec 3<>held.tex  # read-write: opening never blocks, even if dhtex is gone
      head -c 5000 "$samples/ring-bgra.tex" >&3
    fi
    check "$name: the first jobs are done" wait_until 30 is_whole_png out/g2.png
    kill -$signal $run
    finish_run $run
    [ $moment = mid-read ] && exec 3>&-
    check "$name: exit $((128 + ${number[$signal]})) (got $status)" [ $status -eq $((128 + ${number[$signal]})) ]
    check "$name: the failure so far was printed" grep -q "good/bad.tex: too short" err
    check "$name: the summary is last (got $(tail -1 err))" [ "$(tail -1 err)" = "interrupted: 2 of 6 converted" ]
    check "$name: the held job wrote nothing" [ ! -e out/held.png ]
    check "$name: old outputs not reached are kept" bash -c '[ "$(cat out/g3.png)" = old ] && [ "$(cat out/g4.png)" = old ]'
    check "$name: no temporary file" no_temporaries out
  done
done

# ---- a busy batch, interrupted after different numbers of outputs, while one
# worker converts and the other waits on a FIFO named last (so the batch
# cannot end before the signal)
mkdir busy
for i in $(seq 40); do "$make_texture" block-alpha 1500 1500 all busy/$i.tex || exit 1; done
round=0
for signal in INT TERM HUP; do
  for after in 1 6; do
    round=$((round + 1))
    name="busy batch, $signal after $after outputs"
    rm -rf out held.tex && mkdir out && mkfifo held.tex
    for i in $(seq 40); do echo old > out/$i.png; done
    "$dhtex" convert -j 2 -d out busy held.tex 2>err & run=$!
    check "$name: started" wait_until 60 bash -c '[ $(count_whole out) -ge '$after' ]' _
    kill -$signal $run
    finish_run $run
    check "$name: exit $((128 + ${number[$signal]})) (got $status)" [ $status -eq $((128 + ${number[$signal]})) ]
    whole=$(count_whole out) old=$(grep -lx old out/*.png | wc -l)
    check "$name: every output is the old one or a whole new PNG ($whole new, $old old)" [ $((whole + old)) -eq 40 ]
    check "$name: the summary counts what was written (got $(tail -1 err))" [ "$(tail -1 err)" = "interrupted: $whole of 41 converted" ]
    check "$name: no temporary file" no_temporaries out
  done
done

# ---- even SIGKILL leaves no temporary file: new outputs are unnamed until linked whole
rm -rf out held.tex && mkdir out && mkfifo held.tex
"$dhtex" convert -j 2 -d out busy held.tex 2>err & run=$!
check "SIGKILL: started" wait_until 60 bash -c '[ $(count_whole out) -ge 2 ]' _
kill -KILL $run
finish_run $run
check "SIGKILL: killed (got $status)" [ $status -eq 137 ]
check "SIGKILL: no temporary file" no_temporaries out
check "SIGKILL: every output there is a whole PNG" bash -c '[ $(count_whole out) -eq $(ls out | wc -l) ]'

# ---- a single conversion: held on its input, and on an output FIFO without a reader
for signal in INT TERM HUP; do
  rm -f held.tex && mkfifo held.tex && echo old > single.png
  "$dhtex" convert held.tex single.png 2>err & run=$!
  check "single conversion ($signal): it waits on its input" wait_until 30 bash -c "ls -l /proc/$run/fd 2>/dev/null | grep -q held.tex" _
  kill -$signal $run
  finish_run $run
  check "single conversion ($signal): exit $((128 + ${number[$signal]}))" [ $status -eq $((128 + ${number[$signal]})) ]
  check "single conversion ($signal): the old output is kept" [ "$(cat single.png)" = old ]
  check "single conversion ($signal): says so (got $(cat err))" [ "$(cat err)" = "interrupted: 0 of 1 converted" ]
  check "single conversion ($signal): no temporary file" no_temporaries .
done
# check_waits WHAT PID CALLS: within 30 s one of PID's threads sits in one of
# the x86-64 system calls CALLS (numbers, an extended regex); elsewhere, where
# those numbers differ, that its output is open.
in_syscall() { cut -d' ' -f1 /proc/$1/task/*/syscall 2>/dev/null | grep -qxE "$2"; }
check_waits() {
  if [ "$(uname -m)" = x86_64 ]; then
    check "$1" wait_until 30 in_syscall "$2" "$3"
  else
    check "$1" wait_until 30 [ -r "/proc/$2/fd/1" ]
  fi
}
rm -f unread.png && mkfifo unread.png
"$dhtex" convert --format png "$samples/ring-dxt1.tex" unread.png 2>err & run=$!
# It waits for a reader in a loop of short sleeps: one of its threads is then
# in clock_nanosleep (230 on x86-64) or nanosleep (35).
check_waits "FIFO output without a reader: the conversion waits" $run '230|35'
kill -TERM $run
finish_run $run
check "FIFO output without a reader: exit 143 (got $status)" [ $status -eq 143 ]
check "FIFO output without a reader: still a FIFO" [ -p unread.png ]

# ---- under nohup, SIGHUP was ignored from the start and stays ignored: the
# batch goes on, while SIGTERM still interrupts it
for last in HUP TERM; do
  rm -rf out held.tex && mkdir out && mkfifo held.tex
  nohup "$dhtex" convert -j 1 -d out good/g1.tex held.tex good/g2.tex > /dev/null 2>err & run=$!
  check "nohup: it waits on the held input" wait_until 30 bash -c "ls -l /proc/$run/fd 2>/dev/null | grep -q held.tex" _
  kill -HUP $run
  [ $last = TERM ] && kill -TERM $run
  exec 3<>held.tex  # read-write: opening never blocks, even if dhtex is gone
  cat "$samples/ring-dxt1.tex" >&3
  exec 3>&-
  finish_run $run
  if [ $last = HUP ]; then
    check "nohup, SIGHUP: exit 0 (got $status)" [ $status -eq 0 ]
    check "nohup, SIGHUP: the summary (got $(tail -1 err))" [ "$(tail -1 err)" = "converted 3 of 3 files into out" ]
    check "nohup, SIGHUP: every output written" bash -c '[ $(count_whole out) -eq 3 ]'
  else
    check "nohup, SIGHUP then SIGTERM: exit 143 (got $status)" [ $status -eq 143 ]
  fi
done

# ---- a real Ctrl-C on a terminal: the progress line is cleared
if command -v script >/dev/null; then
  rm -rf out held.tex && mkdir out && mkfifo held.tex
  exec 4> >(exec script -qfec "'$dhtex' convert -j 1 -d out good/g1.tex held.tex" /dev/null > tty.out 2>&1)
  terminal=$!
  check "terminal: the progress line shows" wait_until 30 grep -q "files/s" tty.out
  printf '\003' >&4  # the terminal's interrupt character
  check "terminal: the summary appears" wait_until 30 grep -q "interrupted: 1 of 2 converted" tty.out
  exec 4>&-
  if ! wait_until 30 exited $terminal; then
    kill -KILL $terminal
    check "terminal: script(1) ends" false
  fi
  # What stays on the screen: the text after the last carriage return that
  # is not followed by a line end.
  last=$(tr -d '\n' < tty.out | sed 's/.*\r\x1b\[K//')
  check "terminal: the line is clean (got $(printf '%q' "$last"))" [ "${last%$'\r'}" = "interrupted: 1 of 2 converted" ]
else
  skip "script(1) is missing"
fi

# ---- standard output a pipe nobody reads: the write waits, an interrupt ends it
rm -f stalled && mkfifo stalled
exec 5<>stalled  # a reader that never reads: the pipe fills and stays full
"$dhtex" convert busy/1.tex - > stalled 2>err & run=$!
# The write waits in poll (7 on x86-64) or ppoll (271).
check_waits "stalled standard output: the write waits" $run '7|271'
kill -INT $run
finish_run $run
exec 5>&-
check "stalled standard output: Ctrl-C ends it, exit 130 (got $status)" [ $status -eq 130 ]
check "stalled standard output: says so (got $(cat err))" grep -q "interrupted" err

finish
