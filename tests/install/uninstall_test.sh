#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Install and uninstall of this build tree, everything it builds at once:
#   - a prefix like /usr/local, already holding another program's files, a
#     MIME database of its own and a desktop database, installed into twice;
#     a second, new prefix installed into after it;
#   - every file each install step put there (the Qt plug-ins and KDE's
#     thumbnail creator, installed by builds of their own, included) is in
#     the install's record;
#   - uninstalling the first prefix leaves exactly what it held before
#     (listing before and after), its MIME database refreshed without the
#     texture type and still knowing the other program's; the second prefix
#     is untouched by that, and its own uninstall leaves nothing, not even
#     the prefix folder the install created;
#   - an uninstall that cannot remove a file (a user without the right to)
#     fails, names the file and keeps the record, and once it can, the next
#     one completes;
#   - uninstalling a prefix this tree did not install into fails and says so.
#   uninstall_test.sh BUILD_DIR UNINSTALL_SCRIPT PARTS...  (PARTS: qt kio gdk-pixbuf thumbnailer;
#   with qt, the Qt 6 plug-in too where BUILD_DIR holds its build)
set -uo pipefail
build=$1 uninstall=$2
shift 2
parts=" $* "
work=$(mktemp -d "${TMPDIR:-/tmp}/dhtex-uninstall.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# listing DIR: every entry below DIR with its type, sorted.
listing() { (cd "$1" && find . -mindepth 1 -printf '%y %p\n' | LC_ALL=C sort); }
# uninstall PREFIX: the uninstall target's script for one prefix.
uninstall() { cmake -DRECORDS="$build/installed" -DPREFIX="$1" -P "$uninstall" >"$work/uninstall.log" 2>&1; }
record_of() { echo "$build/installed/$(printf '%s' "$1" | md5sum | cut -d' ' -f1).cmake"; }

# ---- a prefix like /usr/local with another program in it
local=$work/local
mkdir -p "$local/bin" "$local/lib" "$local/share/mime/packages" "$local/share/applications"
printf '#!/bin/sh\n' >"$local/bin/other-tool"
cat >"$local/share/mime/packages/other.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-other-program"><glob pattern="*.other"/></mime-type>
</mime-info>
EOF
update-mime-database "$local/share/mime" >/dev/null 2>&1
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other-tool %%f\nMimeType=application/x-other-program;\n' \
  >"$local/share/applications/other.desktop"
update-desktop-database "$local/share/applications"
before=$(listing "$local")

for round in 1 2; do
  cmake --install "$build" --prefix "$local" >"$work/install-local-$round.log" 2>&1 ||
    { cat "$work/install-local-$round.log"; fail "install $round into $local"; }
done
fresh=$work/fresh/prefix
cmake --install "$build" --prefix "$fresh" >"$work/install-fresh.log" 2>&1 ||
  { cat "$work/install-fresh.log"; fail "install into $fresh"; }

# What each part installs is there, and every file in the prefixes that the
# install put there (all but the MIME database's own) is in its record.
expected=(bin/dhtex share/mime/packages/dhtex-texture.xml share/dhtex/talvor-texture.magic)
[[ $parts == *" thumbnailer "* ]] && expected+=(share/thumbnailers/dhtex.thumbnailer)
[[ $parts == *" gdk-pixbuf "* ]] && expected+=("$(cd "$fresh" && find lib -name libpixbufloader-dhtex.so)")
[[ $parts == *" qt "* ]] && expected+=("$(cd "$fresh" && find lib -path '*qt5/plugins/imageformats/dhtex_tex.so')")
[[ $parts == *" qt "* && -d $build/qt6 ]] && expected+=("$(cd "$fresh" && find lib -path '*qt6/plugins/imageformats/dhtex_tex.so')")
[[ $parts == *" kio "* ]] && expected+=("$(cd "$fresh" && find lib -path '*qt5/plugins/kf5/thumbcreator/dhtexthumbnail.so')")
for prefix in "$local" "$fresh"; do
  for file in "${expected[@]}"; do
    [ -n "$file" ] && [ -f "$prefix/$file" ] || fail "$prefix lacks ${file:-a file of the parts $parts}"
  done
  record=$(record_of "$prefix")
  [ -f "$record" ] || { fail "no record $record of the install into $prefix"; continue; }
  (cd "$prefix" && find . -type f ! -path './share/mime/*' -o -path './share/mime/packages/*' -type f) | sed 's|^\.||' |
    while read -r file; do
      grep -qxF "  [==[$prefix$file]==]" "$record" || [[ $prefix == "$local" && $before == *" .$file"* ]] ||
        echo "$file"
    done >"$work/unrecorded"
  [ ! -s "$work/unrecorded" ] || fail "the record of $prefix lacks $(tr '\n' ' ' <"$work/unrecorded")"
done
grep -q "image/x-talvor-texture" "$local/share/mime/globs2" || fail "$local's MIME database lacks textures"

# ---- uninstalling the first prefix
uninstall "$local" || { cat "$work/uninstall.log"; fail "uninstall from $local"; }
after=$(listing "$local")
[ "$after" = "$before" ] || fail "$local differs from before the install:
$(diff <(echo "$before") <(echo "$after"))"
! grep -rq "talvor" "$local/share/mime" || fail "$local's MIME database still knows textures"
grep -q "application/x-other-program" "$local/share/mime/globs2" || fail "$local's MIME database lost the other program's type"
grep -q "application/x-other-program=other.desktop" "$local/share/applications/mimeinfo.cache" ||
  fail "$local's desktop database lost the other program's entry"
[ ! -e "$(record_of "$local")" ] || fail "the record of $local outlives its uninstall"
[ -f "$fresh/bin/dhtex" ] || fail "uninstalling $local took $fresh/bin/dhtex"

# ---- uninstalling the second
uninstall "$fresh" || { cat "$work/uninstall.log"; fail "uninstall from $fresh"; }
[ -z "$(listing "$work/fresh")" ] || fail "after its uninstall $work/fresh holds $(listing "$work/fresh")"

# ---- an uninstall without the right to remove one file, bin/dhtex: as
# nobody when run as root, the prefix nobody's but for bin/ (with a copy of
# the record, as the build tree may be closed to nobody), else with the
# prefix's bin/ read-only
blocked=$work/blocked
cmake --install "$build" --prefix "$blocked" >"$work/install-blocked.log" 2>&1 ||
  { cat "$work/install-blocked.log"; fail "install into $blocked"; }
mkdir -p "$work/records"
cp "$(record_of "$blocked")" "$work/records/"
cp "$uninstall" "$work/uninstall.cmake"
if [ "$(id -u)" -eq 0 ]; then
  chmod -R a+rX "$work"
  chown -R nobody:nogroup "$blocked"
  chown root:root "$blocked/bin"
  as_other=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
else
  chmod a-w "$blocked/bin"
  as_other=()
fi
if "${as_other[@]}" cmake -DRECORDS="$work/records" -DPREFIX="$blocked" -P "$work/uninstall.cmake" >"$work/uninstall.log" 2>&1; then
  fail "an uninstall that cannot remove $blocked/bin/dhtex succeeds"
else
  grep -q "could not remove $blocked/bin/dhtex" "$work/uninstall.log" || fail "the failed uninstall does not name bin/dhtex: $(cat "$work/uninstall.log")"
  [ -f "$work/records/$(basename "$(record_of "$blocked")")" ] || fail "the failed uninstall dropped its record"
  [ -f "$blocked/bin/dhtex" ] || fail "$blocked/bin/dhtex is gone after all"
fi
chmod u+w "$blocked/bin"
uninstall "$blocked" || { cat "$work/uninstall.log"; fail "the uninstall from $blocked once it can"; }
[ ! -e "$blocked" ] || fail "after its uninstall $blocked holds $(listing "$blocked")"

# ---- a prefix not installed into (any more)
if uninstall "$local"; then
  fail "uninstalling from $local twice succeeds"
elif ! grep -q "has not installed into $local" "$work/uninstall.log"; then
  fail "the second uninstall from $local does not say why: $(cat "$work/uninstall.log")"
fi

if [ $failures -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "installed into two prefixes and uninstalled: nothing of ours left, nothing of others' lost"
