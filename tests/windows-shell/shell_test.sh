#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shell_test.sh MODE ARCH DLL HOST DATA WORK [DHTEX COMPARE]: registers
# dhtex-shell.dll with the regsvr32 of its architecture in $WINEPREFIX, runs
# the Windows test host in MODE, and unregisters it again on every path.
#   wic        WIC on every shared test file (DATA: tests/data/), shown or refused
#   thumbnail  thumbnails at 32, 96 and 256, each equal to `dhtex thumbnail`'s
#              (DHTEX and the COMPARE tool needed)
#   soak       1,000 decode and thumbnail cycles
#   threads    shared objects used by 8 threads at once
#   com        QueryInterface, reference counts, class factories and
#              DllCanUnloadNow as COM asks them of every object
#   registry   the keys are there after regsvr32, and regsvr32 /u leaves the
#              registry as it was before (exported and compared); with LaTeX's
#              .tex and another program's thumbnail handler registered before
#              ours, or taking the handler after ours, removal leaves both;
#              a registration that fails part way leaves nothing
set -uo pipefail
mode=$1 arch=$2 dll=$3 host=$4 data=$5 work=$6
dhtex=${7:-} compare=${8:-}
here=$(dirname "$0")
# shellcheck source=wine_shell.sh
source "$here/wine_shell.sh"

begin_test work data dll host

if [ "$mode" = registry ]; then
  export_classes "$work/before" || exit 1
fi
regsvr32 "$arch" "$dll" || { echo "FAIL: regsvr32 $dll"; exit 1; }
trap 'regsvr32 "$arch" "$dll" /u; rm -rf "$short_links_dir"' EXIT

case $mode in
  wic | soak | threads | com)
    wine "$host" "$mode" "$data" "$work" </dev/null || fail "$mode checks in the host"
    ;;
  thumbnail)
    wine "$host" thumbnail "$data" "$work" </dev/null || fail "thumbnail checks in the host"
    compare_thumbnails "$data" "$work" "$dhtex" "$compare" || fail "thumbnails differ from dhtex thumbnail"
    ;;
  registry)
    wine "$host" registered </dev/null || fail "keys after regsvr32"
    # The comparison must be able to see a registration.
    export_classes "$work/during" || exit 1
    same_classes "$work/before" "$work/during" >/dev/null && fail "the exports do not show the registration"
    trap 'rm -rf "$short_links_dir"' EXIT
    regsvr32 "$arch" "$dll" /u || fail "regsvr32 /u $dll"
    wine "$host" unregistered </dev/null || fail "keys after regsvr32 /u"
    export_classes "$work/after" || exit 1
    same_classes "$work/before" "$work/after" || fail "regsvr32 /u left the registry changed"

    # LaTeX's .tex and another program's thumbnail handler there, then ours,
    # then removal: theirs is back as it was, and LaTeX's key stays.
    trap 'remove_other_programs; rm -rf "$short_links_dir"' EXIT
    add_latex_and_handler || exit 1
    export_classes "$work/other-before" || exit 1
    regsvr32 "$arch" "$dll" || fail "regsvr32 $dll over another program's handler"
    wine "$host" registered </dev/null || fail "keys after regsvr32 over another program's handler"
    regsvr32 "$arch" "$dll" || fail "a second regsvr32 $dll"
    regsvr32 "$arch" "$dll" /u || fail "regsvr32 /u $dll over another program's handler"
    [ "$(handler_value)" = "$other_handler" ] || fail "the other program's handler is not back: '$(handler_value)'"
    export_classes "$work/other-after" || exit 1
    same_classes "$work/other-before" "$work/other-after" ||
      fail "regsvr32 /u did not leave LaTeX's .tex and the other handler as they were"

    # The reverse order: ours first, then another program takes the handler;
    # removing ours leaves theirs.
    remove_other_programs
    regsvr32 "$arch" "$dll" || fail "regsvr32 $dll before another program"
    add_latex_and_handler || exit 1
    regsvr32 "$arch" "$dll" /u || fail "regsvr32 /u $dll after another program took the handler"
    [ "$(handler_value)" = "$other_handler" ] || fail "the handler another program took is gone: '$(handler_value)'"
    export_classes "$work/reverse-after" || exit 1
    same_classes "$work/other-before" "$work/reverse-after" ||
      fail "regsvr32 /u after another program took the handler left the registry changed"
    remove_other_programs
    trap 'rm -rf "$short_links_dir"' EXIT
    export_classes "$work/end" || exit 1
    same_classes "$work/before" "$work/end" || fail "the test left the registry changed"

    # A registration that fails part way (the thumbnail provider's class key
    # is volatile, so its InprocServer32 cannot be made, after every decoder
    # key was written) leaves none of its keys, and the key that was in its
    # way goes with its class.
    wine "$host" volatile-key 'CLSID\{81C1466A-45F2-4C0F-B5D7-A686EFF85A77}' </dev/null >/dev/null ||
      fail "cannot make the thumbnail provider's class key volatile"
    regsvr32 "$arch" "$dll" && fail "regsvr32 succeeded where a key cannot be made"
    wine "$host" unregistered </dev/null || fail "keys after a failed regsvr32"
    export_classes "$work/failed" || exit 1
    same_classes "$work/before" "$work/failed" || fail "a failed regsvr32 left keys behind"
    ;;
  *)
    echo "usage: $0 wic|thumbnail|soak|threads|com|registry ARCH DLL HOST SAMPLES WORK [DHTEX COMPARE]" >&2
    exit 2
    ;;
esac
[ $failed -eq 0 ] && echo "$mode ($arch): passed" || echo "$mode ($arch): $failed failed"
[ $failed -eq 0 ]
