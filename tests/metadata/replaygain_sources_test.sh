# ReplayGain values that must never be applied, from every kind of source: per format one file with a sane
# track gain and peak (read as they are) and one with absurd ones (a gain outside -64..+64 dB, NaN or
# infinite, a peak above 64 or infinite), which reads as no ReplayGain value at all. Text values come from
# Vorbis comments (FLAC, Ogg Vorbis), APEv2 (WavPack), ID3v2 TXXX (MP3), MP4 freeform items, Matroska tags,
# WMA attributes and REM lines of a FLAC's cue sheet; binary ones from the Opus header gain and the
# Musepack header's gain fields.
PY=/usr/bin/python3
"$PY" -c 'import mutagen' 2>/dev/null || fail "python3-mutagen is not installed"
for tool in sox flac metaflac oggenc opusenc wavpack lame ffmpeg mkvmerge mpcenc; do
  command -v $tool >/dev/null || fail "$tool is not installed"
done

inspect() {
  local rc=0
  timeout 120 wine "$VORN_INSPECT" "$@" 2> err.txt < /dev/null || rc=$?
  [ $rc -eq 0 ] || { cat err.txt >&2; echo "(vorn-inspect $* ended with $rc)" >&2; }
  return $rc
}

sox -V1 -D -n -r 44100 -b 16 -c 2 tone.wav synth 1 sine 440 vol 0.5 || fail "sox"

# Each maker: NAME GAIN PEAK makes NAME.EXT with those track values as the format stores text.
make_flac() { flac -s -f tone.wav -o "$1.flac" && metaflac --set-tag="REPLAYGAIN_TRACK_GAIN=$2" --set-tag="REPLAYGAIN_TRACK_PEAK=$3" "$1.flac"; }
make_ogg() { oggenc -Q tone.wav -o "$1.ogg" -c "REPLAYGAIN_TRACK_GAIN=$2" -c "REPLAYGAIN_TRACK_PEAK=$3"; }
make_wv() {
  wavpack -q -y tone.wav -o "$1.wv" && "$PY" - "$1.wv" "$2" "$3" <<'PY'
import sys
from mutagen.apev2 import APEv2
t = APEv2()
t["REPLAYGAIN_TRACK_GAIN"] = sys.argv[2]
t["REPLAYGAIN_TRACK_PEAK"] = sys.argv[3]
t.save(sys.argv[1])
PY
}
make_mp3() {
  lame --quiet --noreplaygain tone.wav "$1.mp3" && "$PY" - "$1.mp3" "$2" "$3" <<'PY'
import sys
from mutagen.id3 import ID3, TXXX
t = ID3()
t.add(TXXX(encoding=3, desc="REPLAYGAIN_TRACK_GAIN", text=[sys.argv[2]]))
t.add(TXXX(encoding=3, desc="REPLAYGAIN_TRACK_PEAK", text=[sys.argv[3]]))
t.save(sys.argv[1])
PY
}
make_m4a() {
  ffmpeg -v error -y -i tone.wav -c:a alac "$1.m4a" && "$PY" - "$1.m4a" "$2" "$3" <<'PY'
import sys
from mutagen.mp4 import MP4, MP4FreeForm
f = MP4(sys.argv[1])
f["----:com.apple.iTunes:replaygain_track_gain"] = [MP4FreeForm(sys.argv[2].encode())]
f["----:com.apple.iTunes:replaygain_track_peak"] = [MP4FreeForm(sys.argv[3].encode())]
f.save()
PY
}
make_mka() {
  cat > "$1.tags.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Tags><Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets>
<Simple><Name>REPLAYGAIN_TRACK_GAIN</Name><String>$2</String></Simple>
<Simple><Name>REPLAYGAIN_TRACK_PEAK</Name><String>$3</String></Simple>
</Tag></Tags>
XML
  flac -s -f tone.wav -o "$1.src.flac" && mkvmerge -q -o "$1.mka" --global-tags "$1.tags.xml" "$1.src.flac"
}
make_wma() {
  ffmpeg -v error -y -i tone.wav -c:a wmav2 -b:a 128k "$1.wma" && "$PY" - "$1.wma" "$2" "$3" <<'PY'
import sys
from mutagen.asf import ASF
f = ASF(sys.argv[1])
f["REPLAYGAIN_TRACK_GAIN"] = [sys.argv[2]]
f["REPLAYGAIN_TRACK_PEAK"] = [sys.argv[3]]
f.save()
PY
}
make_cue() {
  printf 'FILE "tone.wav" WAVE\n  TRACK 01 AUDIO\n    REM REPLAYGAIN_TRACK_GAIN %s\n    REM REPLAYGAIN_TRACK_PEAK %s\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:00:40\n' \
    "$2" "$3" > "$1.cue"
  flac -s -f tone.wav -o "$1.flac" && metaflac --set-tag-from-file="CUESHEET=$1.cue" "$1.flac"
}

# The absurd values, a different pair per format so that every kind of text passes some path.
absurd_gain=("99999999999999999999 dB" "nan dB" "-inf dB" "+64.01 dB" "-65 dB" "inf" "NaN dB" "1e999 dB")
absurd_peak=("1e999" "nan" "inf" "64.5" "1e40" "Infinity" "-nan" "99999999999999999999")

# rg_of FILE: RG becomes the replaygain lines of the file's first subsong, joined by spaces.
rg_of() {
  inspect info "$PWD/$1" > info.txt || fail "info of $1"
  RG=$(awk '/^subsong /{n++} /^replaygain /{ if (n == 1) printf "%s ", $0 }' info.txt)
}

# check ACTUAL EXPECTED WHAT: a difference is noted and the run goes on, so that one run names every source.
failures=()
check() { [ "$1" == "$2" ] || { echo "$3: expected '$2', got '$1'" >&2; failures+=("$3"); }; }

i=0
for kind in flac ogg wv mp3 m4a mka wma cue; do
  make_$kind "sane_$kind" "-6.5 dB" "0.9" || fail "could not make sane_$kind"
  make_$kind "absurd_$kind" "${absurd_gain[$i]}" "${absurd_peak[$i]}" || fail "could not make absurd_$kind"
  ext=$kind; [ $kind = cue ] && ext=flac
  rg_of "sane_$kind.$ext"
  check "$RG" \
    "replaygain track_gain=-6.50 dB replaygain track_peak=0.900000 " "sane values of $kind"
  rg_of "absurd_$kind.$ext"
  check "$RG" "" \
    "$kind with gain '${absurd_gain[$i]}' and peak '${absurd_peak[$i]}'"
  i=$((i + 1))
done

# Opus: the header's output gain (Q7.8 dB, up to +-128) is reported as the album and track gain.
# set_opus_gain IN OUT Q78: OUT is IN with the header gain replaced (the page's CRC made again).
set_opus_gain() {
  "$PY" - "$@" <<'PY'
import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
def crc(data):
    c = 0
    for b in data:
        c ^= b << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if c & 0x80000000 else (c << 1) & 0xFFFFFFFF
    return c
assert d[:4] == b"OggS"
segments = d[26]
start = 27 + segments
assert d[start:start + 8] == b"OpusHead"
struct.pack_into("<h", d, start + 16, int(sys.argv[3]))
end = start + sum(d[27:27 + segments])
d[22:26] = b"\0\0\0\0"
struct.pack_into("<I", d, 22, crc(bytes(d[:end])))
open(sys.argv[2], "wb").write(bytes(d))
PY
}
opusenc --quiet tone.wav plain.opus || fail "opusenc"
set_opus_gain plain.opus sane.opus 256 || fail "sane.opus"
set_opus_gain plain.opus absurd.opus 32767 || fail "absurd.opus"
rg_of sane.opus
check "$RG" "replaygain track_gain=+6.00 dB replaygain album_gain=+6.00 dB " \
  "opus header gain of 1 dB"
rg_of absurd.opus
check "$RG" "" "opus header gain of +128 dB"

# Musepack SV8: the RG packet's gains read as 64.82 - value / 256 dB (down to -191 dB).
# set_mpc_gain IN OUT VALUE: OUT is IN with the title gain field of the RG packet set to VALUE.
set_mpc_gain() {
  "$PY" - "$@" <<'PY'
import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
assert d[:4] == b"MPCK"
i = 4
while d[i:i + 2] != b"RG":
    j, size = i + 2, 0
    while True:
        b = d[j]; j += 1; size = (size << 7) | (b & 0x7F)
        if not b & 0x80: break
    i += size
j = i + 2
while d[j] & 0x80: j += 1
j += 1
d[j] = 1  # version
struct.pack_into(">H", d, j + 1, int(sys.argv[3]))
open(sys.argv[2], "wb").write(bytes(d))
PY
}
mpcenc --silent tone.wav plain.mpc 2>/dev/null || fail "mpcenc"
set_mpc_gain plain.mpc sane.mpc 17361 || fail "sane.mpc"
set_mpc_gain plain.mpc absurd.mpc 65535 || fail "absurd.mpc"
rg_of sane.mpc
check "$(grep -o 'replaygain track_gain=[^ ]* dB' <<< "$RG")" "replaygain track_gain=-3.00 dB" "musepack gain of -3 dB"
rg_of absurd.mpc
check "$(grep -o 'replaygain track_gain=[^ ]* dB' <<< "$RG")" "" "musepack gain of -191 dB"
[ ${#failures[@]} -eq 0 ] || fail "${#failures[@]} sources gave a wrong value: ${failures[*]}"
echo "ok"
