# The MP4 tag writer stopped at every point (kill, power cut, full disk): ALAC files made with ffmpeg, with
# the movie box last (one ending where a new box's header crosses a sector boundary) and first, two chapters,
# a trailing ID3v1 block, and fragments, handed to the child test case of
# test_compressed_inputs.exe (tests/compressed_inputs/mp4/mp4_crash_test.cpp), which prints its counts.
source "$VORN_SOURCE_DIR/tests/compressed_inputs/mpeg_fixtures.sh"
TEST_EXE="$VORN_BUILD_DIR/tests/test_compressed_inputs.exe"

source_wav st 44100 2 1.0
meta=(-metadata title="Old title" -metadata artist="Old artist" -metadata comment="$(printf 'c%.0s' $(seq 300))")
ffmpeg -nostdin -v error -y -i st.wav -c:a alac "${meta[@]}" last.m4a || fail "ffmpeg alac"
ffmpeg -nostdin -v error -y -i st.wav -c:a alac "${meta[@]}" -movflags +faststart first.m4a || fail "ffmpeg faststart"
# The movie box last, ending 506 bytes into a sector: the new box's header, and its type, cross into the next.
size=$(stat -c %s last.m4a)
comment_size=$(( 300 + (506 - size % 512 + 512) % 512 ))
ffmpeg -nostdin -v error -y -i st.wav -c:a alac -metadata title="Old title" -metadata artist="Old artist" \
  -metadata comment="$(head -c "$comment_size" /dev/zero | tr '\0' c)" across.m4a || fail "ffmpeg alac"
expect_eq $(( $(stat -c %s across.m4a) % 512 )) 506 "across.m4a ends 506 bytes into a sector"
cp last.m4a id3v1.m4a
printf 'TAG%125s' "" >> id3v1.m4a
printf ';FFMETADATA1\nalbum=Book\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=400\ntitle=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=400\nEND=1000\ntitle=Two\n' > chapters.txt
ffmpeg -nostdin -v error -y -i st.wav -i chapters.txt -map 0:a -map_metadata 1 -map_chapters 1 -c:a alac \
  chapters.m4a || fail "ffmpeg chapters"
ffmpeg -nostdin -v error -y -i st.wav -i chapters.txt -map 0:a -map_metadata 1 -map_chapters 1 -c:a alac \
  -movflags +faststart chapters-first.m4a || fail "ffmpeg chapters faststart"
# Fragmented (a movie box with "mvex", then fragments of 0.3 s): a growing edit goes through a copy that puts the
# new movie box before the first fragment and moves every offset into the fragments.
ffmpeg -nostdin -v error -y -i st.wav -c:a alac "${meta[@]}" -movflags +frag_keyframe -frag_duration 300000 \
  fragmented.m4a || fail "ffmpeg fragmented"
[ "$(grep -c moof fragmented.m4a)" -ge 1 ] || fail "fragmented.m4a has no fragment"

set +e
VORN_MP4_CRASH_DIR="$(winpath "$PWD")" \
  wine "$TEST_EXE" --no-colors --no-skip --test-case="mp4 crash child: *" > child.txt 2>&1 < /dev/null
set -e
tr -d '\r' < child.txt | grep -E '^(crash|full disk) ' || true
grep -Eq "test cases: +1 \| +1 passed \| +0 failed" child.txt || { tr -d '\r' < child.txt | tail -n 60 >&2; fail "MP4 crash child"; }
