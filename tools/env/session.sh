# The run-time environment of the player and its tests: a reused Wine prefix with Wine's fonts, a
# persistent wineserver, an X display, a PulseAudio null sink for DirectSound and a UTF-8 locale.
# Sourced by ./vorn.  vorn_session_start BUILD_DIR [ARCH] sets it up for the flavour ARCH (i686, the
# default, or x86_64); vorn_session_stop ends everything it started (registered as an EXIT trap), so no
# process outlives the run and holds its output pipes.

# A folder of wrappers first on PATH, for the test scripts' plain `wine`, `wineboot`, `winepath` and
# `wineserver`. `wine` starts a program again once when Wine's own loader died by SIGSEGV (status 139), which it
# does now and then on a loaded machine (a crash of the Windows program ends with its exception code instead), and
# up to three times more while such a start provably printed nothing (its standard output and error are files
# that did not grow: on two loaded cores the loader has died twice at one start). The death can also come at
# exit, after the program's output: a caller that retries itself, or compares output, sets VORN_WINE_NO_RETRY=1.
# Two more failures are Wine's own and the program never ran, so such a start is made once more whatever
# VORN_WINE_NO_RETRY says: status 1 with nothing printed (seen under load in the middle of a run of one command
# that passed before and after; our programs name every failure on standard error, and a test program says
# "test program started" first thing), and Wine's desktop process failing to start ("failed to start explorer":
# Wine starts it again for the first window after the last program with a window has ended). Either is told only
# where the caller does not read it as the program's: a line in wine-restarts.txt of the session's run-time
# folder, which .ci/run reports. Debian's `wine` and `wineboot` prefer the 32-bit loader whenever
# wine32 is installed, so for x86_64 all four take the 64-bit loader and server.
# shellcheck source=tools/env/wine_server.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_server.sh"

vorn_wine_wrappers() {
  local dir=$1 arch=$2 loader=/usr/bin/wine
  local check watch
  check="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/command_line_check.py"
  watch="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine_server.sh"
  mkdir -p "$dir"
  [ "$arch" = x86_64 ] && loader=/usr/lib/wine/wine64
  # VORN_WINE_LOADER stands in for Wine's loader (the wrapper's own test runs it with a stand-in).
  loader=${VORN_WINE_LOADER:-$loader}
  # A command line beyond Windows' 32,767 characters makes Wine end the program unstarted with status 1 and no
  # word: a start whose arguments come near that (bytes count at least as much as characters) is measured as
  # Wine builds the line and, when too long, refused with a message instead.
  # A run during which the session's Wine server ended (tools/env/wine_server.sh) says nothing, whatever its
  # status: Wine gives 0 then, done or not. It is said, and the program starts once more on the new server, as
  # after a crash of the loader; when that run loses its server too, or the caller retries itself, the wrapper
  # ends with status 125. A program left blocked by the lost server is ended a few seconds after the loss
  # (vorn_wine_run_watched) rather than at its caller's time-out.
  printf '#!/bin/sh
n=0
for a in "$@"; do n=$((n + ${#a} + 3)); done
if [ $n -gt 32000 ] && ! /usr/bin/python3 "%s" "$@"; then exit 1; fi
. "%s"
server=$(vorn_wine_server_recorded)
# fd_size N: the size of descriptor N when it is a plain file; nothing, and a failure, otherwise.
fd_size() { [ -f /proc/$$/fd/$1 ] && stat -L -c %%s /proc/$$/fd/$1; }
# The sizes of standard output and error when both are plain files ("-" otherwise: what went out is unknown).
out_sizes() {
  if out_size=$(fd_size 1) && err_size=$(fd_size 2); then echo "$out_size $err_size"; else echo -; fi
}
# Whether the start failed in one of Wine'"'"'s own ways (status $rc, standard error $err_before bytes before it,
# standard output $out_before): status 1 with nothing printed where that can be seen (standard error a file that
# did not grow, standard output one that did not grow or no file), or Wine'"'"'s desktop not started in what the
# start wrote to standard error.
start_failed() {
  [ -n "$err_before" ] || return 1
  if [ $rc -eq 1 ] && [ "$(fd_size 2)" = "$err_before" ]; then
    out_size=$(fd_size 1) && [ "$out_size" != "$out_before" ] && return 1
    return 0
  fi
  [ $rc -ne 0 ] && tail -c +$((err_before + 1)) /proc/$$/fd/2 | grep -q "get_desktop_window failed to start explorer"
}
err_before=$(fd_size 2)
out_before=$(fd_size 1)
vorn_wine_run_watched "$server" "$1" %s "$@"
rc=$?
again=
if vorn_wine_server_lost "$server" "$1"; then
  [ -z "$VORN_WINE_NO_RETRY" ] || exit 125
  echo "vorn: starting $1 again" >&2
  again=1
elif [ $rc -eq 139 ] && [ -z "$VORN_WINE_NO_RETRY" ]; then
  echo "vorn: Wine'"'"'s loader crashed (status 139); starting again" >&2
  again=1
elif start_failed; then
  [ -z "${XDG_RUNTIME_DIR:-}" ] ||
    echo "$(date '"'"'+%%F %%T'"'"') $1 did not start (status $rc); started again" >> "$XDG_RUNTIME_DIR/wine-restarts.txt"
  again=1
fi
if [ -n "$again" ]; then
  crashes=0
  while :; do
    server=$(vorn_wine_server_recorded)
    before=$(out_sizes)
    vorn_wine_run_watched "$server" "$1" %s "$@"
    rc=$?
    if vorn_wine_server_lost "$server" "$1"; then exit 125; fi
    crashes=$((crashes + 1))
    [ $rc -eq 139 ] && [ $crashes -le 3 ] && [ "$before" != - ] && [ "$(out_sizes)" = "$before" ] || break
    echo "vorn: Wine'"'"'s loader crashed again (status 139) before $1 printed anything; starting again ($crashes of 3)" >&2
  done
fi
exit $rc
' \
    "$check" "$watch" "$loader" "$loader" > "$dir/wine"
  chmod +x "$dir/wine"
  if [ "$arch" = x86_64 ]; then
    printf '#!/bin/sh\nexec /usr/lib/wine/wine64 wineboot.exe "$@"\n' > "$dir/wineboot"
    printf '#!/bin/sh\nexec /usr/lib/wine/wineserver64 "$@"\n' > "$dir/wineserver"
    chmod +x "$dir/wineboot" "$dir/wineserver"
  fi
  # `winepath` through the flavour's loader. On a loaded machine Wine now and then fails to start it ("Application
  # could not be started", status 1, printed where the path should be): such a run is made once more, and what the
  # run printed is passed on only when it is the one that counts.
  printf '#!/bin/sh
out=$(%s winepath.exe "$@")
rc=$?
if [ $rc -ne 0 ]; then
  out=$(%s winepath.exe "$@")
  rc=$?
fi
[ -z "$out" ] || printf "%%s\\n" "$out"
exit $rc
' "$loader" "$loader" > "$dir/winepath"
  chmod +x "$dir/winepath"
}

vorn_session_start() {
  local build=$1 arch=${2:-i686}
  vorn_wine_wrappers "$build/wine-bin" "$arch"
  # The scripts' plain `python3` (and `#!/usr/bin/env python3`) is Debian's interpreter, the one the packages
  # (python3-mutagen) belong to, even where a version manager's shims come first on PATH: a pyenv shim runs
  # several shell scripts at every start (2.8 s against 0.2 s here under load, half of it in the kernel), and
  # the scripts start Python often.
  if [ -x /usr/bin/python3 ]; then ln -sfn /usr/bin/python3 "$build/wine-bin/python3"; fi
  export PATH="$build/wine-bin:$PATH"
  if [ "$arch" = x86_64 ]; then
    export WINEARCH=win64 WINELOADER=/usr/lib/wine/wine64
  else
    export WINEARCH=win32
  fi
  # In the emulated 32-bit root (VORN_EMULATED=1) the prefix and runtime folders are its own: an x86_64 prefix
  # made there runs 32-bit programs too, one made on the host does not.
  local tag=
  [ "${VORN_EMULATED:-}" = 1 ] && tag=-emulated
  export WINEPREFIX="$build/wineprefix$tag"
  export WINEDEBUG="${WINEDEBUG--all}"
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES-mscoree,mshtml=}"
  export XDG_RUNTIME_DIR="$build/xdg-runtime$tag"
  export XDG_CONFIG_HOME="$build/xdg-config$tag"
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  # Wine's sound driver keeps the sound server's buffer for its stream at a few milliseconds; on a virtual
  # machine its thread misses that often enough for the server to play silence into the stream many times
  # a minute. 60 ms of buffer there makes that rare (the program's own buffer, seconds, is not touched).
  export PULSE_LATENCY_MSEC=60
  mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
  # The display's resource database, as a desktop has one (its log-in loads it): Xlib keeps the database it
  # read, but where it found none (no RESOURCE_MANAGER on the display, no ~/.Xdefaults) it looks again at every
  # lookup, and Wine looks up the Xft defaults at each font it selects into a window's DC. That was a uname and
  # two failed opens each time, a third of the window thread's system calls while a dialog was made and
  # painted (under strace, which stops the thread at each of them). An empty file named by XENVIRONMENT is a
  # database, holding no setting: what the programs draw is the same.
  : > "$XDG_RUNTIME_DIR/xresources"
  export XENVIRONMENT="$XDG_RUNTIME_DIR/xresources"
  VORN_SESSION_PIDS=()
  vorn_session_join && return 0
  trap vorn_session_stop EXIT

  # The marker names the prefix's architecture: a prefix made for the other one (an older build folder) is
  # made again, since Wine cannot boot a win64 prefix as win32.
  if [ "$(cat "$WINEPREFIX/.vorn-ready" 2>/dev/null)" != "$WINEARCH" ]; then
    echo "vorn: creating the Wine prefix $WINEPREFIX" >&2
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    # A crashing test program must end, not wait in Wine's interactive debugger.
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f >/dev/null 2>&1
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /d 0 /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    wineserver -w
    echo "$WINEARCH" > "$WINEPREFIX/.vorn-ready"
  fi
  # The session's server stays up until the session ends. A server still running for this prefix makes -p
  # fail: one still winding down (it ends a few seconds after its last program) is waited for and a persistent
  # one started in its place, since programs started just as it ends could be left waiting for it; one that does
  # not end within 20 s (a persistent server an earlier session left) is simply used.
  if ! wineserver -p 2>/dev/null; then
    timeout 20 wineserver -w 2>/dev/null || true
    wineserver -p 2>/dev/null || true
  fi
  rm -f "$XDG_RUNTIME_DIR/wineserver.pid"
  vorn_wine_server_record 10 || true

  if [ -z "${DISPLAY:-}" ]; then
    local fdfile="$XDG_RUNTIME_DIR/xvfb.display"
    rm -f "$fdfile"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
    VORN_SESSION_PIDS+=($!)
    local i
    for i in $(seq 100); do [ -s "$fdfile" ] && break; sleep 0.05; done
    export DISPLAY=":$(head -n1 "$fdfile")"
    vorn_window_manager_start
  fi
  # Start the prefix's system processes (services, winedevice, the desktop) now, after the display
  # exists (a desktop started without one cannot show any window), with no output pipes: started
  # by the first test they would inherit and hold its pipes, and the test runner would wait forever.
  wineboot >/dev/null 2>&1 </dev/null
  vorn_own_music_folder
  vorn_session_ready

  if command -v pulseaudio >/dev/null; then
    # No shared memory: with it the daemon now and then aborts on a memory block it cannot import (an
    # assertion in memblock.c), taking the sound device away from the running tests.
    pulseaudio --daemonize=yes --exit-idle-time=-1 -n --disable-shm=yes \
      --load=module-native-protocol-unix \
      --load="module-null-sink sink_name=capture format=float32le rate=${VORN_SINK_RATE:-44100} channels=2 norewinds=1" \
      --log-target=file:"$XDG_RUNTIME_DIR/pulse.log" >/dev/null 2>&1 || true
    local i
    for i in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    pactl set-default-sink capture >/dev/null 2>&1 || true
  fi
  vorn_session_mark
}

# The session's own display gets a window manager (tools/env/window_manager.py): without one, Wine waits up to
# two seconds on a window's thread each time it maps or hides a captioned window, for a manager's word that never
# comes. The programs start once it owns the display's root (a minute at most; it says so when not).
vorn_window_manager_start() {
  local ready="$XDG_RUNTIME_DIR/window-manager.ready" log="$XDG_RUNTIME_DIR/window-manager.log" pid i
  rm -f "$ready"
  python3 "$(dirname "${BASH_SOURCE[0]}")/window_manager.py" "$ready" </dev/null >"$log" 2>&1 &
  pid=$!
  VORN_SESSION_PIDS+=("$pid")
  for i in $(seq 600); do
    [ -s "$ready" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "vorn: the display's window manager did not start: $(cat "$log")" >&2
  return 0
}

# Wine makes the user's Music folder a link to the Linux home's music folder, or to the home itself when
# there is none: a player started in the prefix would index a large, busy folder as "My music". Each prefix
# gets a real, empty Music folder instead (a file the tests put there stays).
vorn_own_music_folder() {
  local music
  for music in "$WINEPREFIX"/drive_c/users/*/Music; do
    [ -L "$music" ] || continue
    rm -f "$music" && mkdir -p "$music"
  done
}

# The first tests start side by side the moment the session is up: before that, one small program must have
# started and ended in the prefix, so that none of them meets a prefix or server still starting. One that has
# not ended within a minute (five under emulation) is killed and the server started again once.
vorn_session_ready() {
  local attempt limit=60
  [ "${VORN_EMULATED:-}" = 1 ] && limit=300
  for attempt in 1 2; do
    if timeout -k 5 "$limit" wine cmd.exe /c exit 0 >/dev/null 2>&1 </dev/null; then
      return 0
    fi
    echo "vorn: the Wine prefix did not run a first program within $limit s; starting its server again" >&2
    wineserver -k >/dev/null 2>&1 || true
    timeout 20 wineserver -w 2>/dev/null || true
    wineserver -p 2>/dev/null || true
    vorn_wine_server_record 10 || true
    wineboot >/dev/null 2>&1 </dev/null
  done
  echo "vorn: the Wine prefix still runs no program; the tests go on and will show it" >&2
  return 0
}

# Runs as the EXIT trap of a script under `set -e`, where a command that fails ends the script with its status:
# each step here may find its process gone already (a Wine server that ended on its own, a window manager that
# left with its display), so none may fail, or a run whose work all passed would end with status 1 and the later
# steps left undone.
vorn_session_stop() {
  trap - EXIT
  rm -f "$XDG_RUNTIME_DIR/session.owner" "$XDG_RUNTIME_DIR/wineserver.pid"
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k >/dev/null 2>&1 || true
    vorn_wine_orphans_stop || true
  fi
  if command -v pulseaudio >/dev/null; then pulseaudio --kill >/dev/null 2>&1 || true; fi
  local p
  for p in "${VORN_SESSION_PIDS[@]:-}"; do [ -z "$p" ] || kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  return 0
}

# ---- Joining a running session -------------------------------------------------------------------
# The ./vorn that started a session writes its process id and display into $XDG_RUNTIME_DIR/session.owner.
# Another ./vorn of the same build folder started while that process lives joins the session (prefix,
# wineserver, display, sound server) instead of starting its own, and leaves it running when it ends; only
# the starter stops it. The joiner cannot change the sink's rate (VORN_SINK_RATE).

vorn_session_mark() {
  echo "$$ ${DISPLAY:-}" > "$XDG_RUNTIME_DIR/session.owner"
}

vorn_session_join() {
  local owner="$XDG_RUNTIME_DIR/session.owner" pid display
  [ -f "$owner" ] || return 1
  read -r pid display < "$owner" || return 1
  [ -n "$pid" ] && [ "$pid" != "$$" ] && kill -0 "$pid" 2>/dev/null || return 1
  [ -n "$display" ] && export DISPLAY="$display"
  VORN_SESSION_JOINED=1
  return 0
}

# ---- Recording what the program plays (VORN_CAPTURE) ---------------------------------------------
# vorn_capture_start FILE records the null sink's monitor into FILE: raw 32-bit float little-endian,
# stereo, at the sink's rate, in 20 ms blocks; vorn_capture_stop ends it 0.5 s later. `vorn_capture_stop ended`,
# once the player has ended, waits instead until the recording ends in 0.5 s of silence (a recorder that lags
# behind the sound server has then written all of the sound), 30 s at most.

vorn_sink_rate() {
  pactl list short sinks 2>/dev/null | awk '$2 == "capture" { for (i = 3; i <= NF; i++) if ($i ~ /^[0-9]+Hz$/) { sub(/Hz$/, "", $i); print $i; exit } }'
}

vorn_capture_start() {
  local rate
  rate=$(vorn_sink_rate)
  VORN_CAPTURE_RATE=${rate:-44100}
  env -u PULSE_LATENCY_MSEC parec -d capture.monitor --raw --format=float32le --channels=2 --rate="${rate:-44100}" --latency-msec=20 \
    > "$1" 2>/dev/null &
  VORN_CAPTURE_PID=$!
  # Recording starts when the sound server lists parec's stream (on a loaded machine that can take longer
  # than any fixed wait); 10 s at most.
  local i
  for i in $(seq 200); do
    pactl list source-outputs 2>/dev/null | grep -q "application.process.id = \"$VORN_CAPTURE_PID\"" && return 0
    kill -0 "$VORN_CAPTURE_PID" 2>/dev/null || return 0
    sleep 0.05
  done
}

vorn_capture_stop() {
  [ -n "${VORN_CAPTURE_PID:-}" ] || return 0
  sleep 0.5
  if [ "${1:-}" = ended ]; then
    local file quiet i
    file=$(readlink "/proc/$VORN_CAPTURE_PID/fd/1" 2>/dev/null || true)
    quiet=$(( ${VORN_CAPTURE_RATE:-44100} * 8 / 2 ))
    for i in $(seq 600); do
      [ -f "$file" ] || break
      [ "$(stat -c %s "$file")" -ge "$quiet" ] && [ -z "$(tail -c "$quiet" "$file" | tr -d '\000' | head -c 1)" ] && break
      sleep 0.05
    done
  fi
  kill "$VORN_CAPTURE_PID" 2>/dev/null
  wait "$VORN_CAPTURE_PID" 2>/dev/null
  VORN_CAPTURE_PID=
  return 0
}

# ---- Windows version of one program (VORN_WINVER) ------------------------------------------------
# vorn_winver_set EXE VERSION makes Wine report VERSION (winxp, win7, win10, ...) to programs of EXE's file
# name, through HKCU\Software\Wine\AppDefaults\NAME; vorn_winver_clear EXE removes it. A 64-bit program gets
# "winxp64" for "winxp" (Wine's XP there is version 5.2).

vorn_exe_is_64bit() {
  # The PE header's machine field: 0x8664 for x86-64.
  python3 - "$1" <<'PY'
import struct, sys
with open(sys.argv[1], "rb") as f:
    data = f.read(4096)
pe = struct.unpack_from("<I", data, 0x3C)[0]
sys.exit(0 if struct.unpack_from("<H", data, pe + 4)[0] == 0x8664 else 1)
PY
}

vorn_winver_set() {
  local name version=$2
  name=$(basename "$1")
  if [ "$version" = winxp ] && vorn_exe_is_64bit "$1"; then version=winxp64; fi
  wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$name" /v Version /d "$version" /f >/dev/null 2>&1
}

vorn_winver_clear() {
  local name
  name=$(basename "$1")
  wine reg delete "HKCU\\Software\\Wine\\AppDefaults\\$name" /v Version /f >/dev/null 2>&1 || true
}
