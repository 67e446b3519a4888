#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A build on a machine with only the command line's libraries (libspng with
# zlib, libdeflate, CLI11): everything else is hidden from the configure
# (only_cli_libraries.cmake, and pkg-config sees only those .pc files).
#   - A plain configure builds the command line and the thumbnailer entry,
#     leaves every other part out and says why; the install holds those and
#     nothing else, the installed dhtex runs and converts as the main
#     build's does, and the uninstall target removes it all.
#   - With every part OFF the install is bin/dhtex alone, with its man page and bash completion.
#   - Asking for a part (ON, as the presets do) whose needs are missing fails
#     the configure, naming the missing package; so does a value that is not
#     ON, OFF or AUTO. The presets ask for every part.
#   cli_only_test.sh CMAKE SOURCE_DIR WORK GENERATOR CXX_COMPILER MAIN_DHTEX SAMPLE
set -uo pipefail
cmake=$1 source=$2 work=$3 generator=$4 cxx=$5 main_dhtex=$6 sample=$7
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work/pc"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The command line's .pc files and those they require, and no other.
modules=(spng libdeflate)
for ((i = 0; i < ${#modules[@]}; i++)); do
  module=${modules[i]}
  ln -sf "$(pkg-config --variable=pcfiledir "$module")/$module.pc" "$work/pc/" || { echo "FAIL: no $module.pc"; exit 1; }
  for required in $(pkg-config --print-requires --print-requires-private "$module" | awk '{print $1}'); do
    [ -e "$work/pc/$required.pc" ] || modules+=("$required")
  done
done

tree=$work/tree
# configure ARGS...: the hidden machine's configure of the one tree, output in configure.log.
configure() {
  env -u PKG_CONFIG_PATH PKG_CONFIG_LIBDIR="$work/pc" "$cmake" -S "$source" -B "$tree" -G "$generator" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PROJECT_INCLUDE="$here/only_cli_libraries.cmake" "$@" >"$work/configure.log" 2>&1
}
parts=(DHTEX_BUILD_TESTS DHTEX_BUILD_BENCH DHTEX_THUMBNAILER DHTEX_GDK_PIXBUF_LOADER DHTEX_QT_PLUGINS
       DHTEX_KIO_THUMBNAILER DHTEX_GIMP_PLUGIN DHTEX_WINDOWS_BUILDS DHTEX_WEB)
# installed PREFIX: the files the install's manifest lists, relative to PREFIX, sorted.
installed() { sed "s|^$1/||" "$tree/install_manifest.txt" | sort | tr '\n' ' '; }

# ---- a plain configure, build and install
if ! configure; then
  cat "$work/configure.log"; echo "FAIL: a plain configure with only the command line's libraries"; exit 1
fi
summary=$(grep -- '-- dhtex: optional parts built:' "$work/configure.log")
[ "$(grep -c -- '-- dhtex: optional parts built:' "$work/configure.log")" -eq 1 ] || fail "not one summary line"
for left_out in "the tests (missing GoogleTest" "the benchmarks (missing Google Benchmark" \
                "the gdk-pixbuf loader (missing gdk-pixbuf" "the Qt plug-ins (missing Qt 5" \
                "KDE's thumbnail creator (missing the Qt plug-ins" "the GIMP plug-in (missing GIMP 2.10's libgimp" "the Windows DLLs and installer (missing i686-w64-mingw32-g++" \
                "the WebAssembly module (missing emcc (emscripten)"; do
  [[ $summary == *"Left out:"*"$left_out"* ]] || fail "the summary does not leave out '$left_out': $summary"
done
[[ $summary == *"built: the thumbnailer entry. Left out"* ]] || fail "the summary does not build just the thumbnailer entry: $summary"

"$cmake" --build "$tree" -j 3 >"$work/build.log" 2>&1 || { tail -30 "$work/build.log"; fail "the plain build"; }
"$cmake" --install "$tree" --prefix "$work/plain" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "the plain install"; }
command_line="bin/dhtex share/bash-completion/completions/dhtex share/man/man1/dhtex.1 "
expected="bin/dhtex share/bash-completion/completions/dhtex share/dhtex/talvor-texture.magic share/man/man1/dhtex.1 share/mime/packages/dhtex-texture.xml share/thumbnailers/dhtex.thumbnailer "
[ "$(installed "$work/plain")" = "$expected" ] || fail "the plain install holds $(installed "$work/plain"), not $expected"

dhtex=$work/plain/bin/dhtex
"$dhtex" --version >"$work/version.txt" 2>&1 || fail "the installed dhtex --version exits $?"
grep -Eq '[0-9]+\.[0-9]+\.[0-9]+' "$work/version.txt" || fail "dhtex --version says no version: $(cat "$work/version.txt")"
"$dhtex" convert "$sample" "$work/installed.png" || fail "the installed dhtex convert exits $?"
"$main_dhtex" convert "$sample" "$work/main.png" || fail "the main build's dhtex convert exits $?"
cmp -s "$work/installed.png" "$work/main.png" || fail "the installed dhtex converts unlike the main build's"
# The uninstall target takes it all away again, the MIME database the install
# made and the prefix folder included.
"$cmake" --build "$tree" --target uninstall >"$work/uninstall.log" 2>&1 || { cat "$work/uninstall.log"; fail "the uninstall target"; }
[ ! -e "$work/plain" ] || fail "after the uninstall target the prefix holds $(cd "$work/plain" && find . -mindepth 1)"

# ---- every part OFF: the command line alone
off=()
for part in "${parts[@]}"; do off+=("-D$part=OFF"); done
configure "${off[@]}" || { cat "$work/configure.log"; fail "the configure with every part OFF"; }
"$cmake" --build "$tree" -j 3 >"$work/build.log" 2>&1 || { tail -30 "$work/build.log"; fail "the build with every part OFF"; }
"$cmake" --install "$tree" --prefix "$work/off" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "the install with every part OFF"; }
[ "$(installed "$work/off")" = "$command_line" ] || fail "with every part OFF the install holds $(installed "$work/off")"
[ "$(cd "$work/off" && find . ! -type d | LC_ALL=C sort | sed 's|^\./||' | tr '\n' ' ')" = "$command_line" ] || fail "with every part OFF the prefix holds $(cd "$work/off" && find . ! -type d)"

# ---- a part asked for whose needs are missing: PART=VALUE and what the error must name
while read -r request named; do
  part=${request%%=*}
  if configure "${off[@]}" "-D$request"; then
    fail "-D$request configures on a machine without $named"
  elif ! grep -q "$part" "$work/configure.log" || ! grep -qF -- "$named" "$work/configure.log"; then
    fail "-D$request fails without naming $part and $named:"; cat "$work/configure.log"
  fi
done <<'CASES'
DHTEX_BUILD_TESTS=ON libgtest-dev
DHTEX_BUILD_BENCH=ON libbenchmark-dev
DHTEX_GDK_PIXBUF_LOADER=ON libgdk-pixbuf-2.0-dev
DHTEX_QT_PLUGINS=ON qtbase5-dev
DHTEX_KIO_THUMBNAILER=ON libkf5kio-dev
DHTEX_GIMP_PLUGIN=ON libgimp2.0-dev
DHTEX_WINDOWS_BUILDS=ON g++-mingw-w64-x86-64
DHTEX_WINDOWS_BUILDS=ON nsis
DHTEX_WEB=ON emscripten
DHTEX_QT_PLUGINS=maybe ON, OFF or AUTO
CASES

# ---- the presets ask for every part (a part they left at AUTO would be
# skipped quietly where its needs are missing), but the WebAssembly module:
# where emscripten or Node is missing, its test says it is skipped and why.
for part in "${parts[@]}"; do
  [ "$part" = DHTEX_WEB ] && continue
  jq -e --arg part "$part" '.configurePresets[] | select(.name == "base") | .cacheVariables[$part] == "ON"' \
    "$source/CMakePresets.json" >/dev/null || fail "the presets' base does not set $part ON"
done
for preset in release asan fuzz; do
  jq -e --arg preset "$preset" '.configurePresets[] | select(.name == $preset) | .inherits == "base"' \
    "$source/CMakePresets.json" >/dev/null || fail "the preset $preset does not inherit the base"
done
# And the list of parts above is the build's.
declared=$(grep -o 'dhtex_part(DHTEX_[A-Z_]*' "$source/CMakeLists.txt" | sed 's/dhtex_part(//' | sort | tr '\n' ' ')
[ "$declared" = "$(printf '%s\n' "${parts[@]}" | sort | tr '\n' ' ')" ] || fail "the build declares the parts $declared"

if [ $failures -ne 0 ]; then exit 1; fi
echo "a machine with only the command line's libraries builds and installs it; missing parts asked for fail loudly"
