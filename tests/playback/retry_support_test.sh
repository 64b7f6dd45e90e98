# The retries of the recorded playback checks: a check that fails only where the player's output ran dry (or the
# attempt found the machine too slow) leaves the test skipped, naming it, once every attempt failed so; any attempt
# that failed without that fails the test; a check that passes on a later attempt passes.

# case NAME EXPECTED_STATUS EXPECTED_TEXT OUTCOME...: a script whose check's attempts end as the OUTCOMEs say in
# turn (pass; gap: a failure; dry: a failure with "underruns 2" in the player's output; mark: a failure with the
# program's underrun mark in its log; slow: a failure the attempt itself found too slow to show), followed by a
# second check that passes.
case_() {
    local name=$1 status=$2 text=$3 rc=0
    shift 3
    mkdir -p "$name" && printf '%s\n' "$@" > "$name/outcomes"
    (
        cd "$name"
        # shellcheck source=tests/playback/retry_support.sh
        source "$VORN_SOURCE_DIR/tests/playback/retry_support.sh"
        attempt() {
            local n=$(($(cat count 2> /dev/null || echo 0) + 1))
            echo "$n" > count
            case "$(sed -n "${n}p" outcomes)" in
                pass) return 0 ;;
                gap) echo "0.1 starting 1 0" > out.raw ;;
                dry) printf '0.1 starting 1 0\r\n3.2 underruns 2\r\n' > out.raw ;;
                mark) echo 'trace:debugstr:OutputDebugStringA "vorn playback 2.0 ms: device: underrun\n"' > first.log ;;
                slow) echo "too slow" > slow.txt ;;
            esac
            fail "capture check 'exact' failed"
        }
        other() { true; }
        retry attempt
        retry other
        end_unshown
    ) > "$name/stdout" 2> "$name/stderr" || rc=$?
    expect_eq "$rc" "$status" "$name: status ($(cat "$name/stdout" "$name/stderr"))"
    [ -z "$text" ] || grep -qF -- "$text" "$name/stdout" "$name/stderr" || fail "$name: '$text' not in $(cat "$name/stdout" "$name/stderr")"
}

case_ first_attempt 0 "" pass
case_ after_dry_attempts 0 "(the machine did not keep up: the output ran dry)" dry dry pass
case_ every_attempt_dry 77 "did not keep up with real-time playback in every attempt of attempt (" dry mark slow dry
case_ one_gap_without_underrun 1 "FAIL: attempt failed four times" dry gap dry dry
case_ every_attempt_a_gap 1 "FAIL: attempt failed four times" gap gap gap gap
