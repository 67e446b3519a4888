#!/usr/bin/env bash
# Dolphin, for a fresh user with no settings, shows a folder of textures in
# its icon view and writes a freedesktop thumbnail of each into
# ~/.cache/thumbnails, through kio-extras' image thumbnailer and the Qt
# plug-in. KIO caches thumbnails only for files on the same device as the
# cache, so the folder is inside the fresh HOME.
# With PREVIEW_PLUGINS, the user has saved Dolphin's Preview settings with
# just those previewers ticked (dolphinrc [PreviewSettings] Plugins).
# Usage: dolphin_test.sh DESKTOP_CHECK PLUGIN_DIR MIME_XML SAMPLES_DIR WORK_ROOT [PREVIEW_PLUGINS]
set -euo pipefail
check=$1 plugin_dir=$2 mime_xml=$3 samples=$4 root=$5 preview_plugins=${6-}
source "$(dirname "$0")/session.sh"
session_start "$root" "$plugin_dir" "$mime_xml"
if [ -n "$preview_plugins" ]; then
  printf '[PreviewSettings]\nPlugins=%s\n' "$preview_plugins" >"$HOME/.config/dolphinrc"
fi

folder=$HOME/textures
mkdir -p "$folder"
cp "$samples"/*.tex "$folder/"
session_run dolphin --new-window "$folder"
session_wait_window 90 dolphin
"$check" thumbnails "$HOME/.cache/thumbnails" 120 "$folder"/*.tex
# For people: what the icon view shows.
sleep 1
"$check" grab "$SESSION_WORK/dolphin-icons${preview_plugins:+-saved-settings}.png"
session_ok=1
