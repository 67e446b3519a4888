#!/usr/bin/env bash
# run_as_nobody.sh SETPRIV PROGRAM ARGS...: runs PROGRAM as the user nobody
# when started as root (so that file permissions apply), else as it is.
set -euo pipefail
setpriv=$1
shift
if [ "$(id -u)" -eq 0 ]; then
  exec "$setpriv" --reuid=nobody --regid=nogroup --clear-groups "$@"
fi
exec "$@"
