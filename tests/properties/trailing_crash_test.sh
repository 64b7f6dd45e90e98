# Tags at the end of WavPack, Musepack and MP3 files (APEv2, ID3v1, Musepack's header ReplayGain) and "Remove
# tags", stopped by a kill or a power cut at every point: each state left opens with the old tags and audio or
# the new ones; a full disk at any write refuses the edit with the file unchanged. The fixtures are made here;
# the cases run in test_properties.exe ("crash: *"), which prints per edit the operations, kill points,
# power-cut sets and distinct states it tried.
for tool in wavpack mpcenc lame sox; do command -v $tool >/dev/null || fail "$tool is not installed"; done
mkdir -p fixtures
sox -V1 -D -n -r 44100 -b 16 -c 2 src.wav synth 1.5 sine 300-2000 whitenoise vol 0.5 || fail "sox"
wavpack -q -y -w "Title=Old" -w "Artist=Band" src.wav -o fixtures/tone.wv || fail "wavpack"
mpcenc --silent --overwrite --tag "Title=Old" --tag "Artist=Band" src.wav fixtures/tone.mpc 2>/dev/null || fail "mpcenc"
lame --quiet -b 128 src.wav fixtures/tone.mp3 || fail "lame"

set +e
VORN_CRASH_FIXTURES="$(winpath "$PWD/fixtures")" wine "$VORN_BUILD_DIR/tests/test_properties.exe" --no-colors \
    --no-skip --test-case="crash: *" > out.txt 2>&1 < /dev/null
rc=$?
set -e
grep -E "^crash |^full disk " out.txt
[ $rc -eq 0 ] || { cat out.txt >&2; fail "the crash cases failed (exit $rc)"; }
grep -Eq "test cases: +4 \| +4 passed" out.txt || { cat out.txt >&2; fail "the crash cases did not all run"; }
[ "$(grep -c "^crash " out.txt)" -eq 8 ] || { cat out.txt >&2; fail "not every edit was replayed"; }
