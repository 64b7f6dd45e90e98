# `./vorn run` hands the player this machine's paths in the player's own form: the files it is given (one by its
# full path, one relative to the folder the launcher runs in; spaces, a quote and a letter beyond ASCII in their
# folder's name) play in order, as recorded from the null sink; a second start through it hands /next and a path
# to the running player, another a folder (a double quote in its name), whose files the window then lists; an
# argument that names nothing here reaches the player as written (its "Error" notice); /exit ends the player, and
# the launcher, with status 0.
# serial: records the one shared sound device

[ "${VORN_EMULATED:-}" != 1 ] || skip "the emulated program cannot feed the sound server in real time (VORN_EMULATED=1)"
source "$VORN_SOURCE_DIR/tools/env/session.sh"
pcheck() { python3 "$VORN_SOURCE_DIR/tests/playback/playback_check.py" "$@" || fail "playback check '$1' failed"; }
rate=$(vorn_sink_rate)
[ "$rate" = 44100 ] || skip "the sink runs at $rate Hz, the fixtures at 44100 Hz"

# The launcher as a user runs it, on this build folder (its flavour adds "-x86_64" to the name it is given)
# and in this session, installing and building nothing.
arch=i686
base=$VORN_BUILD_DIR
if vorn_exe_is_64bit "$VORN_EXE"; then arch=x86_64; base=${base%-x86_64}; fi
vorn_run() { VORN_ARCH=$arch VORN_BUILD_DIR=$base VORN_NO_BUILD=1 "$VORN_SOURCE_DIR/vorn" run "$@" < /dev/null; }

# The player keeps its profile in the prefix's application data (or beside it, where a portable marker is):
# the test starts from none and puts back what was there. A run killed before that left it beside.
if [ -e "$VORN_EXE.localconfig.opt" ]; then
    profile=$(dirname "$VORN_EXE")/vorn-configuration
else
    appdata=$(winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')" 2>/dev/null)
    [ -n "$appdata" ] && [ -d "$appdata" ] || fail "no application-data folder"
    profile=$appdata/"Vorn Audio Player"
fi
kept="$profile.kept-by-$VORN_TEST_NAME"
if [ -e "$kept" ]; then rm -rf "$profile"; mv "$kept" "$profile"; fi
if [ -e "$profile" ]; then mv "$profile" "$kept"; fi
first=
finish() {
    if [ -n "$first" ]; then
        timeout 60 wine "$VORN_EXE" /exit > /dev/null 2>&1 < /dev/null || true
        kill "$first" 2>/dev/null || true
        wait "$first" 2>/dev/null || true
    fi
    rm -rf "$profile"
    if [ -e "$kept" ]; then mv "$kept" "$profile"; fi
}
trap finish EXIT

# Noise of three colours, 16-bit as the encoders take it; the references as the player plays them (float).
music="Müsik 'b-sides'"
album='album "2"'
mkdir -p "home/$music/$album"
colour=(whitenoise pinknoise brownnoise)
for i in 0 1 2; do
    sox -R -n -r 44100 -c 2 -b 16 "$i.wav" synth 1.5 "${colour[$i]}" vol 0.3
    sox "$i.wav" -e floating-point -b 32 "ref$i.wav"
done
flac -s "0.wav" -o "home/$music/1 a.flac"
wavpack -q "1.wav" -o "home/$music/3 b.wv"
cp 2.wav "home/$music/5 c.wav"
cp 2.wav "home/$music/$album/c 1.wav"
cp 0.wav "home/$music/$album/d 2.wav"

# The player's debugger lines, read back from Wine's escapes (\\, \", \xNN for each byte beyond ASCII, in
# the Windows code page the debugger output takes). A reader that stops early (grep -q) ends the pipe: the
# lines it did not take are dropped quietly, and the status stays 0 (pipefail would take a broken pipe for a
# failed match).
lines() {
    python3 -c '
import codecs, os, re, sys
out = []
for raw in open(sys.argv[1], "rb").read().splitlines():
    m = re.search(rb"OutputDebugString[AW] \"(.*)\"\s*$", raw)
    if m:
        out.append(codecs.escape_decode(m.group(1))[0].decode("cp1252", "replace").rstrip("\r\n") + "\n")
try:
    sys.stdout.write("".join(out))
    sys.stdout.flush()
except BrokenPipeError:
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
' first.log
}
# wait_for PATTERN WHAT [PREFIX]: until a debugger line of the player (with PREFIX, the last line starting with
# it) matches the extended regular expression.
wait_for() {
    local i
    for i in $(seq 600); do
        if [ -n "${3:-}" ]; then lines | grep -F -- "$3" | tail -n1; else lines; fi | grep -Eq -- "$1" && return 0
        kill -0 "$first" 2>/dev/null || { lines >&2; fail "the player ended while waiting for $2"; }
        sleep 0.1
    done
    lines >&2
    fail "no line for $2"
}
# A start through the launcher that hands its command line to the running player and ends with status 0.
hand_on() {
    local log=$1
    shift
    set +e
    WINEDEBUG=+debugstr vorn_run "$@" > "$log" 2>&1
    local rc=$?
    set -e
    expect_eq "$rc" 0 "the status of ./vorn run $*"
    expect_contains "$log" "Exiting (Another instance is already running)"
}
error_windows() { xdotool search --all --onlyvisible --name '^Error$' 2>/dev/null || true; }

# One by its full path, one relative to the launcher's folder.
(cd home && WINEDEBUG=+debugstr VORN_CAPTURE="$VORN_TEST_TMP/cap.raw" \
    vorn_run /hide "$VORN_TEST_TMP/home/$music/1 a.flac" "$music/3 b.wv" > "$VORN_TEST_TMP/first.log" 2>&1) &
first=$!
there=$(winpath "$VORN_TEST_TMP/home/$music")
wait_for "^Open location: file://.*3 b\\.wv$" "the files given"
expect_eq "$(lines | grep '^Open location: ')" "Open location: file://$there\\1 a.flac
Open location: file://$there\\3 b.wv" "the locations the player took"
wait_for "^Now playing: .*3 b" "the second file playing"
wait_for "^Now playing: Playback stopped" "the end of the second file" "Now playing: "

# A second start from another folder: /next and a path relative to it.
hand_on next.log /next "home/$music/5 c.wav"
wait_for "^Open location: file://.*5 c\\.wav$" "the path of the second start"
lines | grep -Fqx "Open location: file://$there\\5 c.wav" || { lines >&2; fail "the path of the second start"; }
wait_for "^Now playing: .*5 c" "the third file playing"
wait_for "^Now playing: Playback stopped" "the end of the third file" "Now playing: "
expect_eq "$(error_windows)" "" "an Error notice after the paths"

# A folder: the window lists its files.
(cd "home/$music" && hand_on "$VORN_TEST_TMP/folder.log" "$album")
wait_for "^Main window shows: .*\\(2 rows" "the folder shown" "Main window shows: "

# What names nothing here stays a switch to the player.
hand_on none.log /no/such/track.flac
for i in $(seq 100); do [ -n "$(error_windows)" ] && break; sleep 0.1; done
[ -n "$(error_windows)" ] || fail "no Error notice for a name that is no path"

hand_on exit.log /exit
set +e
wait "$first"
rc=$?
set -e
first=
expect_eq "$rc" 0 "the status of the first ./vorn run after /exit"
expect_contains first.log "Terminated normally."

# A stretch the sound server broke with a longer silence goes on in the next one, from where it left off.
pcheck stretches cap.raw ref0.wav ref1.wav ref2.wav --rate 44100 --fades yes > stretches.txt
heard=$(awk '$1 == f && ($2 - e) ^ 2 < 1e-6 { e = $2 + $3; next }
             NR > 1 { printf "%d %.4f %.4f\n", f, s, e - s } { f = $1; s = $2; e = $2 + $3 }
             END { if (NR) printf "%d %.4f %.4f\n", f, s, e - s }' stretches.txt)
expect_eq "$heard" "0 0.0000 1.5000
1 0.0000 1.5000
2 0.0000 1.5000" "what was heard (file, from, seconds)"
