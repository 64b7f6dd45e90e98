# The session's watch on its Wine server. Wine ends a program whose server went away with status 0, done or
# not: such a run is named, the program starts once more on a new persistent server, and a second loss (or a
# loss in a caller that retries itself) ends with status 125; other runs keep the program's own status.
# Stand-ins: a prefix folder with its socket folder, "servers" (a copy of bash named wineserver-standin, working
# in that folder), a `wineserver` whose -p starts one, and a loader whose behaviour each case chooses.
source "$VORN_SOURCE_DIR/tools/env/session.sh"

session_prefix=$WINEPREFIX
session_runtime=$XDG_RUNTIME_DIR
mkdir -p bin runtime prefix
key=$(stat -L -c 'server-%D-%i' prefix)
key="${key%-*}-$(printf '%x' "${key##*-}")"
sockets="$PWD/sockets/$key"
mkdir -p "$sockets"
echo "..$PWD/sockets" > prefix/wineserver   # as Debian's Wine names its random folder under /tmp
cp "$(command -v bash)" bin/wineserver-standin

# standin ARGS: starts a stand-in server with ARGS in the socket folder; its process id is added to servers.txt.
printf '#!/bin/sh
cd "%s" || exit 1
"%s/bin/wineserver-standin" -c "while :; do sleep 0.2; done" "$@" </dev/null >/dev/null 2>&1 &
echo $! >> "%s/servers.txt"
' "$sockets" "$PWD" "$PWD" > bin/standin
# `wineserver -p` starts a persistent stand-in, as the real one would; every call is noted.
printf '#!/bin/sh
echo "wineserver $*" >> "%s/server-calls.txt"
[ "$1" = -p ] && "%s/bin/standin" -p && sleep 0.3
exit 0
' "$PWD" "$PWD" > bin/wineserver
# The loader: ACTIONS (one per start) say what each start does: "N" ends with status N, "kill:N" first ends the
# recorded server, "hang" blocks for ever with a process of its own started (noted in children.txt), "input:N"
# copies its standard input to input.txt first, "print:N" prints a line first, "say:N" a line on standard error,
# "desktop:N" Wine's complaint of a desktop process that did not start.
printf '#!/bin/sh
n=$(cat "%s/starts" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > "%s/starts"
action=$(echo "$ACTIONS" | cut -d" " -f$n)
case "$action" in kill:*) kill "$(head -n 1 "%s/runtime/wineserver.pid")"; sleep 0.2; action=${action#kill:} ;; esac
case "$action" in input:*) cat > "%s/input.txt"; action=${action#input:} ;; esac
case "$action" in print:*) echo "a line"; action=${action#print:} ;; esac
case "$action" in say:*) echo "a complaint" >&2; action=${action#say:} ;; esac
case "$action" in desktop:*) echo "0478:err:win:get_desktop_window failed to start explorer c00000e5" >&2; action=${action#desktop:} ;; esac
if [ "$action" = hang ]; then
  sleep 600 &
  echo $! >> "%s/children.txt"
  exec sleep 600
fi
exit "$action"
' "$PWD" "$PWD" "$PWD" "$PWD" "$PWD" > bin/loader
chmod +x bin/standin bin/wineserver bin/loader
VORN_WINE_LOADER="$PWD/bin/loader" vorn_wine_wrappers "$PWD/wrappers" x86_64

stop_standins() {
  local p i
  for p in $(cat servers.txt 2>/dev/null); do
    kill "$p" 2>/dev/null || true
    for i in $(seq 50); do vorn_wine_server_alive "$p" || break; sleep 0.1; done
  done
  rm -f servers.txt
}
trap stop_standins EXIT

# Cases: name | server before the run (persistent, ended, none, or ended with its process id now another
# process's, which "kill:" ends during the run) | loader actions | VORN_WINE_NO_RETRY | expected status | whether
# a loss is told | starts made. Runs that Wine failed to start (status 1 with nothing printed, a desktop that did not
# start) are made once more whatever VORN_WINE_NO_RETRY says, and noted in wine-restarts.txt.
cases="the program's failure stands|persistent|3||3|no|1
status 1 with nothing printed: Wine's failure, the program starts again|persistent|1 0||0|no|2
status 1 with nothing printed twice: the second stands|persistent|1 1 0||1|no|2
a start failure in a caller that retries itself starts again too|persistent|1 0|1|0|no|2
status 1 after the program printed stands|persistent|print:1 0||1|no|1
status 1 with an error text stands|persistent|say:1 0||1|no|1
Wine's desktop did not start: the program starts again|persistent|desktop:60 0||0|no|2
Wine's desktop did not start twice: the second stands|persistent|desktop:60 desktop:60 0||60|no|2
Wine's desktop complaint in a run that passed stands|persistent|desktop:0 0||0|no|1
the server ends during the run: the program starts again|persistent|kill:0 0||0|yes|2
the second run's failure stands after a loss|persistent|kill:0 4||4|yes|2
the server ends during both runs|persistent|kill:0 kill:0||125|yes|2
a caller that retries itself gets 125 at once|persistent|kill:0|1|125|yes|1
no server recorded|none|0||0|no|1
the recorded server had ended before the run|ended|0||0|no|1
the recorded server's process id went to another process, which ends during the run|reused|kill:0||0|no|1
a loader crash, then the server ends in the second start|persistent|139 kill:0||125|yes|2
a loader crash, then a clean second start|persistent|139 0||0|no|2
three loader crashes before any output, then a clean start|persistent|139 139 139 0||0|no|4
the loader crashes at every start: five starts, then its status|persistent|139 139 139 139 139 0||139|no|5
a crash after the program printed is started again once only|persistent|print:139 print:139 0||139|no|2
a caller that retries itself gets the first crash|persistent|139 0|1|139|no|1
the program blocks after the server ended: it is ended and starts again|persistent|kill:hang 0||0|yes|2
the program blocks after the server ended in both runs|persistent|kill:hang kill:hang||125|yes|2
a blocked program in a caller that retries itself|persistent|kill:hang|1|125|yes|1"
while IFS='|' read -r name before actions no_retry expected told starts; do
  rm -f starts server-calls.txt runtime/wineserver.pid runtime/wineserver-losses.txt runtime/wine-restarts.txt \
    children.txt
  stop_standins
  case $before in
    persistent)
      bin/standin -p; sleep 0.3
      WINEPREFIX="$PWD/prefix" XDG_RUNTIME_DIR="$PWD/runtime" vorn_wine_server_record 5 ;;
    ended)
      bin/standin -p; sleep 0.3
      WINEPREFIX="$PWD/prefix" XDG_RUNTIME_DIR="$PWD/runtime" vorn_wine_server_record 5
      stop_standins ;;
    reused)
      # A process that started after the server, under the server's number: the start time recorded beside
      # the number is the server's own, one tick before.
      bin/standin -p; sleep 0.3
      WINEPREFIX="$PWD/prefix" XDG_RUNTIME_DIR="$PWD/runtime" vorn_wine_server_record 5
      stop_standins
      sleep 600 </dev/null >/dev/null 2>&1 &
      echo $! >> servers.txt
      printf '%s\n%s\n' "$!" "$(($(vorn_process_start "$!") - 1))" > runtime/wineserver.pid ;;
  esac
  [ "$before" = none ] || [ -s runtime/wineserver.pid ] || fail "$name: the stand-in server was not recorded"
  # A wrapper still waiting after a minute would wait for its caller's time-out: status 124 here.
  rc=0
  PATH="$PWD/bin:$PATH" XDG_RUNTIME_DIR="$PWD/runtime" WINEPREFIX="$PWD/prefix" ACTIONS="$actions" \
    VORN_WINE_NO_RETRY="$no_retry" timeout 60 wrappers/wine program.exe arg > out.txt 2> err.txt < /dev/null || rc=$?
  expect_eq "$rc" "$expected" "$name: status"
  expect_eq "$(cat starts)" "$starts" "$name: starts"
  case $actions in
    *hang*)
      expect_contains err.txt "program.exe was still running after the Wine server ended"
      for p in $(cat children.txt); do
        for i in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        ! kill -0 "$p" 2>/dev/null || fail "$name: a process the blocked program started still runs"
      done ;;
    *) ! grep -q "still running" err.txt || fail "$name: a program was ended: $(cat err.txt)" ;;
  esac
  if [ "$told" = yes ]; then
    expect_contains err.txt "the Wine server ended while program.exe ran"
    expect_contains server-calls.txt "wineserver -p"
    expect_contains runtime/wineserver-losses.txt "program.exe"
  else
    ! grep -q "Wine server ended" err.txt || fail "$name: a loss was told: $(cat err.txt)"
  fi
  case $actions in
    1\ *|desktop:6*)
      expect_contains runtime/wine-restarts.txt "program.exe did not start"
      # the program's own standard error holds nothing of the wrapper's
      ! grep -q "vorn:" err.txt || fail "$name: the wrapper wrote into the program's error output: $(cat err.txt)" ;;
    *) [ ! -s runtime/wine-restarts.txt ] || fail "$name: a restart was noted: $(cat runtime/wine-restarts.txt)" ;;
  esac
done <<< "$cases"
stop_standins

# Where standard error is no file, a start failure cannot be told from the program's own silent status 1: it
# stands. Where only standard output is no file (a caller reading it through a pipe), standard error decides.
for row in "2>&1 | cat > out.txt;1" "2> err.txt | cat > out.txt;2" "2> err.txt > /dev/null;2"; do
  IFS=';' read -r redirect starts <<< "$row"
  rm -f starts runtime/wineserver.pid runtime/wine-restarts.txt
  bin/standin -p; sleep 0.3
  WINEPREFIX="$PWD/prefix" XDG_RUNTIME_DIR="$PWD/runtime" vorn_wine_server_record 5
  rc=0
  eval "PATH=\"\$PWD/bin:\$PATH\" XDG_RUNTIME_DIR=\"\$PWD/runtime\" WINEPREFIX=\"\$PWD/prefix\" ACTIONS='1 0' \
    timeout 60 wrappers/wine program.exe $redirect < /dev/null" || rc=$?
  expect_eq "$(cat starts)" "$starts" "starts of a silent status 1 with $redirect"
  [ "$starts" = 2 ] || expect_eq "$rc" 1 "status of a silent status 1 with $redirect"
  stop_standins
done
stop_standins

# While the server is watched the program still reads the caller's standard input.
rm -f starts input.txt runtime/wineserver.pid
bin/standin -p; sleep 0.3
WINEPREFIX="$PWD/prefix" XDG_RUNTIME_DIR="$PWD/runtime" vorn_wine_server_record 5
rc=0
echo "typed line" | PATH="$PWD/bin:$PATH" XDG_RUNTIME_DIR="$PWD/runtime" WINEPREFIX="$PWD/prefix" \
  ACTIONS="input:0" wrappers/wine program.exe > out.txt 2> err.txt || rc=$?
expect_eq "$rc" 0 "a watched program reading its input: status"
expect_eq "$(cat input.txt)" "typed line" "the input a watched program read"
stop_standins

# Only a persistent server (a bare -p) is recorded: one started on demand ends by itself between programs.
for args in -p -p0; do
  rm -f runtime/wineserver.pid
  bin/standin "$args"; sleep 0.3
  found=$(WINEPREFIX="$PWD/prefix" vorn_wine_server_find)
  expect_eq "$found" "$(cat servers.txt)" "the server started with $args"
  found_start=$(vorn_process_start "$found")
  WINEPREFIX="$PWD/prefix" XDG_RUNTIME_DIR="$PWD/runtime" vorn_wine_server_record || true
  stop_standins
  if [ "$args" = -p ]; then
    expect_eq "$(head -n 1 runtime/wineserver.pid 2>/dev/null)" "$found" "recorded persistent server"
    expect_eq "$(sed -n 2p runtime/wineserver.pid)" "$found_start" "the recorded server's start"
  else
    [ ! -e runtime/wineserver.pid ] || fail "a server started with -p0 was recorded"
  fi
done
sleep 0.2
[ -z "$(WINEPREFIX="$PWD/prefix" vorn_wine_server_find)" ] || fail "a server was found after it ended"

# The session itself: the server it recorded is the one that serves its prefix now.
recorded=$(XDG_RUNTIME_DIR="$session_runtime" vorn_wine_server_recorded)
[ -n "$recorded" ] || fail "the session recorded no running server"
session_server=$(WINEPREFIX="$session_prefix" vorn_wine_server_find)
expect_eq "$recorded" "$session_server:$(vorn_process_start "$session_server")" "the session's server"
