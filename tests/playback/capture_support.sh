# Sourced by the gapless and errors scripts: the session, the checkers, `play` recording into a given capture,
# retries (retry_support.sh) and the event lines.
source "$VORN_SOURCE_DIR/tools/env/session.sh"
source "$VORN_SOURCE_DIR/tests/playback/retry_support.sh"
check() { python3 "$VORN_SOURCE_DIR/tests/playback/capture_check.py" "$@" || fail "capture check '$1' failed"; }
pcheck() { python3 "$VORN_SOURCE_DIR/tests/playback/playback_check.py" "$@" || fail "playback check '$1' failed"; }
rate=$(vorn_sink_rate)
[ -n "$rate" ] || fail "no null sink"

inspect() {  # inspect ARGS...: vorn-inspect, failing the test on an error
    timeout 60 wine "$VORN_INSPECT" "$@" < /dev/null > inspect.out 2> inspect.err || { cat inspect.err >&2; fail "vorn-inspect $*"; }
}

play() {  # play CAPTURE ARGS...: vorn-inspect play ARGS, recorded into CAPTURE; out.txt with the times cut off
    vorn_capture_start "$1"
    shift
    set +e
    timeout 120 wine "$VORN_INSPECT" play "$@" > out.raw 2> err.txt < /dev/null
    rc=$?
    set -e
    vorn_capture_stop ended
    tr -d '\r' < out.raw | cut -d' ' -f2- > out.txt
    [ "$rc" = 0 ] || { cat err.txt >&2; fail "play $* ended with $rc"; }
}

# The events without the time lines (whole seconds come and go with the machine's speed) and the underrun count.
events() { grep -v '^time \|^underruns ' out.txt || true; }

