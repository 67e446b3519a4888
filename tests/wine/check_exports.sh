#!/usr/bin/env bash
# check_exports.sh OBJDUMP DLL MODULE FORMAT: the DLL is a PE file of FORMAT,
# names itself MODULE, exports exactly the five entry points by plain name and
# imports from Windows system DLLs only.
set -uo pipefail
objdump=$1 dll=$2 module=$3 format=$4
dump=$("$objdump" -p "$dll") || { echo "cannot read $dll"; exit 1; }
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

grep -q "file format $format" <<<"$dump" || fail "$dll is not $format"
grep -Eq "^Name[[:space:]]+[0-9a-f]+ $module\$" <<<"$dump" || fail "export directory does not name the module $module"

exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | tail -n +2 | grep -Eo '\] [^ ]+$' | cut -c3- | sort | tr '\n' ' ')
expected="GetPicture GetPictureInfo GetPluginInfo GetPreview IsSupported "
[ "$exports" = "$expected" ] || fail "exports are '$exports', expected '$expected'"

imports=$(grep -Eo 'DLL Name: .*' <<<"$dump" | cut -d' ' -f3 | tr 'A-Z' 'a-z' | sort -u)
for dll_name in $imports; do
  case $dll_name in
    kernel32.dll | msvcrt.dll) ;;
    *) fail "imports from $dll_name, which is no Windows system DLL" ;;
  esac
done
[ -n "$imports" ] || fail "no import table found"

echo "$module: exports and imports checked"
[ $failed -eq 0 ]
