# The two flavours of the console tool decode every format alike: each run makes a small file of every format
# and decodes it (lossless formats to the track's integers, lossy ones to the decoder's floats) and leaves both
# in its scratch folder; a run that finds the other flavour's files there, made by that flavour's current
# build, decodes them too and compares: FLAC, WavPack, ALAC in MP4, Matroska with FLAC and WAV byte for byte,
# the lossy formats within 1e-4 of full scale (the largest difference is printed). The x86_64 suite runs after
# the i686 one where the machine runs 32-bit programs; where it does not, the i686 flavour runs emulated after
# the x86_64 suite (.ci/run): so whichever runs second compares.

case "$VORN_BUILD_DIR" in
    *-x86_64) other_build=${VORN_BUILD_DIR%-x86_64}; me=x86_64; other=i686 ;;
    *) other_build=$VORN_BUILD_DIR-x86_64; me=i686; other=x86_64 ;;
esac
other_dir="$other_build/test-tmp/$VORN_TEST_NAME"
# The other flavour's run reads what this one leaves here.
keep_scratch
for tool in sox flac wavpack ffmpeg lame oggenc opusenc mpcenc; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done

# NAME FILE KIND: KIND "exact" compares bytes, "float" within 1e-4.
formats="flac a.flac exact
wavpack a.wv exact
alac alac.m4a exact
wav a.wav exact
matroska a.mka exact
mp3 a.mp3 float
aac aac.m4a float
vorbis a.ogg float
opus a.opus float
musepack a.mpc float
wma a.wma float"

decode() {  # decode FILE KIND OUT
    local opts=()
    [ "$2" = float ] && opts=(--float)
    set +e
    wine "$VORN_INSPECT" decode "$(winpath "$1")" 0 "$(winpath "$3")" \
        "${opts[@]}" > /dev/null 2> decode.err < /dev/null
    local rc=$?
    set -e
    # Wine's server kills a process whose exit takes more than a second; an emulated one with the system codecs'
    # threads can take that long after writing its output. The comparison below still judges every byte.
    if [ "$rc" = 137 ] && [ "${VORN_EMULATED:-}" = 1 ]; then
        echo "note: the emulated decode of $1 was killed at exit (status 137); its output is compared all the same"
        rc=0
    fi
    [ "$rc" = 0 ] || { cat decode.err >&2; fail "the $me flavour could not decode $1 (exit $rc)"; }
    [ -s "$3" ] || fail "the $me flavour decoded nothing from $1"
}

# This flavour's own files: 2 s of stereo sweep and noise at 44.1 kHz, in 16 bits.
mkdir mine
sox -V1 -D -n -r 44100 -b 16 -c 2 mine/a.wav synth 2 sine 200-4000 whitenoise vol 0.4 || fail "sox"
flac -s -o mine/a.flac mine/a.wav || fail "flac"
wavpack -q -y mine/a.wav -o mine/a.wv || fail "wavpack"
ffmpeg -nostdin -v error -y -i mine/a.wav -c:a alac mine/alac.m4a || fail "alac"
ffmpeg -nostdin -v error -y -i mine/a.wav -c:a flac mine/a.mka || fail "matroska"
lame --quiet -b 192 mine/a.wav mine/a.mp3 || fail "lame"
ffmpeg -nostdin -v error -y -i mine/a.wav -c:a aac -b:a 160k mine/aac.m4a || fail "aac"
oggenc -Q mine/a.wav -o mine/a.ogg || fail "oggenc"
opusenc --quiet mine/a.wav mine/a.opus || fail "opusenc"
mpcenc --silent mine/a.wav mine/a.mpc || fail "mpcenc"
ffmpeg -nostdin -v error -y -i mine/a.wav -c:a wmav2 -b:a 128k mine/a.wma || fail "wma"
while read -r name file kind; do
    decode "mine/$file" "$kind" "mine/$name.pcm"
done <<< "$formats"
touch mine/complete

[ -f "$other_dir/mine/complete" ] || skip "made the $me decodes; no $other decodes to compare with ($other_dir)"
[ "$other_dir/mine/complete" -nt "$other_build/vorn-inspect.exe" ] ||
    skip "made the $me decodes; the $other decodes in $other_dir are older than that flavour's build"

while read -r name file kind; do
    decode "$other_dir/mine/$file" "$kind" "$name.pcm"
    theirs="$other_dir/mine/$name.pcm"
    if [ "$kind" = exact ]; then
        cmp -s "$name.pcm" "$theirs" || fail "$name: the $me decode differs from the $other one ($(cmp "$name.pcm" "$theirs" 2>&1 | head -1))"
        echo "$name: identical bytes ($(stat -c %s "$name.pcm") bytes)"
    else
        python3 - "$name" "$name.pcm" "$theirs" <<'PY' || fail "$name: the flavours' decodes differ by more than 1e-4"
import array, sys
name, mine, theirs = sys.argv[1:]
# WMA is decoded by the system's codec, whose 32- and 64-bit builds start differently: the first block
# (2048 frames of stereo) differs, everything after it agrees.
skip_head = 4096 if name == "wma" else 0
a, b = array.array("f"), array.array("f")
a.frombytes(open(mine, "rb").read())
b.frombytes(open(theirs, "rb").read())
if len(a) != len(b):
    sys.exit(f"{name}: {len(a)} samples here, {len(b)} in the other flavour's decode")
worst = max((abs(x - y) for x, y in zip(a[skip_head:], b[skip_head:])), default=0.0)
print(f"{name}: largest difference {worst:.3g} of full scale over {len(a) - skip_head} samples"
      + (f" (after the first {skip_head})" if skip_head else ""))
sys.exit(0 if worst <= 1e-4 else 1)
PY
    fi
done <<< "$formats"
