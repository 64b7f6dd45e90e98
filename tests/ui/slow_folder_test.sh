# The running player over a folder whose every system call is slow, as on a share that stopped answering or a
# dying drive: strace, attached to the player, delays each call that names a path under lib/Slow (or reads
# through a handle on one) by $delay_us microseconds. Through the views that touch files (the music folders,
# the folder tree entered at a slow folder with its cover and left again, the albums, a slow album's songs
# with its picture), a play, a track change and a stop onto slow files, a removal query for the drive of the
# four watched folders (three under lib/Slow) and the tree's, and a tag write on a slow file whose progress
# window is aborted while the write waits: the window thread makes no call on the folder (strace's record of
# its calls, and the program's own of its file calls outside the profile), none of its handlers takes
# $handler_bound_ms ms of the processor, the window answers the messages of another program (window_probe.exe)
# within $bound_ms ms each, and what it shows comes once the calls return. The longest
# answer of each step and the window thread's longest handlers are printed (figures).
# serial: real keyboard input on the shared display
command -v xdotool >/dev/null || fail "xdotool is not installed"
command -v strace >/dev/null || fail "strace is not installed"
probe="$VORN_BUILD_DIR/tests/window_probe.exe"
[ -f "$probe" ] || fail "no $probe"
source "$VORN_SOURCE_DIR/tests/support/player_support.sh"

# Each call on the slow folder waits this long: a listing makes a dozen such calls.
delay_us=300000
# What the window thread does: each of its handlers (a message, an idle pass) takes less than this much of the
# processor (its own record, counted in 10 ms steps), and none of its system calls names the slow folder
# (strace's lines of the thread), so it never waits on one. strace stops the thread at each of its system
# calls, whatever the path: a handler's processor time follows the number of its calls, Wine's server
# requests first. With the record's hooks set only while the loop waits, the steps' handlers took 0 to 50 ms
# at a load of 7 to 13 on 8 cores (with the hooks on throughout: 10 to 100 ms at 17 to 25).
handler_bound_ms=100
# The probe's bound, for the machine's load: the window answers another program's message within it. A message
# waits for the handler before it and for the turns the player, the probe and Wine's server get: 28 to 114 ms
# at a load of 2 or 3 on 8 cores, up to 503 ms at 17 (603 ms measured in the stop step at 12 to 17), while the
# window thread's handlers took at most 100 ms of the processor. A handler that waited on the folder through
# anything else (a lock a worker holds over a slow call) waits 300 ms for each call.
bound_ms=1000

mkdir -p lib/Slow/A lib/Slow/B lib/Slow/C lib/Fast
sox -V1 -n -r 44100 -b 16 -c 2 tone.wav synth 2 sine 440 gain -6 || fail "sox"
tagged() {  # OUT ALBUM TITLE
  flac -s -f tone.wav -o "$1" || fail "flac"
  metaflac --set-tag="ARTIST=Ann" --set-tag="ALBUM=$2" --set-tag="TITLE=$3" "$1" || fail "metaflac"
}
tagged lib/Slow/A/1.flac Sloth Sone
tagged lib/Slow/A/2.flac Sloth Stwo
tagged lib/Slow/B/1.flac Blue Bone
tagged lib/Slow/C/1.flac Cyan Cone
tagged lib/Fast/1.flac Fast Fone
convert -size 16x16 xc:red lib/Slow/A/cover.jpg || fail "convert"
folders=()
for f in A B C; do folders+=(--folder "$(winpath "$VORN_TEST_TMP/lib/Slow/$f")"); done
player_setup "${folders[@]}" --folder "$(winpath "$VORN_TEST_TMP/lib/Fast")"

tracer=
cleanup() {
  [ -n "$tracer" ] && kill "$tracer" 2>/dev/null
  end_player
  true
}
trap cleanup EXIT
load() { cut -d' ' -f1 /proc/loadavg; }
pictured() { lines | grep '^Main window shows the picture' || true; }
watches() { lines | grep '^Folder tree watches: ' || true; }

# slow: strace on the player's process, every thread: a path under lib/Slow as Wine's own calls name it (through
# the prefix's drive link) and as a handle on it resolves; until `fast`.
slow() {
  local paths=() p
  while IFS= read -r p; do
    paths+=(-P "$p" -P "$WINEPREFIX/dosdevices/z:$p")
    [ -d "$p" ] && paths+=(-P "$p/" -P "$WINEPREFIX/dosdevices/z:$p/")
  done < <(find "$VORN_TEST_TMP/lib/Slow")
  echo "figure: the player's process: $owner"
  strace -f -o strace.out -e inject=all:delay_enter=$delay_us "${paths[@]}" -p "$owner" 2> strace.err &
  tracer=$!
  local i
  for i in $(seq 100); do grep -q 'attached' strace.err && return 0; sleep 0.1; done
  cat strace.err >&2
  fail "strace did not attach"
}
# fast: the calls are no longer delayed. None of them was the window thread's (Wine runs a program's first
# thread, the window thread, on the process's own: its calls are the lines of the process's id).
fast() {
  kill "$tracer" 2>/dev/null
  wait "$tracer" 2>/dev/null || true  # ended by the signal
  tracer=
  local own
  # A signal the thread takes ("--- SIGCHLD ...") is no call.
  own=$(grep "^$owner " strace.out | grep -v "^$owner  *[-+][-+][-+] " | cut -c1-300 || true)
  [ -z "$own" ] || fail "the window thread made calls on the slow folder:
$own"
}
# during NAME: the probe's WM_NULL every 10 ms, in the background until `answered NAME`.
# The window thread's own record of its handlers that held it 50 ms or more (message, clock, processor).
handlers() { lines | grep '^Window thread handler: ' | sed 's/^Window thread handler: //' || true; }
during() {
  eval "handlers_$1=$(handlers | wc -l)"
  timeout 120 wine "$probe" answers "$2" > "probe-$1.out" 2>&1 < /dev/null &
  eval "probe_$1=$!"
  sleep 0.3  # the probe finds the window before the step begins (not a verdict: the probe's own span decides)
}
# answered NAME [BOUND_MS] [figures|answers]: with "figures", the step's figures are printed, not judged; with
# "answers", its handlers' processor time is not judged.
answered() {
  local p bound=${2:-$bound_ms}
  eval "p=\$probe_$1"
  wait "$p" || { cat "probe-$1.out" >&2; fail "probe during $1"; }
  local out longest
  out=$(tr -d '\r' < "probe-$1.out")
  longest=$(sed -n 's/^answers [0-9]* longest \([0-9]*\) ms.*/\1/p' <<< "$out")
  [ -n "$longest" ] || fail "probe during $1: $out"
  # The window thread's handlers during the step, the longest on the clock first.
  local held
  eval "held=\$handlers_$1"
  held=$(handlers | tail -n +$((held + 1)) | sort -t' ' -k3,3nr)
  echo "figure: $1: $out (load $(load)); window thread's handlers of 50 ms or more: ${held:-none}" | tr '\n' ';'
  echo
  [ "${3:-}" = figures ] && return 0
  [ "$longest" -lt "$bound" ] || fail "$1: a message waited $longest ms for its answer (bound $bound ms)"
  [ "${3:-}" = answers ] && return 0
  local busy
  busy=$(awk -v b="$handler_bound_ms" '$6 >= b' <<< "$held" || true)
  [ -z "$busy" ] || fail "$1: the window thread's handlers took $handler_bound_ms ms of the processor or more:
$busy"
}
delayed() { grep -c 'DELAYED' strace.out 2>/dev/null || echo 0; }

# ---- 1: the music folders, a slow folder opened in the tree with its cover, a removal query, Back -----------
root_key="{7644CAF4-800E-4771-B16D-D161B8B08887}"
config "$nav_guid=$(python3 - "$root_key" <<'PY'
import struct, sys
b = sys.argv[1].encode()
print((struct.pack("<III", 2, 1, 1) + struct.pack("<I", len(b)) + b).hex())
PY
)"
start run1
view "Music folders (4 rows)"
slow
during tree 6000
xdotool windowfocus --sync "$window" 2>/dev/null || true
typed A; key Return
view "A (loading) (0 rows)"
answered tree
# Once its calls return: the rows, then the cover, and the watcher on it.
view "A (2 rows)"
wait_line pictured 1 > /dev/null
wait_line watches 1 > /dev/null
echo "figure: calls delayed so far: $(delayed)"
[ "$(delayed)" -gt 0 ] || fail "no call was delayed: $(head -c 300 strace.out)"

# The drive of the watched folders is asked to go: one answer for every owner, within a second.
handle=$(watches | grep '\\A (handle 0x' | tail -n1 | sed 's/^.*(handle 0x\([0-9a-f]*\))$/\1/')
[ -n "$handle" ] || { watches >&2; fail "no watch handle for A"; }
during removal 3000
out=$(timeout 120 wine "$probe" removal-query "$handle" 2>&1 < /dev/null) || { echo "$out" >&2; fail "removal query: $out"; }
echo "figure: removal query: $(tr '\r\n' '  ' <<< "$out")(load $(load))"
query_ms=$(sed -n 's/^query answered in \([0-9]*\) ms: granted.*/\1/p' <<< "$out")
[ -n "$query_ms" ] && [ "$query_ms" -lt 1000 ] || fail "removal query: $out"
answered removal  # the call-off lists the folder again

# Back to the music folders while the slow folder's watcher and listing still wait on it.
during back 3000
xdotool windowfocus --sync "$window" 2>/dev/null || true
key BackSpace
view "Music folders (4 rows)"
answered back
fast
stop

# ---- 2: the albums, the slow album's songs and picture, a play and a track change onto slow files ------------
config "$nav_guid=00000000020000000000000000000000"
start run2
view "All albums (5 rows)"
slow
during album 5000
xdotool windowfocus --sync "$window" 2>/dev/null || true
typed "Ann - Sloth"; key Return
view "Sloth"
case "$got" in *"(0 rows)"*) fail "the songs are not shown at once: $got";; esac
answered album
wait_line pictured 1 > /dev/null

# Sone plays, and Stwo is asked for while Sone's file is still being opened.
during play 5000
typed Sone; key Return
sleep 0.5
typed Stwo; key Return
# The window thread loads no module for a play start (a loader's look-ups wait behind a directory read another
# thread holds: one slow call, 307 to 340 ms, while the random source was made at every start).
answered play
for i in $(seq 300); do playing | grep -q '<a>Stwo</a>' && break; sleep 0.1; done
playing | grep -q '<a>Stwo</a>' || { playing >&2; fail "Stwo never played"; }

# Stop while a slow file is being opened: Sone is asked for and stopped (a second start's /stop) before its open
# returns. The stop does not wait for the open, and Sone does not play once the open returns.
# Stwo (two seconds) ends first: its own end is no answer to the /stop.
for i in $(seq 300); do playing | tail -n1 | grep -q 'Playback stopped' && break; sleep 0.1; done
playing | tail -n1 | grep -q 'Playback stopped' || { playing >&2; fail "Stwo did not end"; }
before=$(playing | wc -l)
during stop 8000
typed Sone; key Return
# The /stop goes once the window has taken the keys and asked for Sone (on a loaded machine the keys may wait
# in the window's queue longer than a second start of the program takes to send its command).
for i in $(seq 300); do playing | tail -n +$((before + 1)) | grep -q 'Starting playback' && break; sleep 0.1; done
playing | tail -n +$((before + 1)) | grep -q 'Starting playback' || { playing >&2; fail "Sone's start was not asked"; }
asked=$(playing | wc -l)
timeout 60 wine app/vorn.exe /stop > stop.log 2>&1 < /dev/null || true
answered stop
for i in $(seq 300); do playing | tail -n +$((asked + 1)) | grep -q 'Playback stopped' && break; sleep 0.1; done
playing | tail -n +$((asked + 1)) | grep -q 'Playback stopped' || { playing >&2; fail "no stop after /stop"; }

echo "figure: calls delayed: $(delayed)"
fast
# The open left running returns now; its result is dropped (a pause long enough for it: a too short one could
# only let a fault pass, never fail a sound player).
sleep 2
playing | tail -n1 | grep -q 'Playback stopped' || { playing >&2; fail "the stopped open played: $(playing | tail -n1)"; }

# ---- 3: a tag write on a slow file, its progress window aborted while the write waits in a call -------------
# Sone's properties open (read on a worker, behind a progress window), an edited first row is applied, and
# the progress window's Abort is pressed while the write waits; once the calls return, the worker ends on its
# own and the file holds its old tags or the new ones, its audio untouched.
# found TITLE: the player's window of that title (a regular expression), once it is there.
found() {
  local i w
  for i in $(seq 600); do
    w=$(xdotool search --all --onlyvisible --pid "$owner" --name "$1" 2>/dev/null | head -n1 || true)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  fail "no window '$1'"
}
gone() {  # gone WINDOW
  local i
  for i in $(seq 600); do xdotool getwindowname "$1" > /dev/null 2>&1 || return 0; sleep 0.1; done
  fail "window $1 stayed"
}
sone=lib/Slow/A/1.flac
md5_before=$(metaflac --show-md5sum "$sone")
tags_before=$(metaflac --export-tags-to=- "$sone")
xdotool windowfocus --sync "$window" 2>/dev/null || true
typed Sone
slow
during properties 4000
key shift+F10  # the track's context menu; its last item opens the properties
sleep 0.5
key Up Return
props=$(found '^Properties - Sone$')
# The dialog's making is judged: its window's creation (a turn of the main-thread queue, 0x04B1) took 60 to
# 80 ms of the processor, each of its posted steps (0x8040) 20 to 50 ms, the load's end with the progress
# window's closing (0x8001) 20 to 40 ms, at a load of 5 to 12 over four runs (all of it in that one message
# before: 170 to 240 ms at 8 to 15). The context menu's opening (0x0104) stays under 50 ms of the clock: the
# menu's own loop is a wait, and the chosen Properties runs from a posted message once the menu has closed
# (0x8002, 40 to 80 ms, mostly the read's hidden progress window); both were one handler of 160 to 360 ms.
answered properties
xdotool windowfocus --sync "$props" 2>/dev/null || true
key F2
typed Edited
key Return
during progress 6000
xdotool mousemove --window "$props" 474 387 click 1
progress=$(found '^Updating Files$')
sleep 0.5
xdotool windowfocus --sync "$progress" 2>/dev/null || true
key space
# Apply makes the progress window hidden and starts the write; the window's showing is a handler of its own.
# Apply took 50 to 80 ms of the processor, the showing 30 to 40 ms and the write's end 30 to 50 ms at a load of
# 7 to 10, with no call on the folder (70 to 120 ms at 10 to 16 while Apply carried the making and the showing).
answered progress
echo "figure: calls delayed: $(delayed)"
fast
gone "$progress"
tags_after=$(metaflac --export-tags-to=- "$sone") || fail "$sone no longer reads: $tags_after"
expect_eq "$(metaflac --show-md5sum "$sone")" "$md5_before" "the audio MD5 of $sone"
flac -s -t "$sone" 2>/dev/null || fail "the audio of $sone no longer decodes"
# A field's name in any case is the same field (the write may store the names in lower case).
names_lowered() { awk -F= -v OFS== '{ $1 = tolower($1); print }'; }
if [ "$(names_lowered <<< "$tags_after")" != "$(names_lowered <<< "$tags_before")" ]; then
  # The new tags (the write ended before the abort came): the old ones with the first row's value set (in place
  # of one, or as one more).
  kept=$(grep -v '=Edited$' <<< "$tags_after" | names_lowered || true)
  grep -q '=Edited$' <<< "$tags_after" &&
    [ -z "$(comm -23 <(sort <<< "$kept") <(names_lowered <<< "$tags_before" | sort))" ] &&
    [ "$(wc -l <<< "$kept")" -ge "$(($(wc -l <<< "$tags_before") - 1))" ] ||
    fail "$sone holds neither its old nor its new tags: $tags_after"
fi
echo "figure: tags after the aborted write: $(tr '\n' ' ' <<< "$tags_after")"
xdotool windowfocus --sync "$props" 2>/dev/null || true
key Escape
stop
