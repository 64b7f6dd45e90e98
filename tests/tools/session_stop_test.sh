# The end of a session (vorn_session_stop, the EXIT trap of every ./vorn that started one): a run ends with its
# own status whatever the session's processes did before the end. A Wine server that ended on its own, a sound
# server already gone or a window manager that left with its display make the stopping commands fail; under
# `set -e` such a failure inside the trap ended the run with status 1 after its tests had all passed, and the
# steps after it (the sound server, the display) were skipped. Every step still runs.
# Stand-ins: `wineserver` and `pulseaudio` that note their calls and end with the status the case chooses, a live
# session process (to be ended) and, where the case says so, one that ended before the stop.
mkdir -p stubs prefix runtime
printf '#!/bin/sh\necho "wineserver $*" >> "%s/calls.txt"\nexit "$SERVER_STATUS"\n' "$PWD" > stubs/wineserver
printf '#!/bin/sh\necho "pulseaudio $*" >> "%s/calls.txt"\nexit "$SOUND_STATUS"\n' "$PWD" > stubs/pulseaudio
chmod +x stubs/wineserver stubs/pulseaudio
# The run: as ./vorn is, under errexit, its session's stop as its EXIT trap.
cat > run.sh <<'EOF'
set -euo pipefail
source "$VORN_SOURCE_DIR/tools/env/session.sh"
export PATH="$PWD/stubs:$PATH" WINEPREFIX=$PWD/prefix XDG_RUNTIME_DIR=$PWD/runtime
sleep 600 </dev/null >/dev/null 2>&1 &
echo $! > live.pid
VORN_SESSION_PIDS=("$!")
if [ "$GONE" = yes ]; then
  sleep 0 &
  gone=$!
  wait "$gone"
  VORN_SESSION_PIDS+=("$gone")
fi
trap vorn_session_stop EXIT
exit "$STATUS"
EOF

# name | wineserver -k's status | pulseaudio --kill's status | a session process gone first | run's status
cases=(
  "everything running|0|0|no|0"
  "the Wine server ended on its own|1|0|no|0"
  "the sound server gone|0|1|no|0"
  "the window manager left with the display|0|0|yes|0"
  "all gone, the run failed|1|1|yes|3"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name server sound gone status <<< "$c"
  rm -f calls.txt live.pid
  set +e
  SERVER_STATUS=$server SOUND_STATUS=$sound GONE=$gone STATUS=$status bash run.sh
  rc=$?
  set -e
  expect_eq "$rc" "$status" "$name: the run's status"
  expect_eq "$(cat calls.txt)" $'wineserver -k\npulseaudio --kill' "$name: the servers asked to end"
  live=$(cat live.pid)
  if kill -0 "$live" 2>/dev/null; then
    kill "$live"
    fail "$name: the session's live process was left running"
  fi
  echo "ok: $name"
done
