#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_exports.sh OBJDUMP DLL MODULE FORMAT [EXPORTS [SYSTEM_DLLS]]: the DLL
# is a PE file of FORMAT, names itself MODULE, exports exactly EXPORTS by plain
# name (the plug-in's five entry points unless given; "": a program, which
# exports nothing and has no export directory), imports only from
# SYSTEM_DLLS (kernel32.dll and msvcrt.dll unless given), and keeps no 32-byte
# vector on the stack with a move that demands 32-byte alignment.
set -uo pipefail
objdump=$1 dll=$2 module=$3 format=$4
expected_exports=${5-GetPicture GetPictureInfo GetPluginInfo GetPreview IsSupported}
system_dlls=${6:-kernel32.dll msvcrt.dll}
dump=$("$objdump" -p "$dll") || { echo "cannot read $dll"; exit 1; }
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

grep -q "file format $format" <<<"$dump" || fail "$dll is not $format"
[ -z "$expected_exports" ] || grep -Eq "^Name[[:space:]]+[0-9a-f]+ $module\$" <<<"$dump" ||
  fail "export directory does not name the module $module"

exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | tail -n +2 | grep -Eo '\] [^ ]+$' | cut -c3- | sort | tr '\n' ' ')
expected=
[ -z "$expected_exports" ] || expected=$(tr ' ' '\n' <<<"$expected_exports" | sort | tr '\n' ' ')
[ "$exports" = "$expected" ] || fail "exports are '$exports', expected '$expected'"

imports=$(grep -Eo 'DLL Name: .*' <<<"$dump" | cut -d' ' -f3 | tr 'A-Z' 'a-z' | sort -u)
for dll_name in $imports; do
  grep -qwF -- "$dll_name" <<<"$system_dlls" || fail "imports from $dll_name, which is no Windows system DLL"
done
[ -n "$imports" ] || fail "no import table found"

# Windows keeps the stack aligned to 16 bytes only, and the compiler cannot
# align it further in every function of a Windows DLL: an aligned move of a
# ymm register to or from the stack would fault in a host's thread.
aligned=$("$objdump" -d "$dll" | grep -E 'vmov(dqa|aps|apd|ntdq|ntps)[[:space:]].*%ymm' | grep -E '\(%[re](sp|bp)' | head -n 3)
[ -z "$aligned" ] || fail "aligned 32-byte moves on the stack: $aligned"

echo "$module: exports ($exports), imports and stack moves checked"
[ $failed -eq 0 ]
