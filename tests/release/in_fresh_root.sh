#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Run by fresh_root_test.sh inside the fresh Debian 12 root: the packages in
# /tmp/debs installed with one `apt install`, used, then purged.
set -uo pipefail
export DEBIAN_FRONTEND=noninteractive
failed=0
fail() { echo "FAIL: $*"; failed=1; }
data=/tmp/data
probe=/opt/probe

apt-get update -q >/tmp/apt-update.log 2>&1 || { tail /tmp/apt-update.log; echo "FAIL: apt-get update"; exit 1; }
cd /tmp/debs || exit 1
packages=$(for deb in *.deb; do dpkg-deb -f "$deb" Package; done | sort | tr '\n' ' ')
echo "=== apt install ./*.deb ($packages)"
apt-get install -y -q ./*.deb >/tmp/apt-install.log 2>&1 || { tail -30 /tmp/apt-install.log; echo "FAIL: apt install"; exit 1; }
cd /tmp || exit 1

dhtex convert "$data/ring-dxt1.tex" /tmp/ring.png || fail "dhtex convert"
[ "$($probe/probe_pixbuf pixels /tmp/ring.png)" = "$($probe/probe_pixbuf pixels "$data/ring-dxt1.png")" ] ||
  fail "dhtex convert's picture is not the expected one"
dhtex --version | grep -q "^dhtex " || fail "dhtex --version: $(dhtex --version)"

man_page=$(man -P cat dhtex 2>&1)
grep -q "dhtex - show, convert" <<<"$man_page" && grep -q "EXIT STATUS" <<<"$man_page" ||
  fail "man dhtex does not show the page: $(head -3 <<<"$man_page")"

completion=$(bash -c 'source /usr/share/bash-completion/bash_completion
  _completion_loader dhtex
  function=$(complete -p dhtex | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
  COMP_WORDS=(dhtex conv); COMP_CWORD=1; COMP_LINE="dhtex conv"; COMP_POINT=${#COMP_LINE}
  "$function" dhtex conv dhtex
  echo "${COMPREPLY[*]}"' 2>&1)
[ "$completion" = convert ] || fail "bash completes 'dhtex conv' to '$completion', not 'convert'"

expected=$($probe/probe_pixbuf pixels "$data/ring-dxt1.png")
got=$($probe/probe_pixbuf pixels "$data/ring-dxt1.tex" 2>&1)
[ "$got" = "$expected" ] || fail "gdk-pixbuf gives '$got' for the texture, not the expected '$expected'"
for major in 5 6; do
  got=$($probe/probe_qt$major "$data/ring-dxt1.tex" 2>&1)
  [ "$got" = "$expected" ] || fail "Qt $major's QImageReader gives '$got' for the texture, not '$expected'"
done

entry=/usr/share/thumbnailers/dhtex.thumbnailer
if grep -q '^MimeType=image/x-talvor-texture;' "$entry" 2>/dev/null; then
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  exec_line=${exec_line//%s/64}
  exec_line=${exec_line//%i/$data/ring-dxt1.tex}
  exec_line=${exec_line//%o//tmp/thumbnail.png}
  $exec_line && $probe/probe_pixbuf pixels /tmp/thumbnail.png | grep -q '^64x' || fail "the thumbnailer entry's command: $exec_line"
else
  fail "no thumbnailer entry for the texture type in $entry"
fi
[ -f /usr/lib/x86_64-linux-gnu/qt5/plugins/kf5/thumbcreator/dhtexthumbnail.so ] || fail "no KIO thumbnail creator"

[ "$($probe/probe_pixbuf type "$data/ring-dxt1.tex")" = image/x-talvor-texture ] || fail "GIO's type of a texture"
[ "$($probe/probe_pixbuf type "$data/latex.tex")" = text/x-tex ] || fail "GIO's type of a LaTeX file"
cache=$(ls /usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/2.10.0/loaders.cache)
grep -q libpixbufloader-dhtex.so "$cache" || fail "the loader is not in gdk-pixbuf's cache"

echo "=== apt purge"
for package in $packages; do dpkg -L "$package"; done | sort -u >/tmp/files-before
apt-get purge -y -q $packages >/tmp/apt-purge.log 2>&1 || { tail -20 /tmp/apt-purge.log; fail "apt purge"; }
left=0
while read -r path; do
  [ -e "$path" ] && [ ! -d "$path" ] && { echo "left after purging: $path"; left=1; }
done </tmp/files-before
# The folders only ours had in them. (man-db keeps a formatted copy of a page
# it showed in /var/cache/man, its own cache, which it prunes itself.)
for path in /usr/share/doc/dhtex /usr/share/doc/gdk-pixbuf-dhtex-loader /usr/share/doc/kio-dhtex-thumbnailer \
  /usr/share/doc/qt5-image-formats-plugin-dhtex /usr/share/doc/qt6-image-formats-plugin-dhtex; do
  [ -e "$path" ] && { echo "left after purging: $path"; left=1; }
done
find / -xdev \( -name '*dhtex*' -o -name 'x-talvor-texture*' \) -not -path '/tmp/*' -not -path '/opt/probe/*' \
  -not -path '/var/lib/dpkg/*' -not -path '/var/cache/apt/*' -not -path '/var/cache/man/*' -not -path '/var/lib/apt/*' -not -path '/var/log/*' \
  2>/dev/null | sed 's/^/left after purging: /' | grep . && left=1
[ $left -eq 0 ] || fail "apt purge left files of the packages"
grep -q libpixbufloader-dhtex.so "$cache" && fail "the loader is still in gdk-pixbuf's cache after purging"
grep -q talvor /usr/share/mime/types && fail "the texture type is still in the MIME database after purging"
[ "$($probe/probe_pixbuf type "$data/ring-dxt1.tex")" = image/x-talvor-texture ] && fail "GIO still types textures"

[ $failed -eq 0 ] && echo "fresh root: passed" || echo "fresh root: FAILED"
[ $failed -eq 0 ]
