# A real `vorn-inspect write` killed (SIGKILL of its Wine process) at random moments leaves every format's file
# with the old tags or the new ones: FLAC, Ogg Vorbis, Opus, Ogg FLAC, WavPack, Musepack, WAV (LIST INFO and an
# "id3 " chunk), MP3 (ID3v2 and ID3v1), M4A with the movie box first (AAC) and last (ALAC), Matroska (FLAC) and
# WMA. Half the kills hit a title edit of the same size (the writers' in-place paths), half one that adds a long
# artist (the file grows). kill_writes.py judges each file by ffprobe, mutagen (mkvextract for Matroska), ffmpeg's
# decode and `vorn-inspect info` (a file of bytes of its own must also take a further edit); temporaries a killed
# write leaves beside the file are allowed and counted.
#   VORN_KILLS=N     kills per format, all of them made (default: 24, but no kill starts once a format has run 40 s,
#                    after its first 6: the script stays within about 2.5 minutes; the counts made are printed)
#   VORN_KILL_START=S the delays' random start (default: a new one each run, printed; give it to replay a run's delays)
#   VORN_KILL_FORMATS="NAME..."  only these formats (names as in write_fixtures.sh: flac, vorbis, m4a-last, ...)
for tool in ffprobe mkvextract; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
# The child must be the Wine process of vorn-inspect itself: the session's `wine` is a shell script around the
# loader, and killing the shell would leave the program running.
loader=${WINELOADER:-/usr/lib/wine/wine}
[ -x "$loader" ] || fail "no Wine loader at $loader"
kills=${VORN_KILLS:-24}
budget=()
[ -n "${VORN_KILLS:-}" ] || budget=(40 6)
start=${VORN_KILL_START:-$(date +%s%N | cut -c7-15)}
echo "kills per format: $kills${budget:+ (fewer after ${budget[0]} s, at least ${budget[1]})}; random start: $start (VORN_KILL_START=$start replays these delays)"

source "$VORN_SOURCE_DIR/tests/tools/write_fixtures.sh"
old="Old title"
new="New title"   # as long as the old one: the same-size edit
# 6 s of audio: large enough that a rewrite through a temporary takes a while.
make_write_fixtures fixtures 6 "$old"
if [ -n "${VORN_KILL_FORMATS:-}" ]; then
  write_formats=$(grep -E "^($(echo $VORN_KILL_FORMATS | tr ' ' '|')) " <<< "$write_formats") \
    || fail "no format named in VORN_KILL_FORMATS=$VORN_KILL_FORMATS"
fi

# Four formats at a time (each kill waits on one Wine process; the readers run only for changed files).
run_one() {  # run_one NAME FIXTURE
  local rc=0
  "$PY" "$VORN_SOURCE_DIR/tests/tools/kill_writes.py" "$1" "$PWD/fixtures/$2" "$old" "$new" "$kills" "$start" \
    "$PWD/work-$1" "${budget[@]}" -- "$loader" "$VORN_INSPECT" > "out-$1.txt" 2>&1 || rc=$?
  echo $rc > "rc-$1.txt"
}
pids=()
while read -r name fixture; do
  run_one "$name" "$fixture" &
  pids+=($!)
  if [ ${#pids[@]} -ge 4 ]; then
    wait "${pids[0]}"
    pids=("${pids[@]:1}")
  fi
done <<< "$write_formats"
wait
failed=()
while read -r name fixture; do
  cat "out-$name.txt"
  [ "$(cat "rc-$name.txt")" = 0 ] || failed+=("$name")
done <<< "$write_formats"
[ ${#failed[@]} -eq 0 ] || fail "old or new not kept (or not checkable) for: ${failed[*]} (random start $start)"
