#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# build_packages.sh SOURCE OUT: builds the Debian packages of SOURCE's tracked
# files as they are in the work tree (so a change is tested before it is
# committed) with dpkg-buildpackage -b -us -uc, into OUT, and says how long
# the build took. The package tests take the *.deb files from there.
set -euo pipefail
source=$1 out=$2
rm -rf "$out"
mkdir -p "$out/dhtex"
(cd "$source" && git ls-files -z | tar --null -T - -c) | tar -x -C "$out/dhtex"
start=$(date +%s)
if ! (cd "$out/dhtex" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -b -us -uc) \
  >"$out/build.log" 2>&1; then
  tail -40 "$out/build.log"
  echo "FAIL: dpkg-buildpackage -b -us -uc (the whole log: $out/build.log)"
  exit 1
fi
echo "dpkg-buildpackage -b -us -uc on $(nproc) cores: $(($(date +%s) - start)) s"
ls "$out"/*.deb
