#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `cmake --install` of the build tree puts the loader where gdk-pixbuf's
# pkg-config file says, under the prefix, and never touches the system's
# loaders cache unless that is where the module went:
#   - into DESTDIR with --prefix /usr: the files land in the staging folder,
#     the Image Viewer entry with them, nothing is run, and the step says so;
#   - into another prefix: the module lands below it, the step warns that
#     gdk-pixbuf will not read it there, the prefix's MIME database knows
#     textures, and no Image Viewer entry is installed (Image Viewer would
#     say "Unrecognized image file format"); one an earlier install left
#     there is removed.
# In both, GIO offers a program for textures exactly where gdk-pixbuf finds
# the loader: GIO's handler lookup over the install's data folder, and
# gdk-pixbuf-query-loaders over the loader folder that stands for the
# system's (the staged one, as the package's own steps would make it, or the
# system's own), agree.
#   install_test.sh BUILD_DIR MODULE_SUBDIR SYSTEM_CACHE QUERY_LOADERS UNINSTALL_SCRIPT [HOST_ENV...]
# HOST_ENV: what gdk-pixbuf-query-loaders needs in its environment to load
# the module (the sanitizer's runtime in a sanitizer build).
set -euo pipefail
build=$1
module_subdir=$2
system_cache=$3
query_loaders=$4
uninstall=$5
shift 5
host_env=("$@")
work=$(mktemp -d "${TMPDIR:-/tmp}/dhtex-install.XXXXXX")
# cmake --install writes the list of installed files into the build tree; a
# real install's list is put back after.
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

# agree WHAT DATA_DIRS MODULE_DIR EXPECTED: GIO, over DATA_DIRS alone (no
# user's folder), offers the Image Viewer entry for textures if and only if
# gdk-pixbuf-query-loaders, over MODULE_DIR (- for the system's folder),
# finds the texture loader; and EXPECTED (yes or no) says whether it does.
agree() {
  local what=$1 data=$2 offered=no found=no
  env -i PATH="$PATH" HOME="$work/no-home" XDG_CONFIG_HOME="$work/no-home" XDG_CONFIG_DIRS="$work/no-config" \
    XDG_DATA_HOME="$work/no-home" XDG_DATA_DIRS="$data" XDG_CACHE_HOME="$work/no-home" \
    gio mime image/x-talvor-texture >"$work/gio.txt" 2>&1
  if grep -q dhtex-image-viewer.desktop "$work/gio.txt"; then offered=yes; fi
  if (if [ "$3" != - ]; then export GDK_PIXBUF_MODULEDIR=$3; fi; env "${host_env[@]}" "$query_loaders" 2>/dev/null) |
    grep -q '"image/x-talvor-texture"'; then found=yes; fi
  [ "$offered" = "$found" ] || fail "$what: GIO offers Image Viewer for textures: $offered; gdk-pixbuf finds the loader: $found"
  echo "$what: Image Viewer offered: $offered, loader found: $found"
  [ "$offered" = "$4" ] || fail "$what: Image Viewer offered: $offered, expected $4; gio mime says: $(cat "$work/gio.txt")"
}

DESTDIR=$work/stage cmake --install "$build" --prefix /usr >"$work/destdir.log" 2>&1 || fail "install into DESTDIR"
[ -f "$work/stage/usr/$module_subdir/libpixbufloader-dhtex.so" ] || fail "no module in DESTDIR/usr/$module_subdir"
[ -f "$work/stage/usr/share/applications/dhtex-image-viewer.desktop" ] || fail "no desktop entry in DESTDIR"
grep -q "loaders cache, the MIME database and the desktop database are not updated" "$work/destdir.log" ||
  fail "no message that DESTDIR skips the updates"
grep -q -- "--update-cache" "$work/destdir.log" || fail "the DESTDIR message does not say what to run"
[ ! -e "$work/stage/usr/share/mime/mime.cache" ] || fail "the MIME database was built under DESTDIR"
# The package's own steps on the target system, run here on the stage.
update-mime-database "$work/stage/usr/share/mime" >/dev/null 2>&1
update-desktop-database "$work/stage/usr/share/applications"
agree "DESTDIR /usr" "$work/stage/usr/share" "$work/stage/usr/$module_subdir" yes

prefix=$work/prefix
# As an install by an earlier version left it: the entry in the prefix's
# desktop database.
mkdir -p "$prefix/share/applications"
cp "$(dirname "$0")/../desktop/dhtex-image-viewer.desktop" "$prefix/share/applications/"
update-desktop-database "$prefix/share/applications"
cmake --install "$build" --prefix "$prefix" >"$work/prefix.log" 2>&1 || fail "install into $prefix"
[ -f "$prefix/$module_subdir/libpixbufloader-dhtex.so" ] || fail "no module in PREFIX/$module_subdir"
grep -q "gdk-pixbuf on this system reads loaders" "$work/prefix.log" || fail "no warning about the module's folder"
# (CMake wraps a warning's lines.)
tr -s ' \n' '  ' <"$work/prefix.log" | grep -q "offers Image Viewer for them is not installed" || fail "the warning does not say Image Viewer is not offered"
grep -q "image/x-talvor-texture" "$prefix/share/mime/globs2" 2>/dev/null || fail "the prefix's MIME database lacks textures"
[ ! -e "$prefix/share/applications/dhtex-image-viewer.desktop" ] || fail "the Image Viewer entry is in the prefix"
! grep -q "dhtex-image-viewer" "$prefix/share/applications/mimeinfo.cache" 2>/dev/null ||
  fail "the prefix's desktop database still offers Image Viewer for textures"
agree "prefix $prefix" "$prefix/share:/usr/share" - no

[ "$(cat "$system_cache")" = "$cache_before" ] || fail "the system's loaders cache changed"

# The install's record goes with its files.
cmake -DRECORDS="$build/installed" -DPREFIX="$prefix" -P "$uninstall" >"$work/uninstall.log" 2>&1 ||
  fail "uninstall from $prefix: $(cat "$work/uninstall.log")"
# What is left is the desktop database that the earlier install made, which
# no longer names the entry.
left=$(cd "$prefix" && find . -type f)
[ "$left" = ./share/applications/mimeinfo.cache ] || fail "after the uninstall $prefix holds $left"

if [ $failures -ne 0 ]; then
  echo "--- DESTDIR install:"; cat "$work/destdir.log"
  echo "--- prefix install:"; cat "$work/prefix.log"
  exit 1
fi
echo "install: DESTDIR and prefix installs as expected"
