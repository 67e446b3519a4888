#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Dolphin, for a fresh user with no settings, shows a folder of textures in
# its icon view and writes a freedesktop thumbnail of each into
# ~/.cache/thumbnails. Dolphin types a listed `*.tex` by its name, as LaTeX,
# so the project's thumbnail creator makes those; a texture with no extension
# is typed by its content. KIO caches thumbnails only for files on the same
# device as the cache, so the folder is inside the fresh HOME.
# Real LaTeX files lie beside them, named `*.tex` too: Dolphin asks the
# creator about them as well, which declines without a crash, and they get no
# thumbnail.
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
# A texture whose name says nothing: KDE types it by its content.
cp "$samples/ring-dxt3.tex" "$folder/ring-no-extension"
textures=("$folder"/*.tex "$folder/ring-no-extension")
latex=("$folder/paper.tex" "$folder/notes.tex")
printf '%% !TEX program = pdflatex\n\\documentclass{article}\n\\begin{document}\nTalvor Texture file\n\\end{document}\n' \
  >"${latex[0]}"
printf '\\documentclass{article}\n\\begin{document}\nNotes.\n\\end{document}\n' >"${latex[1]}"
# The creator says why it made no thumbnail (in Dolphin's output: the KIO
# workers are Dolphin's own children).
export QT_LOGGING_RULES=dhtex.thumbnail.info=true
session_run dolphin --new-window "$folder"
dolphin_pid=${session_pids[-1]}
session_wait_window 90 dolphin
"$check" thumbnails "$HOME/.cache/thumbnails" 120 "${textures[@]}"

for file in "${latex[@]}"; do
  declined="no thumbnail for $file: not a texture"
  deadline=$((SECONDS + 60))
  until grep -qF "$declined" "$SESSION_WORK/dolphin.log"; do
    if [ $SECONDS -ge $deadline ]; then
      session_log "the thumbnail creator did not decline $file within 60 s"
      exit 1
    fi
    sleep 0.5
  done
  echo "$declined"
done
"$check" no-thumbnails "$HOME/.cache/thumbnails" "${latex[@]}"
# The session's own folder left out of the lines first: its path may hold
# "crash" (a work tree named so) on every line.
if sed "s|$SESSION_WORK||g" "$SESSION_WORK/dolphin.log" | grep -E -i 'crash|segmentation' >&2; then
  session_log "a crash is in Dolphin's output"
  exit 1
fi
kill -0 "$dolphin_pid" || { session_log "Dolphin is gone"; exit 1; }
# For people: what the icon view shows.
sleep 1
"$check" grab "$SESSION_WORK/dolphin-icons${preview_plugins:+-saved-settings}.png"
session_ok=1
