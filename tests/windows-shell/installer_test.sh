#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# installer_test.sh SETUP HOST32 HOST64 DATA WORK DHTEX COMPARE:
# dhtex-setup.exe /S in $WINEPREFIX installs and registers both DLLs, WIC then
# opens every shared test file (DATA: tests/data/) in 32- and 64-bit programs
# and the thumbnails equal `dhtex thumbnail`'s, and the uninstaller (/S, as
# the Programs list runs it) removes the files, the registration and its own
# entry, leaving the classes keys as they were: LaTeX's .tex and another
# program's thumbnail handler, registered first, are back as they were.
# Then the Susie component: /SUSIEDIR= copies dhtex.spi and dhtex.sph
# ($DHTEX_SPI, $DHTEX_SPH) into that folder, and the uninstaller removes
# those two and nothing else there.
set -uo pipefail
setup=$1 host32=$2 host64=$3 data=$4 work=$5 dhtex=$6 compare=$7
here=$(dirname "$0")
# shellcheck source=wine_shell.sh
source "$here/wine_shell.sh"

begin_test work data setup host32 host64
install_dir="$WINEPREFIX/drive_c/Program Files/dhtex"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\dhtex'

[ ! -e "$install_dir" ] || { echo "FAIL: $install_dir is there before installing"; exit 1; }
export_registry "$work/clean" || exit 1
# LaTeX's .tex and another program's thumbnail handler are there first: the
# uninstaller must give both back as they were.
trap 'remove_other_programs; rm -rf "$short_links_dir"' EXIT
add_latex_and_handler || exit 1
export_registry "$work/before" || exit 1

wine "$setup" /S </dev/null || fail "dhtex-setup.exe /S exited with $?"
for file in x64/dhtex-shell.dll x86/dhtex-shell.dll bin/dhtex.exe uninstall.exe; do
  [ -f "$install_dir/$file" ] || fail "not installed: $file"
done
cmp -s "$install_dir/x64/dhtex-shell.dll" "$DHTEX_SHELL_DLL_X86_64" || fail "x64/dhtex-shell.dll is not the 64-bit build"
cmp -s "$install_dir/x86/dhtex-shell.dll" "$DHTEX_SHELL_DLL_I686" || fail "x86/dhtex-shell.dll is not the 32-bit build"
wine reg query "$uninstall_key" /v QuietUninstallString /reg:64 </dev/null >/dev/null 2>&1 ||
  fail "no entry in the list of installed programs"
for host in "$host32" "$host64"; do
  wine "$host" registered </dev/null || fail "$(basename "$host"): not registered after installing"
  wine "$host" wic "$data" "$work/wic-$(basename "$host" .exe)" </dev/null ||
    fail "$(basename "$host"): WIC checks after installing"
  thumbnails="$work/thumbnail-$(basename "$host" .exe)"
  wine "$host" thumbnail "$data" "$thumbnails" </dev/null &&
    compare_thumbnails "$data" "$thumbnails" "$dhtex" "$compare" ||
    fail "$(basename "$host"): thumbnails after installing"
done

uninstall_and_wait "$install_dir"
for host in "$host32" "$host64"; do
  wine "$host" unregistered </dev/null || fail "$(basename "$host"): still registered after uninstalling"
done
wine reg query "$uninstall_key" /reg:64 </dev/null >/dev/null 2>&1 && fail "the entry in the list of installed programs is left"
[ "$(handler_value)" = "$other_handler" ] || fail "the other program's thumbnail handler is not back: '$(handler_value)'"
export_registry "$work/after" || exit 1
same_classes "$work/before" "$work/after" || fail "uninstalling left the registry changed"
remove_other_programs
export_registry "$work/end" || exit 1
same_classes "$work/clean" "$work/end" || fail "the test left the registry changed"

# A Susie folder that cannot be made (below a file) fails the install, which
# leaves nothing.
echo "a file" >"$WINEPREFIX/drive_c/not-a-folder"
wine "$setup" /S '/SUSIEDIR=C:\not-a-folder\plugins' </dev/null && fail "dhtex-setup.exe /S with an impossible /SUSIEDIR= succeeded"
sleep 1
[ ! -e "$install_dir" ] || { fail "a failed install left $install_dir:"; find "$install_dir"; }
wine reg query "$uninstall_key" /reg:64 </dev/null >/dev/null 2>&1 && fail "a failed install left its uninstall entry"
for host in "$host32" "$host64"; do
  wine "$host" unregistered </dev/null || fail "$(basename "$host"): registered after a failed install"
done

# The Susie component, into a viewer's folder that holds a plug-in of its own.
susie_dir="$WINEPREFIX/drive_c/Viewer With Space/plugins"
rm -rf "$WINEPREFIX/drive_c/Viewer With Space"
mkdir -p "$susie_dir"
echo "another plug-in" >"$susie_dir/other.spi"
wine "$setup" /S '/SUSIEDIR=C:\Viewer With Space\plugins' </dev/null || fail "dhtex-setup.exe /S /SUSIEDIR= exited with $?"
cmp -s "$susie_dir/dhtex.spi" "$DHTEX_SPI" || fail "dhtex.spi is not in the chosen folder, or not the build's"
cmp -s "$susie_dir/dhtex.sph" "$DHTEX_SPH" || fail "dhtex.sph is not in the chosen folder, or not the build's"
wine "$install_dir/uninstall.exe" /S </dev/null || fail "uninstall.exe /S exited with $?"
for _ in $(seq 1 120); do
  [ -e "$install_dir" ] || [ -e "$susie_dir/dhtex.spi" ] || [ -e "$susie_dir/dhtex.sph" ] || break
  sleep 0.5
done
[ ! -e "$susie_dir/dhtex.spi" ] && [ ! -e "$susie_dir/dhtex.sph" ] || fail "the Susie plug-ins are left after uninstalling"
[ -f "$susie_dir/other.spi" ] || fail "uninstalling removed another plug-in from the viewer's folder"
[ ! -e "$install_dir" ] || fail "still installed a minute after uninstalling the Susie component"

[ $failed -eq 0 ] && echo "installer: passed" || echo "installer: $failed failed"
[ $failed -eq 0 ]
