#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A Qt plug-in (the image-format one, loaded into every Qt program that reads
# images, or KDE's thumbnail creator) exports Qt's plug-in entry points and
# nothing of its own (no decoder symbol can clash with a program's).
# Usage: check_exports.sh NM PLUGIN
set -euo pipefail
nm=$1 plugin=$2
symbols=$("$nm" -D --defined-only --format=posix "$plugin" | awk '{print $1}')
echo "$symbols"
echo "$symbols" | grep -qx 'qt_plugin_instance' || { echo "qt_plugin_instance is not exported" >&2; exit 1; }
others=$(echo "$symbols" | grep -vx -E 'qt_plugin_instance|qt_plugin_query_metadata(_v2)?|__bss_start|_edata|_end|_init|_fini' || true)
if [ -n "$others" ]; then
  echo "exports beyond Qt's entry points:" >&2
  echo "$others" >&2
  exit 1
fi
