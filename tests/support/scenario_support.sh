# The script side of a test program's scripted GUI scenario (see scenario_step in gui_support.h):
#     start_scenario test_NAME.exe "gui scenario: ...*"   # sets $dir, $pid and $shots
#     await edit     # waits for "$dir/edit.ready" and prints what the program wrote there
#     ...xdotool input...; shot edit-done
#     go edit        # lets the program go on and check the result
#     end_scenario   # waits for the program; fails unless its case passed
# shot writes a screenshot of the display into $shots.

# start_scenario PROGRAM.exe CASE: runs the test program's one case (a doctest name pattern) in the background with
# VORN_SCENARIO_DIR=$dir, its output in $dir/log.
start_scenario() {
    shots="$VORN_BUILD_DIR/screenshots"
    dir="$VORN_TEST_TMP/scenario"
    mkdir -p "$shots" "$dir"
    VORN_SCENARIO_DIR="Z:${dir//\//\\}" wine "$VORN_BUILD_DIR/tests/$1" --no-colors --no-skip \
        --test-case="$2" > "$dir/log" 2>&1 < /dev/null &
    pid=$!
}

# end_scenario: every step came, so the case ran; its checks decide the exit code. (Under heavy load Wine has been
# seen to lose a finished program's buffered output, so an empty log alone is no failure.)
end_scenario() {
    local rc
    set +e; wait $pid; rc=$?; set -e
    [ "$rc" -eq 0 ] || { cat "$dir/log" >&2; fail "the scenario failed (exit $rc)"; }
    if [ -s "$dir/log" ]; then
        grep -Eq "test cases: +1 \| +1 passed \| +0 failed" "$dir/log" || { cat "$dir/log" >&2; fail "the scenario did not pass"; }
    fi
}

# await STEP: waits for the program's hand-over; prints what it wrote there.
await() {
    local i
    for i in $(seq 600); do
        [ -e "$dir/$1.ready" ] && { cat "$dir/$1.ready"; return 0; }
        kill -0 $pid 2>/dev/null || { cat "$dir/log" >&2; fail "the program ended before step $1"; }
        sleep 0.1
    done
    kill $pid; fail "step $1 never came"
}
go() { touch "$dir/$1.go"; }
shot() { import -window root "$shots/$1.png" || fail "no screenshot $1"; }
