#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# release.sh [DIST]: builds a release of the checkout's HEAD into DIST (dist/
# by default, emptied first): the Debian packages (*.deb), the Windows zip
# dhtex-VERSION-windows.zip (the build's windows_zip target: with dhtex.exe
# where the cross build makes one), the source tarball dhtex-VERSION.tar.gz and
# SHA256SUMS. Everything is built from `git archive HEAD` in a folder of its
# own, so what is not committed never gets in, and with SOURCE_DATE_EPOCH the
# commit's time, so that the same commit gives the same bytes wherever and
# whenever it is built. Refuses a checkout with uncommitted changes.
# DHTEX_JOBS sets the parallel jobs (default: one a core).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
dist=${1:-$repo/dist}
jobs=${DHTEX_JOBS:-$(nproc)}

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release: the checkout has uncommitted changes; commit them first (a release is built from HEAD)" >&2
  exit 1
fi
bash scripts/setup.sh

version=$(sed -n 's/^project(dhtex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no project(dhtex VERSION ...) in CMakeLists.txt" >&2; exit 1; }
debian_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ "$debian_version" != "$version" ]; then
  echo "release: debian/changelog is at $debian_version, CMakeLists.txt at $version: add a debian/changelog entry" >&2
  exit 1
fi
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH
# The same bytes from any folder and any user's settings.
export LC_ALL=C.UTF-8 TZ=UTC
umask 022

work=$(mktemp -d "${TMPDIR:-/tmp}/dhtex-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
find "$dist" -mindepth 1 -delete

echo "=== source tarball"
tarball=dhtex-$version.tar.gz
git archive --format=tar --prefix="dhtex-$version/" HEAD | gzip -9 -n >"$dist/$tarball"
tar -xzf "$dist/$tarball" -C "$work"
source=$work/dhtex-$version

echo "=== Debian packages"
(cd "$source" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -b -us -uc) >"$work/packages.log" 2>&1 ||
  { tail -40 "$work/packages.log" >&2; echo "release: dpkg-buildpackage failed (above)" >&2; exit 1; }
for deb in "$work"/*.deb; do
  case $deb in *-dbgsym_*) continue ;; esac
  cp "$deb" "$dist/"
done

echo "=== Windows zip"
windows=$work/windows
# The build folder's name stays out of the files.
export CXXFLAGS="-ffile-prefix-map=$work=."
cmake -S "$source" -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDHTEX_WINDOWS_BUILDS=ON \
  -DDHTEX_BUILD_TESTS=OFF -DDHTEX_BUILD_BENCH=OFF -DDHTEX_THUMBNAILER=OFF -DDHTEX_GDK_PIXBUF_LOADER=OFF \
  -DDHTEX_QT_PLUGINS=OFF -DDHTEX_KIO_THUMBNAILER=OFF >"$work/windows.log" 2>&1 &&
  cmake --build "$windows" -j "$jobs" --target windows_zip >>"$work/windows.log" 2>&1 ||
  { tail -40 "$work/windows.log" >&2; echo "release: the Windows build failed (above)" >&2; exit 1; }
cp "$windows/dhtex-$version-windows.zip" "$dist/"

echo "=== SHA256SUMS"
(cd "$dist" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort | xargs sha256sum >SHA256SUMS)
cat "$dist/SHA256SUMS"
