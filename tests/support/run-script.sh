#!/usr/bin/env bash
# Runs one script test with a fresh scratch folder under the build tree.
set -euo pipefail
script=$1
# One run of a script at a time per build folder: a second run (another ctest in the same folder, or a retry
# started while the first one's programs still run) would empty the scratch folder under the first and replace its
# fixtures half way (a write then hits a file that is being made again, a decode a reference being rewritten).
# It waits for the first instead. flock -o holds the lock in its own process, which the test's programs do not
# inherit, so nothing the test leaves running can keep the next run waiting.
if [ -z "${VORN_SCRATCH_LOCKED:-}" ]; then
  mkdir -p "$VORN_BUILD_DIR/test-tmp"
  VORN_SCRATCH_LOCKED=1 exec flock -o "$VORN_BUILD_DIR/test-tmp/$VORN_TEST_NAME.lock" bash "$0" "$@"
fi
unset VORN_SCRATCH_LOCKED
export VORN_TEST_TMP="$VORN_BUILD_DIR/test-tmp/$VORN_TEST_NAME"
# Empties the scratch folder. A run killed at its time limit may leave a file system it mounted there (the
# full-disk test's): it is unmounted first, or the emptying would fail on it (and fail the retry), or reach into it.
remove_scratch() {
  [ -d "$VORN_TEST_TMP" ] || return 0
  awk -v tmp="$VORN_TEST_TMP/" 'index($2 "/", tmp) == 1 { print $2 }' /proc/mounts | sort -r |
    while IFS= read -r mounted; do umount "$mounted" 2>/dev/null || umount -l "$mounted" 2>/dev/null || true; done
  rm -rf "$VORN_TEST_TMP"
}
remove_scratch; mkdir -p "$VORN_TEST_TMP"
# Python keeps the caches of the test tools it imports in the build tree, not beside the sources.
export PYTHONPYCACHEPREFIX="$VORN_BUILD_DIR/pycache"
source "$VORN_SOURCE_DIR/tests/support/script_lib.sh"
# A run with a time budget (VORN_TEST_DEADLINE, seconds since 1970) starts no script once it has passed.
if [ -n "${VORN_TEST_DEADLINE:-}" ] && [ "$(date +%s)" -ge "$VORN_TEST_DEADLINE" ]; then
    skip "not started: the run's time budget is spent"
fi
# A command that fails outside a check ends the script through errexit without a word: name it.
set -E
trap 'vorn_err_status=$?; [[ $- != *e* ]] || { echo "FAIL: \"$BASH_COMMAND\" ended with status $vorn_err_status (line $LINENO of ${BASH_SOURCE[0]##*/})" >&2; show_newest_log; }' ERR
cd "$VORN_TEST_TMP"
# The script runs in a subshell, so that its own EXIT traps have run when it ends. A script that passed (or was
# skipped) leaves no scratch behind: a whole suite's scratch took 1.6 GB of the disk the run shares with the build
# folders (a Wine prefix of its own in one test, the fixtures of every format in others), and a run on a nearly
# full disk failed its later tests with "No space left on device". A failed script keeps its folder for its logs,
# as does one that keeps its results for another run (keep_scratch) and every script when VORN_KEEP_SCRATCH is set.
set +e
( set -e; source "$script" )
status=$?
set -e
cd /
if { [ "$status" = 0 ] || [ "$status" = 77 ]; } && [ -z "${VORN_KEEP_SCRATCH:-}" ] &&
   [ ! -e "$VORN_TEST_TMP/.keep-after-pass" ]; then
  remove_scratch || true
fi
exit "$status"
