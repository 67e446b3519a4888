# SPDX-License-Identifier: MIT
# A private desktop session for one test, sourced by the desktop tests:
# a fresh HOME in the build tree, the texture MIME type in its own
# XDG_DATA_HOME, the uninstalled Qt plug-in, an Xvfb on a free display and a
# D-Bus session bus of its own. Everything it starts is ended by its id when
# the test ends; so is every process that the programs started (found by a
# marker in their environment), e.g. services the bus activated.
#
#   session_start WORK_ROOT PLUGIN_DIR MIME_XML   then   session_run PROGRAM ARGS...
set -euo pipefail

session_pids=()      # programs started with session_run
session_found=()
session_xvfb=
session_bus=
session_runtime=     # this session's XDG_RUNTIME_DIR, removed at the end
session_ok=0

session_log() { echo "desktop: $*" >&2; }

# Waits up to $1 seconds for the file $2 to hold a line.
session_wait_line() {
  local deadline=$((SECONDS + $1))
  while [ $SECONDS -lt $deadline ]; do
    if [ -s "$2" ] && [ "$(wc -l <"$2")" -ge 1 ]; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Fills session_found with the processes carrying this session's marker,
# other than this shell, Xvfb and the bus. Only builtins: no helper process
# of this loop can turn up in its own answer.
session_find_marked() {
  local proc pid entry
  local -a environment
  session_found=()
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    case "$pid" in "$$"|"$session_xvfb"|"$session_bus") continue ;; esac
    mapfile -d "" environment 2>/dev/null <"$proc/environ" || continue
    for entry in "${environment[@]}"; do
      if [ "$entry" = "DHTEX_DESKTOP_SESSION=$SESSION_WORK" ]; then
        session_found+=("$pid")
        break
      fi
    done
  done
}

# Sends TERM to the given pids, then KILL to those alive after 10 s.
session_end_pids() {
  local pid deadline alive
  [ $# -eq 0 ] && return 0
  kill -TERM "$@" 2>/dev/null || true
  deadline=$((SECONDS + 10))
  while [ $SECONDS -lt $deadline ]; do
    alive=0
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && return 0
    sleep 0.2
  done
  for pid in "$@"; do
    if kill -0 "$pid" 2>/dev/null; then
      session_log "process $pid did not end on TERM: killing it"
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
}

session_stop() {
  local status=$? pid
  trap - EXIT
  set +e
  session_end_pids "${session_pids[@]}"
  # What the programs started on their own: bus-activated services (such as
  # `dolphin --daemon` for org.freedesktop.FileManager1), KIO workers.
  local -a cmdline
  session_find_marked
  for pid in "${session_found[@]}"; do
    mapfile -d "" cmdline 2>/dev/null <"/proc/$pid/cmdline" || continue
    session_log "ending $pid, started by the programs: ${cmdline[*]:0:3}"
  done
  session_end_pids "${session_found[@]}"
  [ -n "$session_bus" ] && session_end_pids "$session_bus"
  [ -n "$session_xvfb" ] && session_end_pids "$session_xvfb"
  [ -n "$session_runtime" ] && rm -rf "$session_runtime"
  if [ $status -eq 0 ] && [ $session_ok -eq 1 ]; then
    # Keep the screenshots for people; the rest is this run's throw-away HOME.
    find "$SESSION_WORK" -maxdepth 1 -name '*.png' -exec mv -f {} "$SESSION_ROOT/" \;
    rm -rf "$SESSION_WORK"
  else
    session_log "kept $SESSION_WORK for a look (program output in $SESSION_WORK/*.log)"
  fi
  exit $status
}

session_start() {
  local root=$1 plugin_dir=$2 mime_xml=$3
  mkdir -p "$root"
  SESSION_ROOT=$(cd "$root" && pwd)
  SESSION_WORK=$(mktemp -d "$SESSION_ROOT/run-XXXXXX")
  trap session_stop EXIT
  # A fresh user: nothing from whoever runs the tests.
  export HOME=$SESSION_WORK/home
  # Sockets live here (KIO's workers'), and a socket's path has at most 107
  # bytes: so not in the build tree, whose path may be long.
  session_runtime=$(mktemp -d "${TMPDIR:-/tmp}/dhtex-desktop-XXXXXX")
  export XDG_RUNTIME_DIR=$session_runtime
  unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_CONFIG_DIRS XDG_DATA_DIRS XDG_SESSION_TYPE \
        XDG_CURRENT_DESKTOP DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER WAYLAND_DISPLAY DISPLAY QT_QPA_PLATFORMTHEME
  mkdir -p "$HOME/.local/share/mime/packages" "$HOME/.cache" "$HOME/.config"
  export LC_ALL=C.UTF-8 LANG=C.UTF-8
  export DHTEX_DESKTOP_SESSION=$SESSION_WORK
  export QT_PLUGIN_PATH=$plugin_dir
  export QT_QPA_PLATFORM=xcb
  # KIO workers forked by the program itself, not through klauncher.
  export KDE_FORK_SLAVES=1

  # The texture MIME type, known to KDE through the user's own MIME database.
  cp "$mime_xml" "$HOME/.local/share/mime/packages/"
  update-mime-database "$HOME/.local/share/mime"

  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$SESSION_WORK/display" \
    >"$SESSION_WORK/xvfb.log" 2>&1 &
  session_xvfb=$!
  if ! session_wait_line 30 "$SESSION_WORK/display"; then
    session_log "Xvfb did not start"; cat "$SESSION_WORK/xvfb.log" >&2; return 1
  fi
  export DISPLAY=:$(head -n1 "$SESSION_WORK/display")

  dbus-daemon --session --nofork --print-address=3 3>"$SESSION_WORK/bus" >"$SESSION_WORK/bus.log" 2>&1 &
  session_bus=$!
  if ! session_wait_line 30 "$SESSION_WORK/bus"; then
    session_log "dbus-daemon did not start"; cat "$SESSION_WORK/bus.log" >&2; return 1
  fi
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$SESSION_WORK/bus")
  session_log "display $DISPLAY, HOME $HOME"
}

# Starts a program in the session; its output goes to WORK/<name>.log.
session_run() {
  "$@" >"$SESSION_WORK/$(basename "$1").log" 2>&1 &
  session_pids+=($!)
}

# Waits up to $1 seconds for a visible window of class $2.
session_wait_window() {
  if ! timeout "$1" xdotool search --sync --onlyvisible --class "$2" >/dev/null; then
    session_log "no $2 window within $1 s"
    return 1
  fi
}
