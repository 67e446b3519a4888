#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# reproducible_test.sh REPO WORK: clones REPO's HEAD twice, into folders of
# different names and lengths, runs scripts/release.sh in each, the second
# under faketime two days and some hours later, and compares every file of
# the two dist/ folders byte for byte (and that both hold the same files).
set -uo pipefail
repo=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
commit=$(git -C "$repo" rev-parse HEAD) || exit 1

build() {  # build FOLDER [faketime offset]
  git clone -q --no-local "$repo" "$1" && git -C "$1" checkout -q --detach "$commit" || return 1
  if [ -n "${2:-}" ]; then
    (cd "$1" && faketime -f "$2" bash scripts/release.sh) >"$1.log" 2>&1
  else
    (cd "$1" && bash scripts/release.sh) >"$1.log" 2>&1
  fi || { tail -30 "$1.log"; echo "FAIL: scripts/release.sh in $1"; return 1; }
}
build "$work/a" || exit 1
build "$work/second-build-in-a-longer-folder-name" "+2d 5h" || exit 1

failed=0
first=$work/a/dist second=$work/second-build-in-a-longer-folder-name/dist
diff <(cd "$first" && ls) <(cd "$second" && ls) || { echo "FAIL: the two dist/ folders hold different files"; failed=1; }
count=0
for file in "$first"/*; do
  name=$(basename "$file")
  count=$((count + 1))
  cmp "$file" "$second/$name" || { echo "FAIL: $name differs between the two builds"; failed=1; }
done
for needed in SHA256SUMS dhtex-*-windows.zip dhtex-*.tar.gz dhtex_*.deb gdk-pixbuf-dhtex-loader_*.deb \
  qt5-image-formats-plugin-dhtex_*.deb qt6-image-formats-plugin-dhtex_*.deb kio-dhtex-thumbnailer_*.deb; do
  compgen -G "$first/$needed" >/dev/null || { echo "FAIL: dist/ lacks $needed"; failed=1; }
done
[ $failed -eq 0 ] && echo "reproducible: the $count files of dist/ are byte-identical" || echo "reproducible: FAILED"
[ $failed -eq 0 ]
