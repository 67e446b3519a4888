#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# windows_zip_test.sh ZIP DIR VERSION SPI SPH SETUP: unpacks the Windows
# download into DIR and checks it: exactly the files a Windows user gets (with
# dhtex.exe only beside a README line for it), the plug-ins and the installer
# byte for byte the build's, README.txt and LICENSE.txt with CRLF line ends,
# and in every PE file a VERSIONINFO whose file and product versions are
# VERSION (CMake's, as four numbers) and whose product name is dhtex.
set -uo pipefail
zip=$1 dir=$2 version=$3 spi=$4 sph=$5 setup=$6
here=$(dirname "$0")
failed=0
fail() { echo "FAIL: $*"; failed=1; }

rm -rf "$dir"
mkdir -p "$dir"
unzip -q "$zip" -d "$dir" || { echo "FAIL: unzip $zip"; exit 1; }
expected="LICENSE.txt README.txt THIRD-PARTY.md dhtex-setup.exe dhtex.sph dhtex.spi"
[ -e "$dir/dhtex.exe" ] && expected="LICENSE.txt README.txt THIRD-PARTY.md dhtex-setup.exe dhtex.exe dhtex.sph dhtex.spi"
members=$(cd "$dir" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
[ "$members" = "$expected " ] || fail "the zip holds '$members', not '$expected'"
cmp -s "$dir/dhtex.spi" "$spi" || fail "dhtex.spi is not the build's"
cmp -s "$dir/dhtex.sph" "$sph" || fail "dhtex.sph is not the build's"
cmp -s "$dir/dhtex-setup.exe" "$setup" || fail "dhtex-setup.exe is not the build's"
for text in README.txt LICENSE.txt; do
  grep -q $'\r$' "$dir/$text" && ! grep -q $'[^\r]$' "$dir/$text" || fail "$text has lines without CRLF"
done
grep -q "dhtex.spi" "$dir/README.txt" && grep -q "dhtex-setup.exe" "$dir/README.txt" || fail "README.txt names not every file"
grep -q '@' "$dir/README.txt" && fail "README.txt has a placeholder left: $(grep '@' "$dir/README.txt")"
if [ -e "$dir/dhtex.exe" ]; then grep -q '^dhtex.exe' "$dir/README.txt" || fail "README.txt does not say what dhtex.exe is"; fi
grep -q "MIT License" "$dir/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"

for pe in "$dir"/*.spi "$dir"/*.sph "$dir"/*.exe; do
  line=$(python3 "$here/pe_version.py" "$pe") || { fail "$(basename "$pe") has no VERSIONINFO"; continue; }
  read -r _ file_version product_version product_name _ <<<"$line"
  [ "$file_version" = "$version" ] && [ "$product_version" = "$version" ] ||
    fail "$(basename "$pe"): version $file_version/$product_version, not CMake's $version"
  [ "$product_name" = dhtex ] || fail "$(basename "$pe"): product name '$product_name'"
  echo "$(basename "$pe"): ${line#* }"
done
[ $failed -eq 0 ] && echo "windows zip: passed" || echo "windows zip: FAILED"
[ $failed -eq 0 ]
