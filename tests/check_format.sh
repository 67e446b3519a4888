#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails, naming each file, when a C++ source of the tree is not as
# clang-format (with the tree's .clang-format) would write it. In a git
# checkout the files git tracks count; elsewhere (an unpacked release) every
# .cpp and .h outside build/.
#   check_format.sh SOURCE_DIR [CLANG_FORMAT]
set -euo pipefail
source_dir=$1
clang_format=${2:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
  echo "check_format: $clang_format not found (scripts/setup.sh installs clang-format-14)" >&2
  exit 1
fi
cd "$source_dir"
if [ -e .git ] && command -v git >/dev/null; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "check_format: no C++ files found under $source_dir" >&2
  exit 1
fi
unformatted=()
for f in "${files[@]}"; do
  if ! "$clang_format" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
    unformatted+=("$f")
  fi
done
if [ ${#unformatted[@]} -ne 0 ]; then
  printf 'not formatted (run: clang-format -i FILE): %s\n' "${unformatted[@]}" >&2
  echo "check_format: ${#unformatted[@]} of ${#files[@]} files need clang-format" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
