# Warnings to the debugger go through OutputDebugStringA, the form Wine shows with WINEDEBUG=+debugstr (and
# the form Windows hands to debuggers): the main-thread checks refusing a call from another thread, and a
# modal progress dialog (its failing task's case runs with the popup notices, in the playback tests).

run_case() {  # run_case PROGRAM LOG DOCTEST-ARGS...: the test cases with the debugger lines shown
    local program="$VORN_BUILD_DIR/tests/$1.exe" log=$2; shift 2
    set +e
    WINEDEBUG=+debugstr wine "$program" --no-colors "$@" > "$log" 2>&1 < /dev/null
    local rc=$?
    set -e
    [ "$rc" -eq 0 ] || { tail -n 40 "$log" >&2; fail "the test cases failed ($*)"; }
}

run_case test_foundation checks.log --test-case="main_thread: the main thread passes every check*"
expect_contains checks.log 'OutputDebugStringA "Error: this function can be called only from main thread.\n"'
expect_contains checks.log 'OutputDebugStringA "This function can be called only from main thread.\n"'

run_case test_playback modal.log --test-case="a task that fails is reported as not completed*" --subcase="modal: run_modal answers false"
expect_contains modal.log 'OutputDebugStringA "threaded_process::run_modal() called - this is bad for multiple reasons'
