#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what a fresh Debian 12 machine lacks to build and test dhtex.
# Safe to run again: it installs only packages that are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  # the source formatting check
  clang-format-14
  libgtest-dev libgmock-dev libbenchmark-dev
  libsquish-dev libspng-dev libdeflate-dev libcli11-dev pkg-config jq time
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine32:i386 wine64
  # the Windows shell extension's installer
  nsis
  # the MIME type's tests: shared-mime-info and GIO; the magic entry's: file
  shared-mime-info libglib2.0-bin file
  # the Qt plug-in and KDE's thumbnail creator, and Dolphin and Gwenview for
  # their desktop tests
  qtbase5-dev qt6-base-dev libkf5kio-dev
  dolphin kio-extras gwenview xvfb xdotool dbus-daemon
  # the gdk-pixbuf loader, and Image Viewer for its desktop tests
  libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin desktop-file-utils eog imagemagick dbus dbus-x11
  # the encoder's benchmark against ImageMagick's DDS writer
  libmagickwand-6.q16-dev fonts-dejavu-core
  # the GIMP plug-in, and GIMP for its tests
  libgimp2.0-dev gimp
  # the Debian packages and the release: Debian's packaging tools, the man
  # page and bash completion they ship, the Windows zip, and the release's
  # tests (a fresh Debian root, a second build at another time)
  debhelper dpkg-dev lintian fakeroot man-db bash-completion zip unzip debootstrap faketime
  # what dpkg-buildpackage checks for besides the package's own build
  # dependencies, and the X authority tool xvfb-run needs (the GIMP tests)
  build-essential xauth
  # the web page's tests: headless Chromium, driven through the DevTools
  # protocol by a small Python client
  chromium python3-websocket
)

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt run may hold the package lock for a while: wait for it.
apt_options=(-o DPkg::Lock::Timeout=900)
$SUDO apt-get "${apt_options[@]}" update -q
$SUDO apt-get "${apt_options[@]}" install -y -q --no-install-recommends "${missing[@]}" </dev/null
