# The running player over a folder whose every system call is slow, as on a share that stopped answering or a
# dying drive: strace, attached to the player, delays each call that names a path under lib/Slow (or reads
# through a handle on one) by $delay_us microseconds. Through the views that touch files (the music folders,
# the folder tree entered at a slow folder with its cover and left again, the albums, a slow album's songs
# with its picture), a play, a track change and a stop onto slow files, and a removal query for the drive of the
# four watched folders (three under lib/Slow) and the tree's: the window answers the messages of another
# program (window_probe.exe) within $bound_ms each, and what it shows comes once the calls return. The window
# thread makes no file call outside the profile meanwhile (the record of VORN_WINDOW_THREAD_CALLS). The
# longest answer of each step is printed (figures).
# serial: real keyboard input on the shared display
command -v xdotool >/dev/null || fail "xdotool is not installed"
command -v strace >/dev/null || fail "strace is not installed"
probe="$VORN_BUILD_DIR/tests/window_probe.exe"
[ -f "$probe" ] || fail "no $probe"
source "$VORN_SOURCE_DIR/tests/support/player_support.sh"

# Each call on the slow folder waits this long: a listing makes a dozen such calls.
delay_us=300000
# The longest wait for one answer: the window makes no call on the folder, so only the machine's load (a
# process that misses its turn now and then) stands between a message and its answer: 100 ms, and 150 ms more
# for a loaded machine (196 ms measured at a load of 26 on 8 cores, 40 to 60 ms at lower loads). Entering a folder
# in the tree, listing it again after a removal query is called off and leaving it wait for neither its listing
# nor its watcher: the same bound.
bound_ms=250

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
  strace -f -o strace.out -e inject=all:delay_enter=$delay_us "${paths[@]}" -p "$owner" 2> strace.err &
  tracer=$!
  local i
  for i in $(seq 100); do grep -q 'attached' strace.err && return 0; sleep 0.1; done
  cat strace.err >&2
  fail "strace did not attach"
}
fast() {
  kill "$tracer" 2>/dev/null
  wait "$tracer" 2>/dev/null || true  # ended by the signal
  tracer=
}
# during NAME: the probe's WM_NULL every 10 ms, in the background until `answered NAME`.
during() {
  timeout 120 wine "$probe" answers "$2" > "probe-$1.out" 2>&1 < /dev/null &
  eval "probe_$1=$!"
  sleep 0.3  # the probe finds the window before the step begins (not a verdict: the probe's own span decides)
}
answered() {  # answered NAME [BOUND_MS]
  local p bound=${2:-$bound_ms}
  eval "p=\$probe_$1"
  wait "$p" || { cat "probe-$1.out" >&2; fail "probe during $1"; }
  local out longest
  out=$(tr -d '\r' < "probe-$1.out")
  longest=$(sed -n 's/^answers [0-9]* longest \([0-9]*\) ms.*/\1/p' <<< "$out")
  [ -n "$longest" ] || fail "probe during $1: $out"
  echo "figure: $1: $out (load $(load))"
  [ "$longest" -lt "$bound" ] || fail "$1: a message waited $longest ms for its answer (bound $bound ms)"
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
before=$(playing | wc -l)
during stop 8000
typed Sone; key Return
timeout 60 wine app/vorn.exe /stop > stop.log 2>&1 < /dev/null || true
answered stop
for i in $(seq 300); do playing | tail -n +$((before + 1)) | grep -q 'Playback stopped' && break; sleep 0.1; done
playing | tail -n +$((before + 1)) | grep -q 'Playback stopped' || { playing >&2; fail "no stop after /stop"; }

echo "figure: calls delayed: $(delayed)"
fast
# The open left running returns now; its result is dropped (a pause long enough for it: a too short one could
# only let a fault pass, never fail a sound player).
sleep 2
playing | tail -n1 | grep -q 'Playback stopped' || { playing >&2; fail "the stopped open played: $(playing | tail -n1)"; }
stop
