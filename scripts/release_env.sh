# SPDX-License-Identifier: MIT
# Sourced by the scripts that use the release tree: installs what the machine
# lacks, configures and builds the release preset, and sets `build` and the
# environment of the project's Wine prefix (start its server with
# tests/wine/wine_env.sh).
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
build=build/release
export WINEPREFIX=$PWD/$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
