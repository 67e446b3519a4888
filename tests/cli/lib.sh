# SPDX-License-Identifier: MIT
# Shared by the command line's test tables: a work directory removed on exit,
# check(), waits with a bound, and PNG helpers.
#   source lib.sh DHTEX MAKE_TEXTURE SAMPLES
set -uo pipefail
export LC_ALL=C.UTF-8
dhtex=$(realpath "$1") make_texture=$(realpath "$2") samples=$(realpath "$3")
work=$(mktemp -d)
cleanups=()
cleanup() {
  local c
  for c in "${cleanups[@]}"; do eval "$c"; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
cd "$work"
# DHTEX_PRELOAD=LIBRARY: dhtex runs with that library preloaded (copies of
# both in the work directory, so that other users can run them too); each
# refusal it makes is logged in $preload_log.
preload_log=
if [ -n "${DHTEX_PRELOAD:-}" ]; then
  mkdir "$work/bin" && cp "$dhtex" "$DHTEX_PRELOAD" "$work/bin/"
  preload_log=$work/bin/preload.log
  printf '#!/bin/sh\nDHTEX_NO_TMPFILE_LOG=%s LD_PRELOAD=%s exec %s "$@"\n' \
    "$preload_log" "$work/bin/$(basename "$DHTEX_PRELOAD")" "$work/bin/$(basename "$dhtex")" > "$work/bin/dhtex-preloaded"
  : > "$preload_log"
  chmod 755 "$work" "$work/bin" "$work/bin/"* && chmod 666 "$preload_log"
  dhtex=$work/bin/dhtex-preloaded
fi
passed=0 failed=0 skipped=0
# A check's own output may be sent away (check ... >/dev/null); its FAIL line
# goes to the table's standard output all the same (descriptor 3).
exec 3>&1
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what" >&3; fi
}
skip() { skipped=$((skipped + 1)); echo "SKIP: $*"; }
finish() {
  echo "$passed passed, $failed failed, $skipped skipped"
  [ $failed -eq 0 ]
}
is_root() { [ "$(id -u)" -eq 0 ]; }
# ThreadSanitizer's shadow memory makes any resident-memory bound meaningless.
under_thread_sanitizer() { grep -qa __tsan_init "$dhtex"; }
is_png() { [ "$(head -c 8 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; }
# A whole PNG: the signature at the start and the IEND chunk at the end.
is_whole_png() { is_png "$1" && [ "$(tail -c 12 "$1" | od -An -tx1 | tr -d ' \n')" = 0000000049454e44ae426082 ]; }
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}'; }
# wait_until SECONDS COMMAND...: polls COMMAND every 50 ms; false on timeout.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}
# The tables run against dhtex.exe under Wine too (DHTEX_WINDOWS set): a case
# that Windows does not have is skipped there, saying why.
#   if posix_only "FIFOs: Windows has none"; then ...; fi
on_windows() { [ -n "${DHTEX_WINDOWS:-}" ]; }
posix_only() {
  on_windows || return 0
  skip "on Windows: $*"
  return 1
}
# Temporary names of the writer that could be left behind.
no_temporaries() { [ -z "$(find "${1:-.}" -name '.dhtex-*' -o -name '*.tmp-*' | head -1)" ]; }
export -f is_png is_whole_png png_size
