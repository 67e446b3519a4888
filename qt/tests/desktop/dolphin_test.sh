#!/usr/bin/env bash
# Dolphin, for a fresh user with no settings, shows a folder of textures in
# its icon view and writes a freedesktop thumbnail of each into
# ~/.cache/thumbnails, through kio-extras' image thumbnailer and the Qt
# plug-in. KIO caches thumbnails only for files on the same device as the
# cache, so the folder is inside the fresh HOME.
# Usage: dolphin_test.sh DESKTOP_CHECK PLUGIN_DIR MIME_XML SAMPLES_DIR WORK_ROOT
set -euo pipefail
check=$1 plugin_dir=$2 mime_xml=$3 samples=$4 root=$5
source "$(dirname "$0")/session.sh"
session_start "$root" "$plugin_dir" "$mime_xml"

folder=$HOME/textures
mkdir -p "$folder"
cp "$samples"/*.tex "$folder/"
session_run dolphin --new-window "$folder"
session_wait_window 90 dolphin
"$check" thumbnails "$HOME/.cache/thumbnails" 120 "$folder"/*.tex
# For people: what the icon view shows.
sleep 1
"$check" grab "$SESSION_WORK/dolphin-icons.png"
session_ok=1
