#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# installer_cli_test.sh SETUP DHTEX_EXE WORK: the installer's command-line
# component in a Wine prefix of its own, made fresh in WORK. dhtex-setup.exe
# /S installs DHTEX_EXE as bin\dhtex.exe and appends bin to the user's PATH
# (HKCU\Environment, its type kept), once however often it is installed;
# `dhtex --version` then runs from a new cmd, as from a console opened after
# the install; the uninstaller (/S) takes out that entry alone and every
# file and registry value the install added: the registry (the user's
# environment, the list of installed programs, the shell's keys) is exported
# before and after and must be the same. Around it: a PATH with an entry
# byte-identical to ours from before the install (it stays), no PATH value
# at all (made, then deleted again), an entry another program appends after
# ours (it stays), our folder in another spelling (it stays, nothing
# appended), and /NOCLI (no dhtex.exe, the PATH untouched).
set -uo pipefail
setup=$1 dhtex_exe=$2 work=$3
here=$(dirname "$0")
# shellcheck source=wine_shell.sh
source "$here/wine_shell.sh"

begin_test work setup dhtex_exe
export WINEPREFIX=$work/prefix
trap 'wineserver -k 2>/dev/null; rm -rf "$short_links_dir"' EXIT
wineboot -i </dev/null >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; exit 1; }

install_dir="$WINEPREFIX/drive_c/Program Files/dhtex"
ours='C:\Program Files\dhtex\bin'
record_key='HKCU\Software\dhtex'

# set_path TYPE VALUE sets the user's PATH; set_path none deletes it.
set_path() {
  if [ "$1" = none ]; then
    wine reg delete 'HKCU\Environment' /v Path /f </dev/null >/dev/null 2>&1
    return 0
  fi
  wine reg add 'HKCU\Environment' /v Path /t "$1" /d "$2" /f </dev/null >/dev/null ||
    { fail "cannot set the PATH to $2"; return 1; }
}
# path_value prints "TYPE VALUE" of the user's PATH, or nothing, from an
# export of the key: reg query prints the text in the console's code page.
path_value() {
  wine reg export 'HKCU\Environment' "$work/environment.reg" /y </dev/null >/dev/null || return 1
  python3 - "$work/environment.reg" <<'END'
import re, sys
text = open(sys.argv[1], encoding="utf-16").read().replace("\\\n  ", "")
for line in text.splitlines():
    if m := re.fullmatch(r'"Path"="(.*)"', line):
        print("REG_SZ", re.sub(r"\\(.)", r"\1", m[1]))
    elif m := re.fullmatch(r'"Path"=hex\(2\):(.*)', line):
        print("REG_EXPAND_SZ", bytes.fromhex(m[1].replace(",", "")).decode("utf-16-le").rstrip("\0"))
END
}
expect_path() {
  local expected=$1 why=$2 actual
  actual=$(path_value)
  [ "$actual" = "$expected" ] || fail "$why: the PATH is '$actual', not '$expected'"
}

install() {
  wine "$setup" /S "$@" </dev/null || { fail "dhtex-setup.exe /S $* exited with $?"; return 1; }
}
uninstall() {
  uninstall_and_wait "$install_dir"
  wine reg query "$record_key" </dev/null >/dev/null 2>&1 && fail "the record of our PATH entry is left"
}

# 1. A PATH of the user's own, with a variable and a name in Japanese: ours
# appended, then gone.
users='%USERPROFILE%\tools;C:\ツール\bin;C:\Other\bin'
set_path REG_EXPAND_SZ "$users"
export_registry "$work/before" || exit 1
install
cmp -s "$install_dir/bin/dhtex.exe" "$dhtex_exe" || fail "bin\\dhtex.exe is not the build's dhtex.exe"
[ "$(ls "$install_dir/bin")" = dhtex.exe ] || fail "bin holds more than dhtex.exe: $(ls "$install_dir/bin")"
expect_path "REG_EXPAND_SZ $users;$ours" "after installing"
install
expect_path "REG_EXPAND_SZ $users;$ours" "after installing a second time"
# A new wine process builds its environment from the registry, as a console
# opened after the install does; its PATH holds the user's entries expanded.
version=$(wine cmd /c 'dhtex --version' </dev/null 2>&1 | tr -d '\r')
expected=$(wine "$dhtex_exe" --version </dev/null 2>&1 | tr -d '\r')
[ -n "$expected" ] && [ "$version" = "$expected" ] ||
  fail "dhtex --version from a new cmd said '$version', not '$expected'"
new_path=$(wine cmd /c 'echo %PATH%' </dev/null | tr -d '\r')
[[ $new_path == *";C:\\users\\"*"\\tools;C:\\"*"\\bin;C:\\Other\\bin;$ours" ]] || fail "a new cmd's PATH is '$new_path'"
export_registry "$work/installed" || exit 1
uninstall
export_registry "$work/after" || exit 1
same_classes "$work/before" "$work/after" || fail "uninstalling left the registry changed"
cmp -s "$work/before.environment.reg" "$work/installed.environment.reg" &&
  fail "the registry export does not show the PATH entry (the comparison would see nothing)"

# 1b. A PATH longer than the 1024 characters an NSIS string holds: kept
# whole. (Wine itself gives programs only the first 1024 characters of the
# user's PATH, so no new cmd is run here.)
long=$users
for i in $(seq 10 70); do long+=";C:\\Long Folder Name Number $i\\bin"; done
[ ${#long} -gt 2000 ] || fail "the long PATH is only ${#long} characters"
set_path REG_EXPAND_SZ "$long"
export_registry "$work/before-long" || exit 1
install
expect_path "REG_EXPAND_SZ $long;$ours" "after installing over a long PATH"
uninstall
export_registry "$work/after-long" || exit 1
same_classes "$work/before-long" "$work/after-long" || fail "uninstalling over a long PATH changed the registry"

# 2. An entry byte for byte ours, from before: the install adds none, and
# the uninstaller leaves it.
set_path REG_SZ "C:\\Other\\bin;$ours"
export_registry "$work/before-same" || exit 1
install
expect_path "REG_SZ C:\\Other\\bin;$ours" "over an entry of the same folder"
wine reg query "$record_key" </dev/null >/dev/null 2>&1 && fail "an entry that was there before is recorded as ours"
uninstall
export_registry "$work/after-same" || exit 1
same_classes "$work/before-same" "$work/after-same" || fail "uninstalling over an entry of the same folder changed the registry"

# 2b. The same folder in another spelling (letter case, a trailing
# backslash, quotes): not appended, and left.
set_path REG_EXPAND_SZ '"c:\PROGRAM FILES\dhtex\bin\";C:\Other\bin'
export_registry "$work/before-spelling" || exit 1
install
expect_path 'REG_EXPAND_SZ "c:\PROGRAM FILES\dhtex\bin\";C:\Other\bin' "over another spelling of our folder"
uninstall
export_registry "$work/after-spelling" || exit 1
same_classes "$work/before-spelling" "$work/after-spelling" ||
  fail "uninstalling over another spelling of our folder changed the registry"

# 3. No PATH value: made for ours, deleted again.
set_path none
export_registry "$work/before-none" || exit 1
install
expect_path "REG_EXPAND_SZ $ours" "made by the install"
uninstall
expect_path "" "after uninstalling where there was no PATH"
export_registry "$work/after-none" || exit 1
same_classes "$work/before-none" "$work/after-none" || fail "uninstalling where there was no PATH changed the registry"

# 4. Another program appends its entry after ours: it stays.
set_path REG_EXPAND_SZ 'C:\Other\bin'
install
set_path REG_EXPAND_SZ "C:\\Other\\bin;$ours;C:\\Later\\bin"
uninstall
expect_path 'REG_EXPAND_SZ C:\Other\bin;C:\Later\bin' "after uninstalling with an entry added after ours"

# 5. /NOCLI: no command line, the PATH untouched.
export_registry "$work/before-nocli" || exit 1
install /NOCLI
[ -e "$install_dir/bin" ] && fail "/NOCLI installed $(ls "$install_dir/bin")"
[ -f "$install_dir/x64/dhtex-shell.dll" ] || fail "/NOCLI left out the shell extension"
expect_path 'REG_EXPAND_SZ C:\Other\bin;C:\Later\bin' "after installing with /NOCLI"
wine reg query "$record_key" </dev/null >/dev/null 2>&1 && fail "/NOCLI recorded a PATH entry"
uninstall
export_registry "$work/after-nocli" || exit 1
same_classes "$work/before-nocli" "$work/after-nocli" || fail "/NOCLI: uninstalling changed the registry"

[ $failed -eq 0 ] && echo "installer's command line: passed" || echo "installer's command line: $failed failed"
[ $failed -eq 0 ]
