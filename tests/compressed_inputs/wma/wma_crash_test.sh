# A WMA tag write through the Windows Media runtime stopped at every instant (the crash recorder's kill points
# and power cuts) and on a full disk at every write, over a short file ffmpeg made: old or new fields and the
# same decoded length, a refused write leaving the file byte for byte (wma_crash_test.cpp does the work).
command -v ffmpeg >/dev/null || fail "ffmpeg is not installed"
TESTS_EXE="$VORN_BUILD_DIR/tests/test_compressed_inputs.exe"
mkdir -p disk states
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1" -ac 2 -c:a wmav2 -b:a 64k \
    -metadata title="Old title" -metadata artist=Art -metadata album=Alb disk/a.wma || fail "ffmpeg"
VORN_WMA_CRASH_DIR="$(winpath "$PWD/disk")" VORN_WMA_CRASH_SCRATCH="$(winpath "$PWD/states")" \
    timeout 600 wine "$TESTS_EXE" --no-colors --no-skip --test-case="wma child: a tag write stopped*" \
    > child.log 2>&1 < /dev/null || { tail -n 60 child.log >&2; fail "the WMA crash test failed"; }
grep -a '^crash \|full disk\|operations' child.log | tr -d '\r'
grep -aq '^crash wma' child.log || { tail -n 40 child.log >&2; fail "no crash counts printed"; }
