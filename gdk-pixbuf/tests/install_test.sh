#!/usr/bin/env bash
# `cmake --install` of the build tree puts the loader where gdk-pixbuf's
# pkg-config file says, under the prefix, and never touches the system's
# loaders cache unless that is where the module went:
#   - into DESTDIR with --prefix /usr: the files land in the staging folder,
#     nothing is run, and the step says so;
#   - into another prefix: the module lands below it, the step warns that
#     gdk-pixbuf will not read it there, and the prefix's MIME and desktop
#     databases know textures and the Image Viewer entry for them.
#   install_test.sh BUILD_DIR MODULE_SUBDIR SYSTEM_CACHE
set -euo pipefail
build=$1
module_subdir=$2
system_cache=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/dhtex-install.XXXXXX")
# cmake --install writes the list of installed files into the build tree; a
# real install's list (docs/gnome.md removes files by it) is put back after.
manifest=$build/install_manifest.txt
if [ -e "$manifest" ]; then cp -p "$manifest" "$work/manifest"; fi
restore() {
  if [ -e "$work/manifest" ]; then cp -p "$work/manifest" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap restore EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
cache_before=$(cat "$system_cache")

DESTDIR=$work/stage cmake --install "$build" --prefix /usr >"$work/destdir.log" 2>&1 || fail "install into DESTDIR"
[ -f "$work/stage/usr/$module_subdir/libpixbufloader-dhtex.so" ] || fail "no module in DESTDIR/usr/$module_subdir"
[ -f "$work/stage/usr/share/applications/dhtex-image-viewer.desktop" ] || fail "no desktop entry in DESTDIR"
grep -q "loaders cache, the MIME database and the desktop database are not updated" "$work/destdir.log" ||
  fail "no message that DESTDIR skips the updates"
grep -q -- "--update-cache" "$work/destdir.log" || fail "the DESTDIR message does not say what to run"
[ ! -e "$work/stage/usr/share/mime/mime.cache" ] || fail "the MIME database was built under DESTDIR"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/prefix.log" 2>&1 || fail "install into $prefix"
[ -f "$prefix/$module_subdir/libpixbufloader-dhtex.so" ] || fail "no module in PREFIX/$module_subdir"
grep -q "gdk-pixbuf on this system reads loaders" "$work/prefix.log" || fail "no warning about the module's folder"
grep -q "image/x-talvor-texture" "$prefix/share/mime/globs2" 2>/dev/null || fail "the prefix's MIME database lacks textures"
grep -q "^image/x-talvor-texture=dhtex-image-viewer.desktop;" "$prefix/share/applications/mimeinfo.cache" 2>/dev/null ||
  fail "the prefix's desktop database does not offer Image Viewer for textures"

[ "$(cat "$system_cache")" = "$cache_before" ] || fail "the system's loaders cache changed"

if [ $failures -ne 0 ]; then
  echo "--- DESTDIR install:"; cat "$work/destdir.log"
  echo "--- prefix install:"; cat "$work/prefix.log"
  exit 1
fi
echo "install: DESTDIR and prefix installs as expected"
