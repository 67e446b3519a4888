#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Gwenview opens a texture through the Qt plug-in: its window shows the
# texture's picture 1:1, with its transparency over Gwenview's background.
# Usage: gwenview_test.sh DESKTOP_CHECK PLUGIN_DIR MIME_XML TEXTURE WORK_ROOT
set -euo pipefail
check=$1 plugin_dir=$2 mime_xml=$3 texture=$4 root=$5
source "$(dirname "$0")/session.sh"
session_start "$root" "$plugin_dir" "$mime_xml"

session_run gwenview "$texture"
session_wait_window 90 gwenview
"$check" screen "$texture" "$SESSION_WORK/gwenview-$(basename "$texture" .tex).png" 90
session_ok=1
