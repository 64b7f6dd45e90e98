#!/bin/bash
# Start-up of the player over a large stored library: a database.dat of TRACKS generated tracks (default
# 100000) written in the library's own stored form by startup_bench.exe, monitoring off so nothing is read
# from disk, the albums level as the view to open. The player is started RUNS times (default 3) over that
# profile and RUNS times over the same profile with an empty library, alternating, in one run:
#
#     tools/bench/startup_bench.sh [TRACKS] [RUNS]          (after ./vorn build)
#
# For each start it waits for the main window's debugger line "First painted view: N rows, T ms after
# start" (the list's first paint) and takes T (the player's own count from its process creation) and the
# wall time from launching `wine vorn.exe` to the line. Then startup_bench.exe times the albums level and
# the "All songs" level of the view over the same database.dat: opening each and rebuilding it.
# Before the timed starts, each library's player is started once and left until its library has loaded (the
# player keeps the first view's items beside database.dat then, as a user's first start after a change of
# the library would), and that start's figures go to standard error.
# Prints per library: rows shown, the best and median of both times; then the full start against the
# empty one as a ratio of medians (the goal: within 1.3x), and where the full start's time goes, from the
# player's own lines "Library loaded: N tracks in T ms" and "View made: T ms" (the view's making, the load
# included when it came first): the load, the rest of the view's making, and everything else; or, when the
# view drew the stored items and the library loaded after the first paint, the view's making, everything
# else and the load that followed; the median time from /exit until the process was gone, and from the
# player's line "Command line received from another start" (the first instance taking the command; the rest
# before it is the second start of vorn.exe under Wine, and the window's wait for its thread) until then;
# then, from VORN_BENCH_LOADED_RUNS starts of each library (default 1) left until the library loaded, the
# window thread's time in the view's switch to the loaded library (its longest time without answering, from
# the player's line "Library view switched to the loaded library: ...") and the exit asked for while the
# switch runs and after it; then the view figures. VORN_ARCH
# (i686, the default, or x86_64) and VORN_BUILD_DIR choose the build as ./vorn does. Files stay in
# BUILD/bench-startup.
#
# VORN_BENCH_BEFORE=PATH/vorn.exe (another build of the same flavour, an older commit's for instance) adds
# that player's start over a copy of the same full profile to each round, after the empty and the full start,
# and prints its figures and its ratio against the same empty starts: a before and after in one run.
#
# VORN_BENCH_CHANGED=1 measures the exit after a change of the library instead: the full library's database.dat
# gets a record of a folder no longer watched (the player then has something to write: the file without it),
# put back before each start. Each library (full, and before when given) is started VORN_BENCH_LOADED_RUNS
# times per mode, alternating: /exit sent right after the library's load ("loaded": the change not yet
# written), and once the player said "Library saved in the background" or VORN_BENCH_SAVE_WAIT seconds
# (default 10) after the load ("saved"). Prints the median exit of each, the player's own save lines, and
# nothing else.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
ARCH=${VORN_ARCH:-i686}
BUILD=${VORN_BUILD_DIR:-$ROOT/build}
[ "$ARCH" = x86_64 ] && BUILD="$BUILD-x86_64"
TRACKS=${1:-100000}
RUNS=${2:-3}
LOADED_RUNS=${VORN_BENCH_LOADED_RUNS:-1}
BEFORE=${VORN_BENCH_BEFORE:-}
[ -z "$BEFORE" ] || [ -f "$BEFORE" ] || { echo "startup_bench.sh: no player at $BEFORE" >&2; exit 1; }
LIBRARIES="empty full"
[ -z "$BEFORE" ] || LIBRARIES="empty full before"
for program in vorn.exe vorn-inspect.exe startup_bench.exe; do
  [ -f "$BUILD/$program" ] || { echo "startup_bench.sh: build first (./vorn build)" >&2; exit 1; }
done

source "$ROOT/tools/env/session.sh"
vorn_session_start "$BUILD" "$ARCH" >/dev/null
win() { winepath -w "$1" 2>/dev/null; }

DIR="$BUILD/bench-startup"
rm -rf "$DIR"
mkdir -p "$DIR/music"
# One program folder per library, each with its portable profile beside the program.
nav_guid="{6490F07D-F12E-4963-8946-FDE5DCC08F3A}"
albums_level=00000000020000000000000000000000   # kind 0 (tags), two levels without keys: all albums
for library in empty full; do
  app="$DIR/$library"
  mkdir -p "$app/vorn-configuration"
  cp "$BUILD/vorn.exe" "$app/vorn.exe"
  touch "$app/vorn.exe.localconfig.opt"
  profile="$app/vorn-configuration"
  # config.dat: the one watched folder, no system folders, monitoring off (also writes an empty database.dat).
  wine "$BUILD/vorn-inspect.exe" library "$(win "$profile")" --folder "$(win "$DIR/music")" --system-folders 0 \
    --monitor 0 > "$DIR/inspect-$library.log" 2>&1 < /dev/null || { cat "$DIR/inspect-$library.log" >&2; exit 1; }
  wine "$BUILD/vorn-inspect.exe" config "$(win "$profile")" "$nav_guid=$albums_level" >> "$DIR/inspect-$library.log" \
    2>&1 < /dev/null || { cat "$DIR/inspect-$library.log" >&2; exit 1; }
done
wine "$BUILD/startup_bench.exe" make "$(win "$DIR/full/vorn-configuration")" "$(win "$DIR/music")" "$TRACKS" 2>&1 \
  < /dev/null | tr -d '\r' >&2
CHANGED=${VORN_BENCH_CHANGED:-}
SAVE_WAIT=${VORN_BENCH_SAVE_WAIT:-10}
if [ -n "$CHANGED" ]; then
  # A record no folder of the list has: the player's next save writes the file without it.
  python3 - "$DIR/full/vorn-configuration/database.dat" <<'PY'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
count = struct.unpack_from('<I', data, 16)[0]
struct.pack_into('<I', data, 16, count + 1)
key = b'Z:\\no longer watched'
data += struct.pack('<I', len(key)) + key + struct.pack('<I', 0)
open(path, 'wb').write(bytes(data))
PY
  cp "$DIR/full/vorn-configuration/database.dat" "$DIR/changed.dat"
fi
if [ -n "$BEFORE" ]; then
  # The other build over a copy of the full profile (each player may write its own at exit).
  mkdir -p "$DIR/before"
  cp "$BEFORE" "$DIR/before/vorn.exe"
  touch "$DIR/before/vorn.exe.localconfig.opt"
  cp -r "$DIR/full/vorn-configuration" "$DIR/before/vorn-configuration"
fi

now_ms() { date +%s%3N; }
# The wait for the first paint must not load the machine it measures: polling with a new grep and sleep
# every 10 ms made the player's own start-up 150-350 ms slower. Bash builtins only: the log read with
# mapfile, the pause a timed read on a pipe that never delivers.
exec {idle_fd}<> <(:)
pause() { read -r -t "$1" -u "$idle_fd" _ || true; }
paint_pattern='First painted view: ([0-9]+) rows, ([0-9]+) ms after start'
load_pattern='Library loaded: ([0-9]+) tracks in ([0-9]+) ms'
view_pattern='View made: ([0-9]+) ms'
taken_pattern='Command line received from another start'
switch_pattern='Library view switched to the loaded library: ([0-9]+) ms on the window thread \(the load ([0-9]+) ms, the rebuild ([0-9]+) ms\)(, built on a worker in ([0-9]+) ms)?'
# start LIBRARY [settle|switched]: one start of the player; prints
# "ROWS OWN_MS WALL_MS LOAD_MS VIEW_MS AFTER EXIT_MS TAKEN_MS SWITCH_MS SWITCH_LOAD_MS SWITCH_REBUILD_MS WORKER_MS"
# (LOAD_MS and VIEW_MS -1 when the player did not say; AFTER 1 when the library loaded after the first paint,
# the view having drawn the stored items; EXIT_MS from asking for the exit with /exit until the process
# ended, TAKEN_MS from the player's taking the command until then, -1 when it said nothing; SWITCH_MS the
# window thread's time in the view's switch to the loaded library, of it the library's load and the view's
# rebuild, and the worker's time building the view, -1 when it said nothing or built none). With settle, the exit is asked for once the library has loaded (while
# the view switches to it); with switched, once the view has switched.
saved_pattern='Library saved in the background'
start() {
  local app="$DIR/$1" log="$DIR/$1.log" begin pid line i text lines load=-1 view=-1 painted=0 after=0
  local switch="-1 -1 -1 -1" until=$load_pattern
  [ -z "$CHANGED" ] || [ "$1" = empty ] || cp "$DIR/changed.dat" "$app/vorn-configuration/database.dat"
  : > "$log"
  begin=$(now_ms)
  (cd "$app" && WINEDEBUG=+debugstr exec wine ./vorn.exe > "$log" 2>&1 < /dev/null) &
  pid=$!
  line=
  for ((i = 0; i < 12000; ++i)); do
    mapfile -t lines < "$log"
    for text in "${lines[@]}"; do
      [[ $text =~ $paint_pattern ]] && { line="${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"; break 2; }
    done
    kill -0 "$pid" 2>/dev/null || break
    pause 0.01
  done
  local wall=$(( $(now_ms) - begin ))
  [ "${2:-}" = switched ] && until=$switch_pattern
  if [ -n "${2:-}" ]; then
    # Until the library has loaded (the first view's items are kept beside database.dat by then), or the
    # view has switched to it.
    for ((i = 0; i < 60000; ++i)); do
      mapfile -t lines < "$log"
      for text in "${lines[@]}"; do [[ $text =~ $until ]] && break 2; done
      kill -0 "$pid" 2>/dev/null || break
      pause 0.01
    done
  fi
  if [ "${2:-}" = saved ]; then
    for ((i = 0; i < SAVE_WAIT * 100; ++i)); do
      mapfile -t lines < "$log"
      for text in "${lines[@]}"; do [[ $text =~ $saved_pattern ]] && break 2; done
      kill -0 "$pid" 2>/dev/null || break
      pause 0.01
    done
  fi
  local asked taken=-1
  asked=$(now_ms)
  (cd "$app" && wine ./vorn.exe /exit > /dev/null 2>&1 < /dev/null) &
  local second=$!
  for ((i = 0; i < 60000; ++i)); do
    if [ "$taken" -lt 0 ]; then
      mapfile -t lines < "$log"
      for text in "${lines[@]}"; do [[ $text =~ $taken_pattern ]] && { taken=$(now_ms); break; }; done
    fi
    kill -0 "$pid" 2>/dev/null || break
    pause 0.01
  done
  local gone
  gone=$(now_ms)
  wait "$second" 2>/dev/null || true
  local ended=$(( gone - asked ))
  [ "$taken" -lt 0 ] || taken=$(( gone - taken ))
  wait "$pid" 2>/dev/null || true
  [ -n "$line" ] || { echo "startup_bench.sh: no first paint from the $1 library" >&2; tail -n 20 "$log" >&2; exit 1; }
  mapfile -t lines < "$log"
  for text in "${lines[@]}"; do
    [[ $text =~ $paint_pattern ]] && painted=1
    [[ $text =~ $load_pattern ]] && [ "$load" -lt 0 ] && { load=${BASH_REMATCH[2]}; after=$painted; }
    [[ $text =~ $view_pattern ]] && [ "$view" -lt 0 ] && view=${BASH_REMATCH[1]}
    [[ $text =~ $switch_pattern ]] && switch="${BASH_REMATCH[1]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]} ${BASH_REMATCH[5]:--1}"
  done
  # The player asked to exit right after its first paint may end before a library it loads afterwards.
  [ "$load" -lt 0 ] && [ "$view" -ge 0 ] && after=1
  echo "$line $wall $load $view $after $ended $taken $switch"
}

if [ -n "$CHANGED" ]; then
  med() { sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'; }
  for mode in loaded saved; do
    for library in full ${BEFORE:+before}; do : > "$DIR/$library.$mode"; : > "$DIR/$library.$mode.lines"; done
    for run in $(seq "$LOADED_RUNS"); do
      for library in full ${BEFORE:+before}; do
        # "loaded" is the start's settle mode: the exit asked for once the library has loaded.
        start "$library" "$([ $mode = loaded ] && echo settle || echo saved)" >> "$DIR/$library.$mode"
        grep -a -o 'Library sav[^"]*' "$DIR/$library.log" | sed 's/\\n$//' >> "$DIR/$library.$mode.lines" || true
      done
    done
  done
  echo "exit after a change of the library ($TRACKS tracks), $LOADED_RUNS starts each; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  for library in full ${BEFORE:+before}; do
    printf '%-6s exit after /exit sent right after the load: median %d ms (%d ms after the player took it); sent once saved in the background or %d s after the load: median %d ms (%d ms)\n' \
      "$library" "$(med "$DIR/$library.loaded" 7)" "$(med "$DIR/$library.loaded" 8)" "$SAVE_WAIT" \
      "$(med "$DIR/$library.saved" 7)" "$(med "$DIR/$library.saved" 8)"
    for mode in loaded saved; do sed "s/^/  $library $mode: /" "$DIR/$library.$mode.lines"; done
  done
  exit 0
fi
# One start of each first, left running until its library has loaded, as a user's first start after the
# library changed: the player keeps the first view's items beside database.dat then, and the timed starts
# find them there.
for library in $LIBRARIES; do
  start "$library" settle > "$DIR/$library.first"
  read -r rows own _ load _ _ ended taken _ < "$DIR/$library.first"
  echo "$library: a first start over this database.dat painted $rows rows $own ms after process creation; library loaded in $load ms; exit $ended ms after /exit, $taken ms after the player took it" >&2
done
for library in $LIBRARIES; do : > "$DIR/$library.times"; done
for run in $(seq "$RUNS"); do
  for library in $LIBRARIES; do start "$library" >> "$DIR/$library.times"; done
done
# pick FILE COLUMN: "best median" of a column of a times file.
pick() {
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { printf("%d %d", v[1], v[int((NR + 1) / 2)]) }'
}
summary() {  # summary LIBRARY
  local own wall
  own=($(pick "$DIR/$1.times" 2))
  wall=($(pick "$DIR/$1.times" 3))
  printf '%-6s %7s rows   after process creation: best %5d ms, median %5d ms   after launch: best %5d ms, median %5d ms\n' \
    "$1" "$(head -n1 "$DIR/$1.times" | cut -d' ' -f1)" "${own[0]}" "${own[1]}" "${wall[0]}" "${wall[1]}"
}
median() {  # median FILE COLUMN
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}
echo "start-up to the first painted view (albums level), $RUNS starts each, alternating; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for library in $LIBRARIES; do summary "$library"; done
for library in $LIBRARIES; do
  [ "$library" = empty ] && continue
  awk -v full="$(median "$DIR/$library.times" 2)" -v empty="$(median "$DIR/empty.times" 2)" -v name="$library" \
    'BEGIN { if (empty <= 0) { print "startup_bench.sh: the empty start took no time: no ratio" > "/dev/stderr"; exit 1 }
             printf("%s start against the empty start (medians after process creation): %.2fx (goal 1.30x)\n", name, full / empty) }'
done
for library in $LIBRARIES; do
  printf '%-6s exit after /exit: median %d ms (the process gone), %d ms after the player took the command, right after the first paint\n' \
    "$library" "$(median "$DIR/$library.times" 7)" "$(median "$DIR/$library.times" 8)"
done
# Where the time goes, medians of each part over the starts of each library.
for library in $LIBRARIES; do
  awk -v name="$library" '{ own[NR] = $2; load[NR] = $4; view[NR] = $5; after += $6; if ($4 >= 0) loaded[++m] = $4 }
    function median(a, n,   i, j, t) {
      for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return a[int((n + 1) / 2)] }
    END {
      n = NR
      if (after == n && view[1] >= 0) {
        for (i = 1; i <= n; ++i) other[i] = own[i] - view[i]
        printf("%-6s view making %5d ms (the stored items), everything else %5d ms; the library loaded after the first paint", name, median(view, n), median(other, n))
        if (m) printf(" in %d ms (median of the %d starts that got that far before their exit)\n", median(loaded, m), m)
        else printf(" (no start got that far before its exit)\n")
        exit
      }
      if (load[1] < 0 || view[1] < 0) { printf("%-6s the player printed no load or view times\n", name); exit }
      for (i = 1; i <= n; ++i) { rest_view[i] = view[i] - load[i]; other[i] = own[i] - view[i] }
      printf("%-6s library load %5d ms, view making less the load %5d ms, everything else %5d ms (medians)\n",
             name, median(load, n), median(rest_view, n), median(other, n)) }' "$DIR/$library.times"
done
# After the load: the window thread's longest silence is the view's switch to the loaded library (the load
# and the rebuild in one call); the exit asked for while it runs, and once it is done.
for mode in settle switched; do
  for library in $LIBRARIES; do : > "$DIR/$library.$mode"; done
  for run in $(seq "$LOADED_RUNS"); do
    for library in $LIBRARIES; do start "$library" "$mode" >> "$DIR/$library.$mode"; done
  done
done
echo "after the library's load, $LOADED_RUNS starts each, alternating; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for library in $LIBRARIES; do
  printf '%-6s window thread in the switch to the loaded library: median %d ms (the load %d ms, the rebuild %d ms; the worker built the view in %d ms); exit after /exit sent during the switch: %d ms (%d ms after the player took it); sent after it: %d ms (%d ms)\n' \
    "$library" "$(median "$DIR/$library.switched" 9)" "$(median "$DIR/$library.switched" 10)" \
    "$(median "$DIR/$library.switched" 11)" "$(median "$DIR/$library.switched" 12)" "$(median "$DIR/$library.settle" 7)" "$(median "$DIR/$library.settle" 8)" \
    "$(median "$DIR/$library.switched" 7)" "$(median "$DIR/$library.switched" 8)"
done
echo "views over $TRACKS tracks"
wine "$BUILD/startup_bench.exe" views "$(win "$DIR/full/vorn-configuration")" 2>&1 < /dev/null | tr -d '\r' |
  grep -v '^wine: Read access denied' | sed 's/^/  /'
