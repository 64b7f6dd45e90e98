#!/usr/bin/env bash
# Runs one unit-test program (under Wine: the first argument is the loader) with its output in a file, printed
# when the program has ended.
#
# Why not straight into the test runner's pipe: a program that makes a window while the prefix has no desktop
# process starts one, and Wine hands that process the program's standard error. The desktop lives as long as
# any program of the session has a window, so with tests running side by side it can hold the runner's pipe
# open long after the program ended, and the runner, waiting for the pipe to close, reports a time-out after a
# complete report. Holding a file open instead costs nothing. The file stays in the build tree
# (test-tmp/NAME/output.log), so a run the runner kills at its time-out leaves the output there.
#
# Every test program writes a line the moment its main starts. One that has written nothing after
# VORN_SILENT_SECONDS (60; 300 under emulation, where Wine itself starts in about a minute) never got past Wine's
# start-up: it is killed and the test fails saying so, at once
# rather than at the runner's time-out ten minutes later.
#
# A program still running after VORN_PROGRAM_SECONDS (570, within the runner's time-out of 600) is killed too, and
# the test fails naming the case it was in: the programs write each case's name as it starts ("case: ..."), and
# the runner's own time-out would end this script before it could show the log.
set -u
name=$1
shift
log_dir="$VORN_BUILD_DIR/test-tmp/$name"
mkdir -p "$log_dir"
log="$log_dir/output.log"
echo "output: $log"
: > "$log"
# VORN_TEST_ARGS: more options for the program (doctest's, such as --test-case='*cue*'), split as the shell would.
extra=()
[ -n "${VORN_TEST_ARGS:-}" ] && eval "extra=($VORN_TEST_ARGS)"
# A run during which the session's Wine server ended says nothing, even with status 0 (tools/env/wine_server.sh):
# its report is shown, and the program runs once more on the new server; a second loss fails the test.
source "$(dirname "$0")/../../tools/env/wine_server.sh"
limit=${VORN_SILENT_SECONDS:-60}
[ "${VORN_EMULATED:-}" = 1 ] && limit=${VORN_SILENT_SECONDS:-300}
run_limit=${VORN_PROGRAM_SECONDS:-570}
overrun="$log_dir/overrun"
for attempt in 1 2; do
  : > "$log"
  rm -f "$overrun"
  server=$(vorn_wine_server_recorded)
  set -m
  "$@" "${extra[@]}" > "$log" 2>&1 &
  pid=$!
  set +m
  waited=0
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$waited" -ge "$limit" ] && [ ! -s "$log" ]; then
      kill -KILL -- "-$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      echo "run-program: $name wrote nothing in $limit s: the program never started under Wine (killed)"
      exit 1
    fi
    [ -s "$log" ] && break
    sleep 1
    waited=$((waited + 1))
  done
  # The watchdog holds none of this script's output (the runner waits for its pipe to close).
  ( trap 'kill "$nap" 2>/dev/null; exit 0' TERM
    sleep $((run_limit > waited ? run_limit - waited : 1)) &
    nap=$!
    wait "$nap"
    if kill -0 "$pid" 2>/dev/null; then
      : > "$overrun"
      kill -KILL -- "-$pid" 2>/dev/null
    fi ) < /dev/null > /dev/null 2>&1 &
  watchdog=$!
  wait "$pid"
  rc=$?
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
  cat "$log"
  if [ -e "$overrun" ]; then
    rm -f "$overrun"
    last=$(grep -a '^case: ' "$log" | tail -n 1)
    echo "run-program: $name still running after $run_limit s (killed), in ${last:-no case yet}"
    exit 1
  fi
  if ! vorn_wine_server_lost "$server" "$name"; then
    # Every test program ends with the test framework's summary: status 0 without it is a program that was
    # ended from outside (as Wine ends one whose server went, when no loss could be seen), not a pass.
    if [ $rc -eq 0 ] && ! grep -q '^\[doctest\] Status: SUCCESS' "$log"; then
      echo "run-program: $name ended with status 0 but without its summary: it was cut short"
      exit 1
    fi
    exit $rc
  fi
  echo "run-program: the Wine server ended while $name ran: the status ($rc) and the report above say nothing"
  [ $attempt = 1 ] && echo "run-program: $name runs again"
done
exit 1
