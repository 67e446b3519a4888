#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# lintian_test.sh DEBS: lintian on every package of the release (the *.deb
# files in DEBS but the debug symbols): no error, and every warning shown.
# The warnings left are explained in docs/releases.md or overridden with a
# reason in debian/*.lintian-overrides.
set -uo pipefail
debs=$1
packages=()
for deb in "$debs"/*.deb; do
  case $deb in *-dbgsym_*) ;; *) packages+=("$deb") ;; esac
done
[ ${#packages[@]} -ge 5 ] || { echo "FAIL: expected the five packages in $debs, found ${#packages[@]}"; exit 1; }
lintian --fail-on error --display-info "${packages[@]}"
status=$?
[ $status -eq 0 ] && echo "lintian: no error in ${#packages[@]} packages" || echo "FAIL: lintian reports errors"
exit $status
