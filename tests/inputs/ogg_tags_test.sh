# Ogg tag and picture writing through the input's writer and the album-art services: ogginfo finds no
# errors afterwards, vorbiscomment and opusinfo show the new comments, the audio packets (and every header
# packet but the comment packet) are unchanged; same-size comments are rewritten in place; a grown comment
# in the first link of a chain moves and renumbers the rest; pictures read back byte for byte.
# The console tool's runs are queued and made in one process (batch_run), after the fixtures are made and
# before the checks, which read each run's results in the order the runs had.
# timeout: 1800 (518 s on two cores of a loaded machine when each run was a Wine start of its own)
source "$VORN_SOURCE_DIR/tests/inputs/ogg_fixtures.sh"

# check_ogg FILE ORIGINAL [--skip-head]: the written file is valid and carries the original's audio packets.
check_ogg() {
  ogginfo "$1" > ogginfo.txt 2>&1 || { cat ogginfo.txt >&2; fail "ogginfo rejects $1"; }
  if grep -qiE "warning|error" ogginfo.txt; then cat ogginfo.txt >&2; fail "ogginfo complains about $1"; fi
  packets "$1" "${@:3}" > after.txt || fail "cannot list the packets of $1"
  packets "$2" "${@:3}" > before.txt || fail "cannot list the packets of $2"
  cmp -s before.txt after.txt || fail "$1: packets other than the comment packet changed"
}

make_wav tone 44100 2 2
oggenc -Q -t "Old title" -a "Artist" -c "COMMENT=keep me" tone.wav -o vorbis.ogg || fail "oggenc"
opusenc --quiet --title "Old title" --artist "Artist" tone.wav opus.opus || fail "opusenc"
flac -s --ogg -f -T "TITLE=Old title" -T "ARTIST=Artist" tone.wav -o flac.oga || fail "flac --ogg"

# Comments written by the player, read by the Xiph tools.
for file in vorbis.ogg opus.opus flac.oga; do
  cp "$file" "w_$file"
  batch_add "write_$file" write "$PWD/w_$file" "TITLE=New title, rather longer than before" "ALBUM=Album"
  batch_add "info_$file" info "$PWD/w_$file"
done
batch_run
for file in vorbis.ogg opus.opus flac.oga; do
  batch_result "write_$file" || { cat err.txt >&2; fail "write $file"; }
  check_ogg "w_$file" "$file"
  batch_result "info_$file" > info.txt || { cat err.txt >&2; fail "info $file"; }
  # The title keeps the spelling the encoder stored ("title" from oggenc).
  grep -qix "meta title=New title, rather longer than before" info.txt || { cat info.txt >&2; fail "$file: the new title"; }
  expect_contains info.txt "meta ALBUM=Album"
  grep -qix "meta artist=Artist" info.txt || fail "$file: the artist was not kept"
done
vorbiscomment -l w_vorbis.ogg > vc.txt
grep -qi "^title=New title, rather longer than before$" vc.txt || { cat vc.txt >&2; fail "vorbiscomment: the new title"; }
expect_contains vc.txt "COMMENT=keep me"
opusinfo w_opus.opus > oi.txt
grep -qi "title=New title, rather longer than before$" oi.txt || { cat oi.txt >&2; fail "opusinfo: the new title"; }
flac -s -d --ogg -f w_flac.oga -o w_flac.wav && flac -s -d --ogg -f flac.oga -o flac.wav || fail "flac -d"
cmp -s w_flac.wav flac.wav || fail "Ogg FLAC audio changed by the tag write"

# stream_comments FILE: each stream's comments as ogginfo shows them, "STREAM NAME=value", sorted.
stream_comments() {
  ogginfo "$1" | awk '/^New logical stream/ {n++} /^\t[^ ]*=/ {sub(/^\t/, ""); print n " " $0}' | sort
}

# Comments no field holds stay as they were, name and text, through a title write in each kind of stream: a
# name an encoder wrote that is legal in a Vorbis comment but no field name, and a ReplayGain value no player
# may apply (but in Opus, whose gains live in its header and R128 comments).
odd='!%!INVISIBLE.DONTUPDATE!%!ENCODE_INFO=-q 4 --managed'
unusable='REPLAYGAIN_TRACK_GAIN=-24601 dB'
oggenc -Q -t "Old title" -c "$odd" -c "$unusable" tone.wav -o u_vorbis.ogg && \
  flac -s --ogg -f -T "TITLE=Old title" -T "$odd" -T "$unusable" tone.wav -o u_flac.oga && \
  opusenc --quiet --title "Old title" --comment "$odd" tone.wav u_opus.opus || fail "fixtures with unread comments"
for file in u_vorbis.ogg u_flac.oga u_opus.opus; do
  cp "$file" "w_$file"
  batch_add "write_$file" write "$PWD/w_$file" "TITLE=New title"
done
batch_run
for file in u_vorbis.ogg u_flac.oga u_opus.opus; do
  stream_comments "$file" | grep -v "=Old title$" > comments.before
  batch_result "write_$file" || { cat err.txt >&2; fail "write $file"; }
  check_ogg "w_$file" "$file"
  stream_comments "w_$file" | grep -vi "^1 title=New title$" > comments.after
  diff comments.before comments.after >&2 || fail "$file: a title write changed other comments"
done

# FLAC in Ogg whose headers hold no comment block (its page deleted, or moved past the audio where no reader
# looks, or a stream with STREAMINFO alone): the write puts a new comment block among the headers, so the
# title written reads back, the audio is the same and the header count follows.
python3 - flac.oga <<'PY' || fail "Ogg FLAC without comments"
import os, struct, sys
sys.path.insert(0, os.path.join(os.environ["VORN_SOURCE_DIR"], "tests/inputs"))
from ogg_packets import ogg_crc
data = open(sys.argv[1], "rb").read()
pages, pos = [], 0
while pos < len(data):
    n = data[pos + 26]
    end = pos + 27 + n + sum(data[pos + 27:pos + 27 + n])
    pages.append(bytearray(data[pos:end]))
    pos = end
def page_kind(page):
    return page[27 + page[26]]
def write(name, pages, count=None, streaminfo_last=False):
    out = b""
    for i, page in enumerate(pages):
        page = bytearray(page)
        if i == 0 and count is not None:
            body = 27 + page[26]
            struct.pack_into(">H", page, body + 7, count)
            if streaminfo_last:
                page[body + 13] |= 0x80
        struct.pack_into("<I", page, 18, i)
        struct.pack_into("<I", page, 22, 0)
        struct.pack_into("<I", page, 22, ogg_crc(bytes(page)))
        out += bytes(page)
    open(name, "wb").write(out)
comment = [p for p in pages if p[26] and page_kind(p) & 0x7F == 4 and p[5] & 2 == 0]
assert len(comment) == 1 and len(pages[1]) == len(comment[0]) and pages[1] == comment[0]
headers = [p for p in pages[1:] if page_kind(p) != 0xFF]
audio = [p for p in pages[1:] if page_kind(p) == 0xFF]
write("nc_deleted.oga", [pages[0]] + headers[1:] + audio, len(headers) - 1)
write("nc_moved.oga", [pages[0]] + headers[1:] + audio + [headers[0]])
write("nc_streaminfo.oga", [pages[0]] + audio, 0, True)
# Headers that end early with no block flagged last, the mapping header still counting the lost ones: STREAMINFO
# alone, or STREAMINFO and the comment block.
write("nc_unflagged.oga", [pages[0]] + audio)
write("nc_unflagged_comment.oga", [pages[0], headers[0]] + audio)
PY
nc_files="nc_deleted.oga nc_moved.oga nc_streaminfo.oga nc_unflagged.oga nc_unflagged_comment.oga"
batch_add decode_flac.oga decode "$PWD/flac.oga" 0 "$PWD/nc_before.raw"
for file in $nc_files; do
  cp "$file" "w_$file"
  batch_add "write_$file" write "$PWD/w_$file" "TITLE=Given later"
  batch_add "info_$file" info "$PWD/w_$file"
  batch_add "decode_$file" decode "$PWD/w_$file" 0 "$PWD/nc_after_$file.raw"
done
batch_run
batch_result decode_flac.oga || { cat err.txt >&2; fail "decode flac.oga"; }
for file in $nc_files; do
  batch_result "write_$file" || { cat err.txt >&2; fail "write $file"; }
  # libFLAC, which ends the headers only at a block flagged last, plays the written file to the same samples
  # (but for the moved comment packet, which stays past the audio where libFLAC loses sync on it).
  if [ "$file" != nc_moved.oga ]; then
    flac -s -d --ogg -f "w_$file" -o nc_flac.wav 2> flac_err.txt || { cat flac_err.txt >&2; fail "flac -d refuses w_$file"; }
    cmp -s nc_flac.wav flac.wav || fail "w_$file: libFLAC decodes other audio than the stream's"
  fi
  batch_result "info_$file" > info.txt || { cat err.txt >&2; fail "info $file after the write"; }
  grep -qix "meta title=Given later" info.txt || { cat info.txt >&2; fail "the title Given later"; }
  batch_result "decode_$file" || { cat err.txt >&2; fail "decode $file after the write"; }
  cmp -s nc_before.raw "nc_after_$file.raw" || fail "$file: other audio than the stream's after the tag write"
  # The mapping header's count (where stated) is the number of header packets after it.
  python3 - "w_$file" <<'PY' || fail "$file: the header count does not follow the headers"
import sys
d = open(sys.argv[1], "rb").read()
packets, pos, current = [], 0, b""
while pos < len(d):
    n = d[pos + 26]
    lacing = d[pos + 27:pos + 27 + n]
    at = pos + 27 + n
    for v in lacing:
        current += d[at:at + v]
        at += v
        if v < 255:
            packets.append(current)
            current = b""
    pos = at
count = packets[0][7] << 8 | packets[0][8]
headers = 0
for p in packets[1:]:
    headers += 1
    if p[0] & 0x80:
        break
if packets[0][13] & 0x80:
    headers = 0
sys.exit(0 if count in (0, headers) and (count or sys.argv[1].endswith("streaminfo.oga")) else 1)
PY
done

# ReplayGain in Opus: header gain and R128_TRACK_GAIN, as opusinfo shows them. (The runs of this and the next
# two parts are made together further on.)
cp opus.opus rg.opus
batch_add write_rg write "$PWD/rg.opus" "replaygain_album_gain=-3 dB" "replaygain_track_gain=-1.5 dB"
batch_add info_rg info "$PWD/rg.opus"

# The Opus header gain is part of the audio, not a tag: a title write and "Remove tags" keep it, whatever its
# value (-10 dB; -70 dB and +62.5 dB lie beyond what playback takes from it as ReplayGain), so ffmpeg decodes
# the same samples afterwards. Changing the ReplayGain values still sets a new one.
header_gain() {  # the OpusHead output gain of FILE [GAIN: set it, the page checksum made anew]
  python3 - "$@" <<'PY'
import struct, sys
def ogg_crc(data):
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc
data = bytearray(open(sys.argv[1], "rb").read())
body = 27 + data[26]
assert data[body:body + 8] == b"OpusHead"
if len(sys.argv) > 2:
    data[body + 16:body + 18] = struct.pack("<h", int(sys.argv[2]))
    data[22:26] = b"\0\0\0\0"
    data[22:26] = struct.pack("<I", ogg_crc(data[:body + sum(data[27:body])]))
    open(sys.argv[1], "wb").write(data)
print(struct.unpack("<h", data[body + 16:body + 18])[0])
PY
}
pcm_md5() { ffmpeg -v error -i "$1" -map 0:a -c:a pcm_f32le -f md5 - 2>/dev/null; }
unity=$(pcm_md5 opus.opus)
declare -A gain_audio
for gain in -2560 -17920 16000; do
  cp opus.opus "g$gain.opus"
  expect_eq "$(header_gain "g$gain.opus" $gain)" "$gain" "header gain set"
  ogginfo "g$gain.opus" > /dev/null 2>&1 || fail "the fixture with header gain $gain is not valid"
  gain_audio[$gain]=$(pcm_md5 "g$gain.opus")
  [ "${gain_audio[$gain]}" != "$unity" ] || fail "ffmpeg does not apply the header gain $gain"
  # The ReplayGain change goes to a copy (tt) that has the same title write first, the title write's file
  # (t) being checked after all the runs.
  cp "g$gain.opus" "t$gain.opus"; cp "g$gain.opus" "r$gain.opus"; cp "g$gain.opus" "tt$gain.opus"
  batch_add "title_$gain" write "$PWD/t$gain.opus" "TITLE=Gain kept"
  batch_add "remove_$gain" tag-remove "$PWD/r$gain.opus" --flags 2
  batch_add "info_$gain" info "$PWD/r$gain.opus"
  batch_add "title_tt$gain" write "$PWD/tt$gain.opus" "TITLE=Gain kept"
  batch_add "gains_tt$gain" write "$PWD/tt$gain.opus" "replaygain_album_gain=-3 dB" "replaygain_track_gain=-1.5 dB"
done
# A ReplayGain value cleared by the user still clears the header gain; a title write keeps R128_TRACK_GAIN
# (rg2: the gains and a title written; rg3 the same, then the gains cleared).
for file in rg2 rg3; do
  cp opus.opus $file.opus
  batch_add "gains_$file" write "$PWD/$file.opus" "replaygain_album_gain=-3 dB" "replaygain_track_gain=-1.5 dB"
  batch_add "title_$file" write "$PWD/$file.opus" "TITLE=Gains kept"
done
batch_add clear_rg3 write "$PWD/rg3.opus" "replaygain_album_gain=" "replaygain_track_gain="
# A comment of the same size is rewritten in place: the file keeps its length, only header pages change.
cp vorbis.ogg same.ogg
batch_add write_same write "$PWD/same.ogg" "TITLE=Old eltit"
batch_run

batch_result write_rg || { cat err.txt >&2; fail "write gains"; }
check_ogg rg.opus opus.opus --skip-head
opusinfo rg.opus > oi.txt
expect_contains oi.txt "R128_TRACK_GAIN=384"
expect_contains oi.txt "Playback gain: -8 dB"
batch_result info_rg > info.txt || { cat err.txt >&2; fail "info gains"; }
expect_contains info.txt "replaygain track_gain=-1.50 dB"
expect_contains info.txt "replaygain album_gain=-3.00 dB"

for gain in -2560 -17920 16000; do
  audio=${gain_audio[$gain]}
  batch_result "title_$gain" || { cat err.txt >&2; fail "title write, header gain $gain"; }
  batch_result "remove_$gain" > remove.txt || { cat err.txt >&2; fail "tag-remove, header gain $gain"; }
  expect_contains remove.txt "completion 0"
  for f in "t$gain.opus" "r$gain.opus"; do
    check_ogg "$f" "g$gain.opus"
    expect_eq "$(header_gain "$f")" "$gain" "header gain of $f"
    expect_eq "$(pcm_md5 "$f")" "$audio" "ffmpeg's decode of $f"
  done
  opusinfo "t$gain.opus" | grep -qi "title=Gain kept" || fail "title after the write, header gain $gain"
  batch_result "info_$gain" > info.txt || { cat err.txt >&2; fail "info after Remove tags"; }
  grep -q "^meta " info.txt && fail "comments left after Remove tags, header gain $gain"
  batch_result "title_tt$gain" || { cat err.txt >&2; fail "title write, header gain $gain"; }
  batch_result "gains_tt$gain" || { cat err.txt >&2; fail "write gains over header gain $gain"; }
  expect_eq "$(header_gain "tt$gain.opus")" "-2048" "header gain after a ReplayGain change from $gain"
done
for file in rg2 rg3; do
  batch_result "gains_$file" || { cat err.txt >&2; fail "write gains"; }
  batch_result "title_$file" || { cat err.txt >&2; fail "title write beside gains"; }
done
opusinfo rg2.opus > oi.txt
expect_contains oi.txt "R128_TRACK_GAIN=384"
expect_eq "$(header_gain rg2.opus)" "-2048" "header gain after a title write"
batch_result clear_rg3 || { cat err.txt >&2; fail "clear gains"; }
expect_eq "$(header_gain rg3.opus)" "0" "header gain after the gains were cleared"

batch_result write_same || { cat err.txt >&2; fail "write same size"; }
expect_eq "$(stat -c %s same.ogg)" "$(stat -c %s vorbis.ogg)" "length after a same-size write"
check_ogg same.ogg vorbis.ogg
vorbiscomment -l same.ogg | grep -qix "title=Old eltit" || fail "same-size title not written"
expect_eq "$(cmp -l vorbis.ogg same.ogg | awk '$1 > 8192' | wc -l)" 0 "bytes changed beyond the header pages"

# A chain: a longer comment in link 0 moves links 1 and 2, whose pages keep valid numbers and checksums.
make_wav c1 48000 1 1
make_wav c2 44100 2 1
oggenc -Q -s 11 -t One tone.wav -o l0.ogg && oggenc -Q -s 22 -t Two c1.wav -o l1.ogg && \
  oggenc -Q -s 33 -t Three c2.wav -o l2.ogg || fail "oggenc chain"
cat l0.ogg l1.ogg l2.ogg > chain.ogg
# (w_chain2 has the same write as w_chain and then the second link's, w_chain being checked in between.)
for file in w_chain w_chain2; do
  cp chain.ogg $file.ogg
  batch_add "write_$file" write "$PWD/$file.ogg" "TITLE=$(printf 'x%.0s' $(seq 1 3000))"
done
batch_add info_chain info "$PWD/w_chain.ogg"
for link in 1 2; do
  batch_add "before_$link" decode "$PWD/chain.ogg" $link "$PWD/before$link.raw"
  batch_add "after_$link" decode "$PWD/w_chain.ogg" $link "$PWD/after$link.raw"
done
batch_add write_link1 write "$PWD/w_chain2.ogg" "TITLE=Second" --subsong 1
batch_add info_link1 info "$PWD/w_chain2.ogg"
# (The runs of the next part are made with these.)

# "Remove tags" on one link of a chain (three Vorbis files joined; two Opus files, the second with a header
# gain) takes that link's comments only: ogginfo shows every other stream's as before, the chosen one's none,
# and the packets but the comment packets are unchanged (the header gain with them).
opusenc --quiet --serial 44 --title Uno tone.wav o0.opus && opusenc --quiet --serial 55 --title Dos c2.wav o1.opus || \
  fail "opusenc chain"
expect_eq "$(header_gain o1.opus -2560)" -2560 "header gain of the second Opus link"
cat o0.opus o1.opus > chain.opus
for chain in chain.ogg:3 chain.opus:2; do
  file=${chain%:*}
  for ((link = 0; link < ${chain#*:}; link++)); do
    cp "$file" "r$link.$file"
    batch_add "remove_$link.$file" tag-remove "$PWD/r$link.$file" --subsong $link --flags 2
  done
done
batch_run

batch_result write_w_chain || { cat err.txt >&2; fail "write chain"; }
check_ogg w_chain.ogg chain.ogg
batch_result info_chain > info.txt || { cat err.txt >&2; fail "info chain"; }
expect_eq "$(grep -c '^subsong' info.txt)" 3 "subsongs after the write"
expect_eq "$(grep -i '^meta title' info.txt | cut -c1-20 | tr '\n' ' ' | tr A-Z a-z)" "meta title=xxxxxxxxx meta title=two meta title=three " \
  "titles after the write (names as stored)"
for link in 1 2; do
  batch_result "before_$link" && batch_result "after_$link" || { cat err.txt >&2; fail "decode link $link"; }
  cmp -s before$link.raw after$link.raw || fail "link $link decodes differently after the write"
done
# ... and the second link can be retagged on its own too.
batch_result write_w_chain2 || { cat err.txt >&2; fail "write chain"; }
batch_result write_link1 || { cat err.txt >&2; fail "write link 1"; }
check_ogg w_chain2.ogg chain.ogg
batch_result info_link1 | grep -i '^meta title' | sed -n 2p | grep -qix "meta title=Second" || fail "link 1 title"

for chain in chain.ogg:3 chain.opus:2; do
  file=${chain%:*}
  stream_comments "$file" > comments.before
  for ((link = 0; link < ${chain#*:}; link++)); do
    batch_result "remove_$link.$file" > remove.txt || { cat err.txt >&2; fail "tag-remove $file link $link"; }
    expect_contains remove.txt "completion 0"
    check_ogg "r$link.$file" "$file"
    grep -v "^$((link + 1)) " comments.before > comments.wanted
    stream_comments "r$link.$file" > comments.after
    diff comments.wanted comments.after >&2 || fail "$file: Remove tags on link $link changed other comments than that link's"
  done
done

# Pictures: written, read back byte for byte by kind name and by type number, kept by a later tag write,
# replaced and removed; the file stays valid and its audio unchanged.
convert -size 40x30 gradient:red-blue PNG24:cover.png && convert -size 16x8 xc:blue back.jpg || fail "convert"
# (m_FILE has the writes up to the title, read there; p_FILE has them all.)
for file in vorbis.ogg opus.opus; do
  cp "$file" "p_$file"; cp "$file" "m_$file"
  batch_add "none_$file" art "$PWD/p_$file" front "$PWD/none.png"
  for f in "m_$file" "p_$file"; do
    batch_add "front_$f" art-write "$PWD/$f" front "$PWD/cover.png"
    batch_add "back_$f" art-write "$PWD/$f" 4 "$PWD/back.jpg"
    batch_add "title_$f" write "$PWD/$f" "TITLE=With pictures"
  done
  batch_add "read_front_$file" art "$PWD/m_$file" front "$PWD/front_$file.out"
  batch_add "read_back_$file" art "$PWD/m_$file" 4 "$PWD/back_$file.out"
  batch_add "read_disc_$file" art "$PWD/m_$file" disc "$PWD/none.png"
  batch_add "remove_back_$file" art-write "$PWD/p_$file" back
  batch_add "removed_back_$file" art "$PWD/p_$file" back "$PWD/none.png"
  batch_add "info_p_$file" info "$PWD/p_$file"
done
# A damaged picture comment does not hide the other pictures, and the file can still get new pictures.
cp vorbis.ogg broken.ogg
vorbiscomment -a -t "METADATA_BLOCK_PICTURE=AAAAAwAAAAlpbWFnZS9wbmc" -t "COVERART=$(base64 -w0 back.jpg)" broken.ogg || fail "vorbiscomment"
batch_add broken_front art "$PWD/broken.ogg" front "$PWD/broken_front.out"
batch_add broken_write art-write "$PWD/broken.ogg" back "$PWD/cover.png"
batch_add broken_back art "$PWD/broken.ogg" back "$PWD/broken_back.out"
# FLAC in Ogg keeps pictures in blocks of its own: the Ogg picture writer refuses it.
cp flac.oga p_flac.oga
batch_add flac_picture art-write "$PWD/p_flac.oga" front "$PWD/cover.png"
batch_run

for file in vorbis.ogg opus.opus; do
  batch_result "none_$file" && fail "$file: a picture before any was written"
  expect_error "Attached picture not found" "exception_album_art_not_found"
  for f in "m_$file" "p_$file"; do
    batch_result "front_$f" && batch_result "back_$f" || { cat err.txt >&2; fail "art-write $file"; }
    batch_result "title_$f" || { cat err.txt >&2; fail "write after pictures $file"; }
  done
  check_ogg "m_$file" "$file"
  batch_result "read_front_$file" && batch_result "read_back_$file" || { cat err.txt >&2; fail "art $file"; }
  cmp -s "front_$file.out" cover.png || fail "$file: front cover does not read back byte for byte"
  cmp -s "back_$file.out" back.jpg || fail "$file: back cover does not read back byte for byte"
  batch_result "read_disc_$file" && fail "$file: a disc picture that was never written"
  expect_error "Attached picture not found" "exception_album_art_not_found"
  batch_result "remove_back_$file" || { cat err.txt >&2; fail "remove back $file"; }
  batch_result "removed_back_$file" && fail "$file: the removed back cover"
  expect_error "Attached picture not found" "exception_album_art_not_found"
  batch_result "info_p_$file" > info.txt || fail "info $file"
  grep -qix "meta title=With pictures" info.txt || { cat info.txt >&2; fail "the title With pictures"; }
  check_ogg "p_$file" "$file"
done
# The picture block says PNG, its size and depth (GDI+), type 3.
vorbiscomment -l p_vorbis.ogg | sed -n 's/^METADATA_BLOCK_PICTURE=//p' | base64 -d > block.bin || fail "no picture comment"
expect_eq "$(od -An -tx1 -N4 block.bin | tr -d ' ')" "00000003" "picture type"
expect_eq "$(dd if=block.bin bs=1 skip=8 count=9 2>/dev/null)" "image/png" "picture MIME type"
expect_eq "$(od -An -tu1 -j21 -N12 block.bin | tr -s ' ')" " 0 0 0 40 0 0 0 30 0 0 0 24" "width, height and bits per pixel of a 24-bit PNG"

# The damaged picture comment and the refused picture write to FLAC in Ogg.
batch_result broken_front || { cat err.txt >&2; fail "art with a damaged picture"; }
cmp -s broken_front.out back.jpg || fail "COVERART not read beside a damaged picture"
batch_result broken_write || { cat err.txt >&2; fail "art-write with a damaged picture"; }
batch_result broken_back && cmp -s broken_back.out cover.png || fail "back cover after repair"
batch_result flac_picture && fail "a picture was written to FLAC in Ogg"
cmp -s p_flac.oga flac.oga || fail "the refused picture write changed the file"
