#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails, naming each file, when a source file of the tree does not carry the
# project's licence line ("SPDX-License-Identifier: MIT") in its first two
# lines (after a #! line). Source files: C++, shell, CMake, Python, NSIS,
# JavaScript, HTML, CSS, templates of them, debian/rules and .ci/run. In a
# git checkout the files git tracks count; elsewhere every such file outside
# build/.
#   check_licence.sh SOURCE_DIR
set -euo pipefail
cd "$1"
if [ -e .git ] && command -v git >/dev/null; then
  mapfile -t all < <(git ls-files)
else
  mapfile -t all < <(find . -path ./build -prune -o -type f -print | sed 's|^\./||' | sort)
fi
files=()
for f in "${all[@]}"; do
  case $f in
    fuzz/corpus/* | samples/* | tests/data/* | docs/*) continue ;;
    *.cpp | *.h | *.sh | *.cmake | *.cmake.in | *.py | *.nsi | *.js | *.mjs | *.html | *.css | CMakeLists.txt | */CMakeLists.txt | debian/rules | .ci/run)
      files+=("$f") ;;
  esac
done
if [ ${#files[@]} -eq 0 ]; then
  echo "check_licence: no source files found under $1" >&2
  exit 1
fi
missing=()
for f in "${files[@]}"; do
  head -n 2 "$f" | grep -q 'SPDX-License-Identifier: MIT' || missing+=("$f")
done
if [ ${#missing[@]} -ne 0 ]; then
  printf 'no licence line: %s\n' "${missing[@]}" >&2
  echo "check_licence: ${#missing[@]} of ${#files[@]} source files lack 'SPDX-License-Identifier: MIT'" >&2
  exit 1
fi
echo "check_licence: ${#files[@]} source files carry the licence line"
