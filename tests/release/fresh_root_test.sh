#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# fresh_root_test.sh DEBS DATA PROBES CACHE WORK: the packages on a fresh
# Debian 12. A minimal Debian 12 root (debootstrap minbase, with man-db and
# bash-completion as every standard installation has them) is made once into
# CACHE and copied afresh into WORK for each run. There `apt install` of the
# *.deb files in DEBS must pull every dependency, and then, with no further
# step: `dhtex convert` works, `man dhtex` shows the page, bash completes
# `dhtex conv`, gdk-pixbuf and Qt 5's and Qt 6's QImageReader open a texture
# (small programs built from PROBES, checked against DATA's expected
# picture), the thumbnailer entry runs, GIO types a texture as one and a
# LaTeX file as text/x-tex. Then `apt purge` of every package leaves no file
# of theirs, no loader in gdk-pixbuf's cache and no texture type in the MIME
# database.
# Needs root and the network to the mirror ($DHTEX_MIRROR, default
# http://deb.debian.org/debian); without either it is skipped (exit 77).
set -uo pipefail
debs=$1 data=$2 probes=$3 cache=$4 work=$5
mirror=${DHTEX_MIRROR:-http://deb.debian.org/debian}

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "the fresh-root package test needs root (debootstrap, chroot)"
command -v debootstrap >/dev/null || skip "the fresh-root package test needs debootstrap (bash scripts/setup.sh)"
python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1] + "/dists/bookworm/Release", timeout=15)' \
  "$mirror" 2>/dev/null || skip "no network to Debian's packages ($mirror)"

base=$cache/bookworm-minbase
if [ ! -x "$base/usr/bin/apt-get" ]; then
  rm -rf "$base.part"
  echo "=== debootstrap --variant=minbase bookworm (once, into $base)"
  debootstrap --variant=minbase --include=man-db,bash-completion bookworm "$base.part" "$mirror" \
    >"$cache/debootstrap.log" 2>&1 || { tail -20 "$cache/debootstrap.log"; echo "FAIL: debootstrap"; exit 1; }
  mv "$base.part" "$base"
fi

root=$work/root
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}"; done
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work"
cp -a "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
for mount_point in proc dev; do
  if [ $mount_point = proc ]; then mount -t proc proc "$root/proc"; else mount --bind /dev "$root/dev"; fi
  mounted+=("$root/$mount_point")
done

# The probes, built here against the same Debian 12 libraries; the chroot gets
# their libraries from the packages' own dependencies.
mkdir -p "$root/opt/probe" "$root/tmp/debs" "$root/tmp/data"
g++ -O1 -o "$root/opt/probe/probe_pixbuf" "$probes/probe_pixbuf.cpp" $(pkg-config --cflags --libs gdk-pixbuf-2.0 gio-2.0) &&
  g++ -O1 -fPIC -o "$root/opt/probe/probe_qt5" "$probes/probe_qt.cpp" $(pkg-config --cflags --libs Qt5Gui) &&
  g++ -std=c++17 -O1 -fPIC -o "$root/opt/probe/probe_qt6" "$probes/probe_qt.cpp" $(pkg-config --cflags --libs Qt6Gui) ||
  { echo "FAIL: building the probes"; exit 1; }
for deb in "$debs"/*.deb; do
  case $deb in *-dbgsym_*) ;; *) cp "$deb" "$root/tmp/debs/" ;; esac
done
cp "$data/ring-dxt1.tex" "$data/latex.tex" "$data/expected/ring-dxt1.png" "$root/tmp/data/"
cp "$probes/in_fresh_root.sh" "$root/tmp/in_fresh_root.sh"

chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  bash /tmp/in_fresh_root.sh </dev/null
