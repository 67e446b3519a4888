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
  libsquish-dev libspng-dev libdeflate-dev zlib1g-dev libcli11-dev pkg-config jq time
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
  # the WebAssembly module (web/) and its tests in Node
  emscripten nodejs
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

export DEBIAN_FRONTEND=noninteractive
# Another apt run may hold the package lock for a while: wait for it.
apt_options=(-o DPkg::Lock::Timeout=900)

# Debian's source packages of the libraries that the Windows and WebAssembly
# builds compile themselves, so that they make the same bytes as the native
# build: the very versions installed here. apt checks them against the signed
# archive index.
third_party=/usr/local/src/dhtex-third-party
source_list=/etc/apt/sources.list.d/dhtex-sources.sources
source_packages=(libdeflate-dev libspng-dev zlib1g-dev)

if [ ! -e "$source_list" ]; then
  echo "setup: adding Debian's source packages to apt ($source_list)" >&2
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  printf '%s\n' 'Types: deb-src' "URIs: ${DHTEX_MIRROR:-http://deb.debian.org/debian}" \
    'Suites: bookworm bookworm-updates' 'Components: main' "Signed-By: $keyring" '' \
    'Types: deb-src' "URIs: ${DHTEX_SECURITY_MIRROR:-http://deb.debian.org/debian-security}" \
    'Suites: bookworm-security' 'Components: main' "Signed-By: $keyring" | $SUDO tee "$source_list" >/dev/null
  updated=no
else
  updated=yes
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get "${apt_options[@]}" update -q
  updated=yes
  $SUDO apt-get "${apt_options[@]}" install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

# Each source tree is unpacked (with Debian's patches) into a folder named
# after its library, with the version it was unpacked from beside it.
for binary in "${source_packages[@]}"; do
  version=$(dpkg-query -W -f='${Version}' "$binary")
  name=${binary%-dev}
  name=${name%1g}
  if [ "$(cat "$third_party/$name.version" 2>/dev/null)" = "$version" ] && [ -d "$third_party/$name" ]; then
    continue
  fi
  if [ "$updated" = no ]; then
    $SUDO apt-get "${apt_options[@]}" update -q
    updated=yes
  fi
  echo "setup: unpacking the source of $binary $version into $third_party/$name" >&2
  work=$(mktemp -d)
  (cd "$work" && apt-get "${apt_options[@]}" source -q "$binary=$version" </dev/null >/dev/null 2>"$work/log") || {
    cat "$work/log" >&2
    rm -rf "$work"
    exit 1
  }
  unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  $SUDO mkdir -p "$third_party"
  $SUDO rm -rf "$third_party/$name"
  $SUDO cp -R "$unpacked" "$third_party/$name"
  echo "$version" | $SUDO tee "$third_party/$name.version" >/dev/null
  rm -rf "$work"
done
