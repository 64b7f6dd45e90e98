# The main window over folders whose drive or share takes long to answer, with the player running: the
# configuration's stand-in for slow calls holds every listing, drive label and presence check 30 s. The stored
# folder is shown as loading and filled when its answer comes; a folder opened is shown as loading at once;
# meanwhile the window answers messages sent from another program within 100 ms and a query whether the
# folder's drive may be removed within 1 s; Back leaves the loading folder at once, and its late answer
# changes nothing. The times are printed (figures) and checked against those bounds. What the window shows
# is read from its debugger lines ("Main window shows: ...", "Folder tree watches: FOLDER (handle 0x...)");
# the times from outside come from window_probe.exe.
# serial: real keyboard input on the shared display
command -v xdotool >/dev/null || fail "xdotool is not installed"
probe="$VORN_BUILD_DIR/tests/window_probe.exe"
[ -f "$probe" ] || fail "no $probe"

source "$VORN_SOURCE_DIR/tests/support/player_support.sh"
mkdir -p lib/Alpha lib/Beta
sox -V1 -n -r 44100 -b 16 -c 2 tone.wav synth 1 sine 440 gain -6 || fail "sox"
flac -s -f tone.wav -o lib/Alpha/1.flac || fail "flac"
flac -s -f tone.wav -o lib/Beta/1.flac || fail "flac"
player_setup
# The stored place is lib, and the stand-in is on.
stand_in_guid="{3FBBA94C-7113-4CC1-B91B-519577D2156D}"
config "$nav_guid=$(folder_place lib)" "$stand_in_guid=01"

cleanup() { end_player; true; }
trap cleanup EXIT
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
load() { cut -d' ' -f1 /proc/loadavg; }
# answers MS WHEN: the probe's WM_NULL for MS milliseconds (longer than the presence check's 2 s, so that a
# wait the window makes now and then shows in each round); the longest wait of a round must stay under 100 ms.
# On a loaded machine a process can miss its turn for that long now and then: up to three rounds are made, a
# window held up by a call of its own fails them all.
answers() {
  local out longest round
  for round in 1 2 3; do
    out=$(timeout 120 wine "$probe" answers "$1" 2>&1 < /dev/null) || { echo "$out" >&2; fail "probe answers: $out"; }
    longest=$(sed -n 's/^answers [0-9]* longest \([0-9]*\) ms.*/\1/p' <<< "$out")
    [ -n "$longest" ] || fail "probe answers: $out"
    echo "figure: $2, round $round: $out (load $(load))"
    [ "$longest" -lt 100 ] && return 0
  done
  fail "$2: a message waited $longest ms for its answer in each of three rounds"
}

start run
# The stored folder's listing is held: shown as loading, filled when its answer comes 30 s later.
view "lib (loading) (0 rows)"
view "lib (2 rows)"

# Alpha opened: shown as loading at once.
xdotool windowfocus --sync "$window" 2>/dev/null || true
typed Alpha
t0=$(now_ms)
key Return
view "Alpha (loading) (0 rows)"
echo "figure: Alpha opened and shown as loading after $(( $(now_ms) - t0 )) ms, key included (load $(load))"
answers 2500 "while Alpha's listing is held"

# Its drive is asked to go: answered within 1 s (the watch handle let go), then called off.
handle=
for i in $(seq 100); do
  handle=$(lines | grep '^Folder tree watches: .*\\Alpha (handle 0x' | tail -n1 | sed 's/^.*(handle 0x\([0-9a-f]*\))$/\1/')
  [ -n "$handle" ] && break
  sleep 0.1
done
[ -n "$handle" ] || { lines >&2; fail "no watch handle for Alpha"; }
out=$(timeout 120 wine "$probe" removal-query "$handle" 2>&1 < /dev/null) || { echo "$out" >&2; fail "removal query: $out"; }
echo "figure: removal query: $(tr '\n' ' ' <<< "$out")(load $(load))"
query_ms=$(sed -n 's/^query answered in \([0-9]*\) ms: granted.*/\1/p' <<< "$out")
[ -n "$query_ms" ] || fail "removal query: $out"
[ "$query_ms" -lt 1000 ] || fail "the removal query waited $query_ms ms for its answer"
answers 2500 "after the removal query"

# Back while Alpha is still loading: lib comes at once (loading again, its listing held too). The probe's
# messages sent meanwhile wait for the move itself at most: the watcher's start and the listing's short wait.
xdotool windowfocus --sync "$window" 2>/dev/null || true
timeout 120 wine "$probe" answers 4000 > during-back.out 2>&1 < /dev/null &
during=$!
sleep 1
t0=$(now_ms)
key BackSpace
view "lib (loading) (0 rows)"
back_ms=$(( $(now_ms) - t0 ))
wait "$during" || { cat during-back.out >&2; fail "probe during Back"; }
echo "figure: Back shown after $back_ms ms, key included; messages meanwhile: $(cat during-back.out) (load $(load))"
[ "$back_ms" -lt 5000 ] || fail "Back took $back_ms ms"
longest=$(sed -n 's/^answers [0-9]* longest \([0-9]*\) ms.*/\1/p' during-back.out)
[ -n "$longest" ] && [ "$longest" -lt 1000 ] || fail "a message sent during Back waited: $(cat during-back.out)"
answers 2500 "after Back"

# lib is filled when its answer comes; Alpha's late answer (due before it) changes nothing.
view "lib (2 rows)"
sleep 2
shows | tail -n +$((seen + 1)) | grep . && fail "the window showed more after lib was filled"
shows | grep -n 'Alpha' | tail -n1 | grep -q 'loading' || fail "Alpha shown other than as loading"
kill -0 "$pid" 2>/dev/null || fail "the player ended"
t0=$(now_ms)
stop
echo "figure: the player ended $(( $(now_ms) - t0 )) ms after /exit, slow calls still held"
