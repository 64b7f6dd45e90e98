# serial: it keeps every processor busy.
# The end of vorn-inspect on a file that can leave Wine's WMA runtime waiting for ever (its stream type changed
# by one bit), on a loaded machine, where the runtime's reader waits now and then instead of refusing the file
# and the given-up call is still inside the runtime, or just leaving it, when the command ends. Every command
# ends with the tool's own status (1) and the runtime's refusal or the time-out's text, within 90 s, and never
# with a crash of Wine's loader at the exit (status 139); the refused write leaves the file as it was.
source "$VORN_SOURCE_DIR/tests/compressed_inputs/wma/wma_fixtures.sh"
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -ac 2 -c:a wmav2 -b:a 64k \
  stereo.wma || fail "ffmpeg"
unknown_stream stereo.wma unknown_stream.wma
before=$(md5sum unknown_stream.wma | cut -d' ' -f1)

# The load: a busy loop on every processor, ended with the script.
load=()
for _ in $(seq "$(nproc)"); do
  yes > /dev/null &
  load+=($!)
done
trap 'kill "${load[@]}" 2>/dev/null' EXIT

waits=0
round=0
for command in write decode write info write write; do
  round=$((round + 1))
  inspect_args "$command" unknown_stream.wma
  start=$(date +%s)
  # (No second start when Wine's loader crashes: that crash is what is looked for.)
  rc=0; VORN_WINE_NO_RETRY=1 timeout 150 wine "$VORN_INSPECT" "${args[@]}" > /dev/null 2> err.txt < /dev/null || rc=$?
  took=$(( $(date +%s) - start ))
  echo "round $round, $command: status $rc after $took s: $(tr -d '\r' < err.txt | head -n 1)" >&2
  [ $rc -eq 1 ] || { cat err.txt >&2; fail "round $round, $command: exit status $rc after $took s"; }
  grep -Eq "$refusals" err.txt || { cat err.txt >&2; fail "round $round, $command: not the runtime's refusal"; }
  [ $took -lt 90 ] || fail "round $round, $command took $took s"
  grep -q "does not respond" err.txt && waits=$((waits + 1))
  [ "$(md5sum unknown_stream.wma | cut -d' ' -f1)" = "$before" ] || fail "round $round: a refused write changed the file"
done
echo "the runtime waited for ever in $waits of $round commands (load $(cut -d' ' -f1 /proc/loadavg))" >&2
