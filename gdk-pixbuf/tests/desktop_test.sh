#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The texture loader in GNOME's real programs, with the module of this build
# tree (GDK_PIXBUF_MODULE_FILE) and the texture MIME type in a private XDG
# data folder:
#
#   desktop_test.sh thumbnailer PICTURE_CHECK LOADERS_CACHE XDG_DATA SAMPLES
#     gdk-pixbuf-thumbnailer, as GNOME runs it for image types, makes every
#     sample's 128-pixel thumbnail, and each is the decoder's picture scaled.
#   desktop_test.sh eog PICTURE_CHECK LOADERS_CACHE XDG_DATA SAMPLES
#     Image Viewer opens samples under Xvfb; a screenshot shows each picture,
#     opaque pixels in their colours and transparent ones over its
#     checkerboard.
#
# Every wait is bounded; every process started here is ended by its own id.
set -euo pipefail

mode=$1
picture_check=$2
loaders_cache=$3
xdg_data=$4
samples=$5

work=$(mktemp -d "${TMPDIR:-/tmp}/dhtex-desktop.XXXXXX")
xvfb_pid=
bus_pid=
viewer_pid=

# True once the process has ended (a child of this shell that has ended but
# is not yet reaped counts as ended).
ended() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 0
  [ -z "$state" ] || [ "$state" = Z ] || [ "$state" = X ]
}

# Waits up to `seconds` for a process to end by itself.
await_end() {
  local pid=$1 seconds=$2
  for _ in $(seq $((seconds * 10))); do
    ended "$pid" && return 0
    sleep 0.1
  done
  return 1
}

# Ends a process started here: asks it to end, waits at most 10 seconds,
# then kills it; reaps it if it is this shell's child.
stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  if ! ended "$pid"; then
    kill "$pid" 2>/dev/null || true
    await_end "$pid" 10 || kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  stop "$viewer_pid"
  stop "$bus_pid"
  stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT

# A private home, no settings daemon, no accessibility bus.
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export HOME=$work/home
export XDG_CONFIG_HOME=$work/home/.config
export XDG_CACHE_HOME=$work/home/.cache
export XDG_RUNTIME_DIR=$work/runtime
export XDG_DATA_HOME=$xdg_data
export XDG_DATA_DIRS=/usr/share
export GDK_PIXBUF_MODULE_FILE=$loaders_cache
export GSETTINGS_BACKEND=memory
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
export LC_ALL=C.UTF-8
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

failures=0
checked=0

thumbnailer() {
  for sample in "$samples"/*.tex; do
    name=$(basename "$sample" .tex)
    out=$work/$name.png
    if ! timeout 60 gdk-pixbuf-thumbnailer -s 128 "$sample" "$out"; then
      echo "FAIL: gdk-pixbuf-thumbnailer made no thumbnail of $sample" >&2
      failures=$((failures + 1))
    elif "$picture_check" thumbnail "$sample" "$out" 128; then
      checked=$((checked + 1))
    else
      echo "FAIL: thumbnail of $sample" >&2
      failures=$((failures + 1))
    fi
  done
}

start_display() {
  # -displayfd: the server picks a free display and writes its number.
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 300); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$work/display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$(head -n1 "$work/display")"
}

# Opens one sample in Image Viewer, waits for its window and for the picture
# to be drawn (a screenshot is taken until it shows, for at most 30 seconds),
# and closes the viewer.
view() {
  local sample=$1 name shot found=no
  name=$(basename "$sample")
  rm -f "$work/viewer.pid"
  # The shell writes its id and becomes eog, so eog is ended by its own id;
  # dbus-run-session then ends its bus and itself.
  dbus-run-session -- sh -c 'echo $$ >"$0"; exec eog --new-instance "$1"' "$work/viewer.pid" "$sample" \
    >"$work/eog-$name.log" 2>&1 &
  bus_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/viewer.pid" ] && break
    sleep 0.1
  done
  viewer_pid=$(cat "$work/viewer.pid" 2>/dev/null || true)
  if [ -z "$viewer_pid" ] || ! timeout 30 xdotool search --sync --onlyvisible --name "^$name" >/dev/null; then
    echo "FAIL: no Image Viewer window for $name" >&2
    cat "$work/eog-$name.log" >&2
    failures=$((failures + 1))
  else
    shot=$work/shot-$name.png
    for _ in $(seq 60); do
      import -window root "$shot"
      if "$picture_check" screenshot "$sample" "$shot" >"$work/check.log" 2>&1; then
        found=yes
        break
      fi
      sleep 0.5
    done
    cat "$work/check.log"
    if [ $found = yes ]; then
      checked=$((checked + 1))
    else
      echo "FAIL: Image Viewer does not show $name as the decoder does" >&2
      cat "$work/eog-$name.log" >&2
      failures=$((failures + 1))
    fi
  fi
  stop "$viewer_pid"
  viewer_pid=
  # With its program gone, dbus-run-session ends its bus and then itself.
  await_end "$bus_pid" 10 || true
  stop "$bus_pid"
  bus_pid=
}

case $mode in
  thumbnailer)
    thumbnailer
    ;;
  eog)
    start_display
    # Block alpha, raw alpha, a cut-short file, an odd size.
    for name in ring-dxt3 ring-bgra cut-short-dxt1 odd-37x23-dxt3; do
      view "$samples/$name.tex"
    done
    ;;
  *)
    echo "usage: $0 thumbnailer|eog PICTURE_CHECK LOADERS_CACHE XDG_DATA SAMPLES" >&2
    exit 2
    ;;
esac

echo "$mode: $checked checked, $failures failed"
[ $failures -eq 0 ] && [ $checked -gt 0 ]
