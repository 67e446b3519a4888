#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run_as_nobody.sh SETPRIV PROGRAM ARGS...: runs PROGRAM as the user nobody
# when started as root (so that file permissions apply), else as it is. The
# build tree may be closed to other users, so a copy of PROGRAM runs from a
# folder of its own.
set -euo pipefail
setpriv=$1 program=$2
shift 2
if [ "$(id -u)" -ne 0 ]; then
  exec "$program" "$@"
fi
place=$(mktemp -d)
trap 'rm -rf "$place"' EXIT
cp "$program" "$place/"
chmod 755 "$place" "$place/$(basename "$program")"
"$setpriv" --reuid=nobody --regid=nogroup --clear-groups "$place/$(basename "$program")" "$@"
