# The real program plays the files of its command line, and /pause, /play, /next and /stop from a second
# start act on it (recorded from the null sink; the program's fades of 100 ms are skipped by the check); a
# file it cannot play shows the "Playback error" window and the next file plays.
# serial: records the one shared sound device

[ "${VORN_EMULATED:-}" != 1 ] || skip "the emulated program cannot feed the sound server in real time (VORN_EMULATED=1)"
source "$VORN_SOURCE_DIR/tools/env/session.sh"
source "$VORN_SOURCE_DIR/tests/playback/retry_support.sh"
pcheck() { python3 "$VORN_SOURCE_DIR/tests/playback/playback_check.py" "$@" || fail "playback check '$1' failed"; }
rate=$(vorn_sink_rate)
[ "$rate" = 44100 ] || skip "the sink runs at $rate Hz, the fixtures at 44100 Hz"

mkdir -p app
cp "$VORN_EXE" app/vorn.exe
touch app/vorn.exe.localconfig.opt
pcheck noise a.wav --rate 44100 --seconds 6 --start 11
pcheck noise b.wav --rate 44100 --seconds 4 --start 12
printf 'no audio in here' > junk.flac
a=$(winpath "$PWD/a.wav")
b=$(winpath "$PWD/b.wav")
junk=$(winpath "$PWD/junk.flac")

instance=
# The player of a failed attempt: the attempt ran in a subshell, whose process number of it is gone, and that
# number was the wine wrapper's anyway; a player left running would make every later start of this session "another
# instance". Every player started from this folder is ended (the test runs alone).
stop_instance() {
    local p mine=() i
    [ -z "$instance" ] || kill "$instance" 2>/dev/null || true
    instance=
    for p in $(pgrep -f 'vorn\.exe' || true); do
        [ "$(readlink "/proc/$p/cwd" 2>/dev/null)" = "$PWD" ] && mine+=("$p")
    done
    [ ${#mine[@]} -gt 0 ] || return 0
    kill "${mine[@]}" 2>/dev/null || true
    for i in $(seq 100); do
        kill -0 "${mine[@]}" 2>/dev/null || break
        sleep 0.1
    done
}
trap stop_instance EXIT

start_instance() {  # start_instance ARGS...: the program in the background, once it runs
    start_running_player first.log "the program" "$@"
    instance=$player
}
send() { wine app/vorn.exe "$1" > /dev/null 2>&1 < /dev/null || fail "the start with $1 failed"; }
end_instance() {
    send /exit
    for i in $(seq 300); do kill -0 "$instance" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$instance" 2>/dev/null && fail "the program did not end after /exit"
    wait "$instance" || true
    instance=
}
# within VALUE EXPECTED TOLERANCE WHAT
within() {
    python3 -c "import sys; sys.exit(0 if abs($1 - $2) <= $3 else 1)" || fail "$4: $1, expected $2 +- $3"
}

# Playing a and b; paused for a second, played on, then next (b from its start), then stopped.
transport() {
    vorn_capture_start cap.raw
    start_instance /hide "$a" "$b"
    sleep 2
    # A second start takes its own time to reach the first (Wine starts a process in 0.1 s on one machine and
    # over a second on another), so the pause began within the /pause start and ended within the /play one.
    local t0 t1 t2 t3
    t0=$(date +%s.%N)
    send /pause
    t1=$(date +%s.%N)
    sleep 1.2
    t2=$(date +%s.%N)
    send /play
    t3=$(date +%s.%N)
    sleep 1.2
    local t4 t5
    t4=$(date +%s.%N)
    send /next
    sleep 1.5
    send /stop
    t5=$(date +%s.%N)
    sleep 1
    end_instance
    vorn_capture_stop ended
    pcheck stretches cap.raw a.wav b.wav --rate 44100 --fades yes > stretches.txt
    # a from its start, (after the pause) a again near where it stopped, then b from its start, cut short.
    local first last n
    n=$(wc -l < stretches.txt)
    [ "$n" -ge 3 ] || fail "stretches: $(cat stretches.txt | tr '\n' ';')"
    first=$(head -n1 stretches.txt)
    last=$(tail -n1 stretches.txt)
    expect_eq "$(echo "$first" | cut -d' ' -f1-2)" "0 0.0000" "the first sound: $(cat stretches.txt | tr '\n' ';')"
    expect_eq "$(echo "$last" | cut -d' ' -f1-2)" "1 0.0000" "the last sound: $(cat stretches.txt | tr '\n' ';')"
    # b was heard from /next's start until /stop's end at most, give or take the fades and the sound server's
    # buffering. A stop that came after b's 4 s (the second starts took that long) cannot show it stopped.
    local heard bound
    heard=$(echo "$last" | cut -d' ' -f3)
    bound=$(python3 -c "print(round($t5 - $t4 + 0.4, 3))")
    if python3 -c "import sys; sys.exit(0 if $bound >= 4 else 1)"; then
        echo "/next to the end of /stop took $bound s, past b's end" > slow.txt
        fail "b was heard $heard s; the stop came too late to show it stopped"
    fi
    python3 -c "import sys; sys.exit(0 if $heard <= $bound else 1)" || fail "b was not stopped: heard $heard s, at most $bound s"
    # The pause: a gap of about a second between two stretches of a that go on from each other.
    read -r i1 s1 l1 c1 < <(sed -n 1p stretches.txt)
    read -r i2 s2 l2 c2 < <(sed -n 2p stretches.txt)
    expect_eq "$i2" 0 "the sound after play: $(cat stretches.txt | tr '\n' ';')"
    within "$s2" "$(python3 -c "print($s1 + $l1)")" 0.25 "where play went on"
    # The paused time lies between the wait between the two starts and the time from the first start's beginning
    # to the second's end, give or take the fades and the sound server's buffering.
    local paused
    paused=$(python3 -c "print($c2 - $c1 - $l1)")
    python3 -c "import sys; sys.exit(0 if $t2 - $t1 - 0.4 <= $paused <= $t3 - $t0 + 0.4 else 1)" ||
        fail "the paused time: $paused, expected between $(python3 -c "print(round($t2 - $t1 - 0.4, 3))") and $(python3 -c "print(round($t3 - $t0 + 0.4, 3))")"
}

retry_attempts=3
retry_cleanup() { stop_instance; }
retry transport

# A file that cannot be played: the "Playback error" window, and b plays complete after it.
broken() {
    vorn_capture_start cap.raw
    start_instance /hide "$junk" "$b"
    local window=""
    for i in $(seq 100); do
        window=$(xdotool search --all --pid "$instance" --name '^Playback error$' 2>/dev/null | head -n1 || true)
        [ -n "$window" ] && break
        for pid in $(pgrep -P "$instance" 2>/dev/null || true); do
            window=$(xdotool search --all --pid "$pid" --name '^Playback error$' 2>/dev/null | head -n1 || true)
            [ -n "$window" ] && break 2
        done
        sleep 0.1
    done
    [ -n "$window" ] || fail "no Playback error window"
    sleep 5.5
    end_instance
    vorn_capture_stop ended
    pcheck stretches cap.raw b.wav --rate 44100 --fades yes > stretches.txt
    expect_eq "$(cut -d' ' -f1-3 stretches.txt)" "0 0.0000 4.0000" "b after the broken file"
}
retry broken
end_unshown
