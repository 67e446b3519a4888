#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `cmake --install` of the main build tree with DESTDIR and the prefix /usr
# puts each Qt plug-in into its Qt's own plug-in folder, and Qt loads it from
# there (and only there: QT_PLUGIN_PATH names the installed folder alone).
# With CREATOR_TESTS (not "-"), KDE's thumbnail creator is installed into
# that Qt's kf5/thumbcreator/ folder, and its tests pass on the installed file.
# Usage: install_test.sh CMAKE BUILD_DIR WORK_DIR [QMAKE READER_TESTS CREATOR_TESTS]...
set -euo pipefail
cmake=$1 build=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work"
DESTDIR=$work/dest "$cmake" --install "$build" --prefix /usr >"$work/install.log"
while [ $# -ge 3 ]; do
  qmake=$1 reader_tests=$2 creator_tests=$3
  shift 3
  plugins=$("$qmake" -query QT_INSTALL_PLUGINS)
  installed=$work/dest$plugins/imageformats/dhtex_tex.so
  if [ ! -f "$installed" ]; then
    echo "not installed: $installed; the install put:" >&2
    (cd "$work/dest" && find . -type f) >&2
    exit 1
  fi
  echo "installed: $installed"
  QT_PLUGIN_PATH=$work/dest$plugins "$reader_tests" --gtest_brief=1 \
    --gtest_filter='Plugin.*:Samples/SampleTest.ReaderGivesDecodersRgba*'
  if [ "$creator_tests" != - ]; then
    creator=$work/dest$plugins/kf5/thumbcreator/dhtexthumbnail.so
    if [ ! -f "$creator" ]; then
      echo "not installed: $creator; the install put:" >&2
      (cd "$work/dest" && find . -type f) >&2
      exit 1
    fi
    echo "installed: $creator"
    DHTEX_THUMBNAIL_CREATOR=$creator "$creator_tests" --gtest_brief=1
  fi
done
if [ $# -ne 0 ]; then
  echo "install_test.sh: arguments come in threes (QMAKE READER_TESTS CREATOR_TESTS), left: $*" >&2
  exit 2
fi
rm -rf "$work"
