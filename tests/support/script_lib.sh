# Helpers for script tests (sourced by run_script_test.sh).

fail() { echo "FAIL: $*" >&2; show_newest_log; exit 1; }

# show_newest_log: the end of the newest log in the test's scratch folder (*.log, or err.txt of a console run),
# on standard error. A failing test's own lines say what it found wrong; what the program it ran last said (a
# start that printed nothing, Wine's complaint, the program's last lines) is in that log, and the scratch folder
# is not part of the CI log. Called by fail and when a command fails the script outside a check.
show_newest_log() {
  local dir=${VORN_TEST_TMP:-.} f newest=
  for f in "$dir"/*.log "$dir"/err.txt; do
    [ -f "$f" ] || continue
    if [ -z "$newest" ] || [ "$f" -nt "$newest" ]; then newest=$f; fi
  done
  if [ -z "$newest" ]; then
    return 0
  elif [ -s "$newest" ]; then
    echo "--- the newest log of the test, ${newest##*/} (its last 30 lines):" >&2
    tail -n 30 "$newest" >&2
    echo "--- (end of ${newest##*/})" >&2
  else
    echo "--- the newest log of the test, ${newest##*/}, is empty" >&2
  fi
}

# Windows form of a Linux path, as Wine sees it.
# On a loaded machine Wine now and then fails to start winepath twice in a row (the wrapper already tries twice):
# an empty answer is asked again a few times, and a path that still has none fails the test by name rather than
# turning into a wrong expected value.
winpath() {
  local out attempt
  for attempt in 1 2 3; do
    out=$(winepath -w "$1" 2>/dev/null)
    [ -n "$out" ] && { printf '%s\n' "$out"; return 0; }
    sleep 1
  done
  fail "winepath gave no Windows path for $1"
}

# expect_eq ACTUAL EXPECTED WHAT
expect_eq() { [ "$1" == "$2" ] || fail "$3: expected '$2', got '$1'"; }

# expect_contains FILE TEXT
expect_contains() { grep -qF -- "$2" "$1" || { echo "--- $1:" >&2; tail -n 40 "$1" >&2; fail "'$2' not in $1"; }; }

# skip WHY: the test cannot run here (CTest reports it as skipped).
skip() { echo "SKIP: $*"; exit 77; }

# keep_scratch: the scratch folder stays after the script passes (it holds results another run reads).
keep_scratch() { : > "$VORN_TEST_TMP/.keep-after-pass"; }

# start_running_player LOG WHAT [ARGS]: app/vorn.exe ARGS in the background (its output in LOG), once its profile's
# running file is there; $player is its process. It runs without the session's `wine` starting it again after a
# death of Wine's loader (status 139): that death also comes at a program's exit, and after /exit the player would
# run anew, unasked. It is started again here only when the loader or the session's Wine server (125) died before
# it ran. WHAT names the player in a failure ("the program did not start").
start_running_player() {
  local log=$1 what=$2 attempt i rc
  shift 2
  for attempt in 1 2; do
    rm -f app/vorn-configuration/running
    VORN_WINE_NO_RETRY=1 WINEDEBUG=+debugstr wine app/vorn.exe "$@" > "$log" 2>&1 < /dev/null &
    player=$!
    for i in $(seq 300); do
      [ -e app/vorn-configuration/running ] && return 0
      kill -0 "$player" 2>/dev/null || break
      sleep 0.1
    done
    [ -e app/vorn-configuration/running ] && return 0
    kill -0 "$player" 2>/dev/null && fail "$what did not start"
    rc=0; wait "$player" || rc=$?
    if [ $attempt = 1 ] && { [ $rc = 139 ] || [ $rc = 125 ]; }; then
      echo "$what ended at its start with status $rc (Wine's loader or server); starting again" >&2
      continue
    fi
    cat "$log" >&2
    fail "$what did not start (status $rc)"
  done
}

# config_child PROGRAM PROFILE_WIN CASE LOG [ANSWER]: runs one "config child: CASE" of a foundation test program over
# the profile folder PROFILE_WIN (Windows form); it must pass. Its exit status is left in $rc.
config_child() {
    rc=0
    VORN_CONFIG_PROFILE="$2" VORN_CONFIG_ANSWER="${5:-}" \
        wine "$1" --no-colors --no-skip --test-case="config child: $3" > "$4" 2>&1 < /dev/null || rc=$?
    grep -Eq "test cases: +1 \| +1 passed \| +0 failed" "$4" || { cat "$4" >&2; fail "'$3' of $1 did not pass (exit $rc)"; }
}

# Many runs of the console tool in one Wine process (`vorn-inspect batch`), each start under Wine costing seconds
# on a loaded machine. batch_add NAME ARGS... queues a run (ARGS as `wine vorn-inspect ARGS` takes them, with no
# tab or line feed in them); batch_run runs the queued ones in that order; then batch_result NAME stands for that
# one run: its standard output on standard output, its standard error in err.txt, its exit status returned.
# The results stay in ./batch (NAME unique in the test). A run that Wine itself failed (status 1, nothing said)
# is made once more when none of its commands had started.
batch_add() {
  local arg
  for arg in "$@"; do [[ $arg != *[$'\t\n']* ]] || fail "batch_add $1: a tab or line feed in '$arg'"; done
  mkdir -p batch
  [ ! -e "batch/$1.out" ] && ! grep -q "^batch/$1"$'\t' batch/list 2>/dev/null || fail "batch_add: $1 queued twice"
  (IFS=$'\t'; printf 'batch/%s\n' "$*") >> batch/list
}
# batch_run SECONDS: the same, within SECONDS for each queued run (the limit single runs had, for files a hang
# could meet): a batch that takes longer is stopped, and the test fails naming the last run that ended.
batch_run() {
  [ -s batch/list ] || fail "batch_run: nothing queued"
  local first rc=0 limit=()
  first=$(head -n 1 batch/list | cut -f1)
  [ -z "${1:-}" ] || limit=(timeout $(( $1 * $(wc -l < batch/list) )))
  "${limit[@]}" wine "$VORN_INSPECT" batch batch/list >> batch/status 2> batch/err || rc=$?
  if [ $rc -eq 1 ] && [ ! -s batch/err ] && [ ! -e "$first.out" ]; then
    echo "(status 1 with nothing said: vorn-inspect batch; once more)" >&2
    rc=0
    "${limit[@]}" wine "$VORN_INSPECT" batch batch/list >> batch/status 2> batch/err || rc=$?
  fi
  [ $rc -ne 124 ] || [ -z "${1:-}" ] ||
    fail "vorn-inspect batch did not end within $1 s a run (the last one that ended: $(tail -n 1 batch/status | cut -f1))"
  # Wine's server kills a process whose exit takes more than a second (status 137): an emulated one
  # (VORN_EMULATED=1) whose system codecs' threads are still ending can take that long after its work is done.
  # When every queued run has its status, the batch has done its work, and each run is judged as always.
  if [ $rc -eq 137 ] && [ "${VORN_EMULATED:-}" = 1 ] &&
     awk -F'\t' 'NR == FNR { done[$1] = 1; next } !($1 in done) { missing = 1 } END { exit missing }' \
       batch/status batch/list; then
    echo "note: the emulated vorn-inspect batch was killed at its exit (status 137) after all its runs" >&2
    rc=0
  fi
  [ $rc -eq 0 ] || { cat batch/err >&2; fail "vorn-inspect batch ended with status $rc" \
    "(the last run that ended: $(tail -n 1 batch/status 2>/dev/null | cut -f1); queued: $(wc -l < batch/list))"; }
  rm batch/list
}
batch_result() {
  local status
  status=$(awk -F'\t' -v name="batch/$1" '$1 == name { print $2 }' batch/status 2>/dev/null)
  [ -n "$status" ] || { cat batch/err >&2; fail "no result for $1 from vorn-inspect batch"; }
  cp "batch/$1.err" err.txt
  cat "batch/$1.out"
  return "$status"
}
