#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wine_env.sh start|stop PREFIX: makes the project's Wine prefix once and keeps
# one wineserver alive across a test run, or stops it.
set -euo pipefail
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The same locale as the tests, which a fresh machine may not set at all.
export LC_ALL=C.UTF-8
case $action in
  start)
    # The server and the helpers it starts outlive this script, so none of
    # them may hold the test runner's output pipe: their output goes to a log.
    mkdir -p "$WINEPREFIX"
    log="$WINEPREFIX/../wine_env.log"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i </dev/null >>"$log" 2>&1 || { cat "$log"; exit 1; }
    fi
    # Exits non-zero when a server for this prefix already runs, which is as good.
    wineserver -p </dev/null >>"$log" 2>&1 || true
    # A first program makes the server load the prefix now rather than in a test.
    wine cmd /c exit 0 </dev/null >>"$log" 2>&1 || { cat "$log"; exit 1; }
    echo "wine prefix $WINEPREFIX ready"
    ;;
  stop)
    wineserver -k || true
    ;;
  *)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
