# The Wine server of a session, watched. POSIX sh: sourced by the `wine` wrapper (tools/env/session.sh), by
# tests/support/run-program.sh and by the session itself.
#
# Why: when the wineserver dies while a program runs (Wine 8's server has been seen to crash with SIGSEGV on a
# loaded machine, all its programs with it), Wine ends each of its programs at the next server call with exit
# status 0 and no word. A write the program had not yet made, or a decode that never wrote its output, then
# looks like success to the caller. The session records its server's process id; whoever starts a program
# compares before and after, and a run during which the server ended is named and does not count.
#
# vorn_wine_server_find: prints the process id of the server that serves $WINEPREFIX now (nothing when none).
# A server's working folder is its socket folder, server-DEV-INODE of the prefix, inside /tmp/.wine-UID, or
# inside the folder $WINEPREFIX/wineserver names (Debian's Wine makes a random one there).
vorn_wine_server_find() {
  [ -d "${WINEPREFIX:-}" ] || return 0
  _vws_key=$(stat -L -c 'server-%D-%i' "$WINEPREFIX" 2>/dev/null) || return 0
  # %D is the device in hexadecimal already; the inode is decimal.
  _vws_ino=${_vws_key##*-}
  _vws_key="${_vws_key%-*}-$(printf '%x' "$_vws_ino")"
  _vws_base="/tmp/.wine-$(id -u)"
  if [ -f "$WINEPREFIX/wineserver" ]; then
    _vws_base="/tmp/$(head -n 1 "$WINEPREFIX/wineserver")"
  fi
  _vws_dir=$(cd "$_vws_base/$_vws_key" 2>/dev/null && pwd -P) || return 0
  for _vws_pid in $(pgrep '^wineserver' 2>/dev/null); do
    if [ "$(readlink "/proc/$_vws_pid/cwd" 2>/dev/null)" = "$_vws_dir" ]; then
      echo "$_vws_pid"
      return 0
    fi
  done
  return 0
}

# vorn_wine_server_record [SECONDS]: records the prefix's running server for this session
# ($XDG_RUNTIME_DIR/wineserver.pid) when it is a persistent one (started with a bare -p), waiting up to SECONDS
# (default 0) for one to appear; answers whether one was recorded. A server started on demand ends by itself
# once its last program has gone, which would look like a loss to the next program: it is not recorded, and
# what was recorded stays (an ended server counts as none).
vorn_wine_server_record() {
  [ -n "${XDG_RUNTIME_DIR:-}" ] || return 1
  _vws_tries=$(( ${1:-0} * 4 ))
  while :; do
    _vws_now=$(vorn_wine_server_find)
    if [ -n "$_vws_now" ] && tr '\0' '\n' 2>/dev/null < "/proc/$_vws_now/cmdline" | grep -qx -- '-p'; then
      # With the process's start time: the number alone may name another process once the server has ended.
      { echo "$_vws_now"; vorn_process_start "$_vws_now"; } > "$XDG_RUNTIME_DIR/wineserver.pid.$$"
      mv -f "$XDG_RUNTIME_DIR/wineserver.pid.$$" "$XDG_RUNTIME_DIR/wineserver.pid"
      return 0
    fi
    [ "$_vws_tries" -gt 0 ] || return 1
    _vws_tries=$((_vws_tries - 1))
    sleep 0.25
  done
}

# vorn_process_start PID: the time PID started, in clock ticks since the machine started (/proc/PID/stat's 22nd
# field; the name before it is in parentheses and may hold spaces).
vorn_process_start() {
  sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20
}

# vorn_wine_server_alive SERVER: whether SERVER runs (an ended process not yet collected by its parent does not).
# SERVER is a process id, or PID:START as vorn_wine_server_recorded gives it: then only while the process with
# that number is the one that started at START. Process numbers come round again (32768 of them by default, and a
# loaded test run starts thousands a minute): a server that ended while its number went to another process was
# taken for alive, and when that process ended, for a server lost under a program that had run on a server of its
# own (seen: a watched program started a second time).
vorn_wine_server_alive() {
  _vws_p=${1%%:*}
  kill -0 "$_vws_p" 2>/dev/null || return 1
  _vws_fields=$(sed 's/^.*) //' "/proc/$_vws_p/stat" 2>/dev/null | cut -d' ' -f1,20)
  case "$_vws_fields" in Z*|X*|'') return 1 ;; esac
  case "$1" in *:*) [ "${_vws_fields#* }" = "${1#*:}" ] || return 1 ;; esac
  return 0
}

# vorn_wine_server_recorded: prints the recorded server as PID:START when that process still runs (a record of
# a process id alone, as an older session wrote it, as PID).
vorn_wine_server_recorded() {
  [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -f "$XDG_RUNTIME_DIR/wineserver.pid" ] || return 0
  _vws_pid=$(head -n 1 "$XDG_RUNTIME_DIR/wineserver.pid" 2>/dev/null)
  case "$_vws_pid" in ''|*[!0-9]*) return 0 ;; esac
  _vws_start=$(sed -n 2p "$XDG_RUNTIME_DIR/wineserver.pid" 2>/dev/null)
  case "$_vws_start" in ''|*[!0-9]*) ;; *) _vws_pid="$_vws_pid:$_vws_start" ;; esac
  vorn_wine_server_alive "$_vws_pid" && echo "$_vws_pid"
  return 0
}

# vorn_wine_server_lost PID WHAT: when PID (the server recorded before WHAT ran; empty: none was) has ended,
# says so on standard error, starts a persistent server again for the rest of the session, and answers true.
vorn_wine_server_lost() {
  [ -n "$1" ] || return 1
  vorn_wine_server_alive "$1" && return 1
  echo "vorn: the Wine server ended while $2 ran; Wine ends its programs then with status 0 whether they finished or not, so the run counts for nothing" >&2
  # Noted for the whole run too (.ci/run names them): a loss the second start made good is otherwise unseen.
  [ -z "${XDG_RUNTIME_DIR:-}" ] || echo "$(date '+%F %T') $2" >> "$XDG_RUNTIME_DIR/wineserver-losses.txt"
  # Several programs see the loss at once: one of them starts the server, the others wait until they find it
  # (a program started on demand may have started a server that is not persistent first: then none is).
  wineserver -p >/dev/null 2>&1 || true
  vorn_wine_server_record 10 || true
  return 0
}

# vorn_wine_run_watched SERVER NAME COMMAND...: runs COMMAND (the loader with program NAME and its arguments) and
# answers its status, watching SERVER (the recorded server's process id; empty: no watch) while it runs. Wine
# ends a program whose server went at its next call to the server, but one blocked where no call comes back
# waits for ever, and the caller with it until its own time-out. A program still running a few seconds after
# SERVER ended is ended, with the processes it started, and the status is 125; the caller then sees the loss
# (vorn_wine_server_lost) as for any other run.
vorn_wine_run_watched() {
  _vwr_server=$1
  _vwr_name=$2
  shift 2
  if [ -z "$_vwr_server" ]; then
    "$@"
    return $?
  fi
  # A script's command run in the background gets /dev/null for its input: the caller's is handed on (a
  # closed one stays closed).
  if [ -e "/proc/$$/fd/0" ]; then
    exec 9<&0
    "$@" <&9 9<&- &
    _vwr_pid=$!
    exec 9<&-
  else
    "$@" <&- &
    _vwr_pid=$!
  fi
  _vwr_mark="${TMPDIR:-/tmp}/vorn-wine-watch.$$.$_vwr_pid"
  rm -f "$_vwr_mark"
  # The watch holds none of the caller's output (a test runner waits for its pipes to close).
  ( _vwr_nap=
    trap 'kill "$_vwr_nap" 2>/dev/null; exit 0' TERM
    while :; do
      sleep 1 & _vwr_nap=$!
      wait "$_vwr_nap"
      vorn_wine_server_alive "$_vwr_server" && continue
      sleep 2 & _vwr_nap=$!
      wait "$_vwr_nap"
      kill -0 "$_vwr_pid" 2>/dev/null || exit 0
      : > "$_vwr_mark"
      vorn_wine_tree_kill "$_vwr_pid"
      exit 0
    done ) < /dev/null > /dev/null 2>&1 &
  _vwr_watch=$!
  wait "$_vwr_pid"
  _vwr_rc=$?
  kill "$_vwr_watch" 2>/dev/null
  wait "$_vwr_watch" 2>/dev/null
  if [ -e "$_vwr_mark" ]; then
    rm -f "$_vwr_mark"
    echo "vorn: $_vwr_name was still running after the Wine server ended, blocked on a server that will not answer: ended" >&2
    return 125
  fi
  return $_vwr_rc
}

# vorn_wine_tree_kill PID: kills PID and every process it started, children first.
vorn_wine_tree_kill() {
  for _vwk_child in $(pgrep -P "$1" 2>/dev/null); do
    vorn_wine_tree_kill "$_vwk_child"
  done
  kill -KILL "$1" 2>/dev/null || true
}

# vorn_wine_orphans_stop: ends the programs of $WINEPREFIX that outlived their server. A server that died leaves
# its system processes (services, plugplay, the desktop) waiting for ever, unknown to the next server, so its
# `wineserver -k` does not reach them; called once the session's server has been told to end.
vorn_wine_orphans_stop() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  for _vws_pid in $(pgrep -f 'wine|\.exe' 2>/dev/null); do
    [ "$_vws_pid" = "$$" ] && continue
    if tr '\0' '\n' 2>/dev/null < "/proc/$_vws_pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      case "$(tr '\0' ' ' 2>/dev/null < "/proc/$_vws_pid/cmdline")" in
        *'C:\windows\'*|*.exe*|*.EXE*) kill -9 "$_vws_pid" 2>/dev/null || true ;;
      esac
    fi
  done
  return 0
}
