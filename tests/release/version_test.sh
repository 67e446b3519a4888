#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# version_test.sh VERSION SOURCE DHTEX: the one version of project(VERSION)
# reaches what a user sees: `dhtex --version`, debian/changelog's newest entry,
# CHANGELOG.md's newest release, the man page's title line.
set -uo pipefail
version=$1 source=$2 dhtex=$3
failed=0
fail() { echo "FAIL: $*"; failed=1; }
"$dhtex" --version | grep -q "^dhtex $version\b" || fail "dhtex --version says '$("$dhtex" --version | head -1)'"
debian=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
[ "$debian" = "$version" ] || fail "debian/changelog is at $debian"
changelog=$(sed -n 's/^## \[\([0-9][0-9.]*\)\].*/\1/p' "$source/CHANGELOG.md" | head -1)
[ "$changelog" = "$version" ] || fail "CHANGELOG.md's newest release is $changelog"
grep -q '^\.TH DHTEX 1 .*"dhtex @VERSION@"' "$source/cli/man/dhtex.1" || fail "the man page's title does not take the version"
[ $failed -eq 0 ] && echo "version $version everywhere" || echo "versions disagree with CMake's $version"
[ $failed -eq 0 ]
