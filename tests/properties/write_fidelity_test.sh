# A tag write changes the tags and nothing else, for other readers too: one file per writer and layout, made
# here with Debian's encoders and small crafted edits, gets a title write (vorn-inspect write) and, on a fresh
# copy, "Remove tags" (vorn-inspect tag-remove, the tag task the player runs). After each, ffmpeg's decode of
# every audio stream is identical, ffprobe or mutagen reads the new title (or none), and the track layout (the
# subsongs and their lengths as this player sees them, a FLAC CUESHEET block, ffprobe's chapters and an MP4's
# chapter list as mutagen reads it, with the chapters' names), the pictures (after the title write), the header
# gains (Opus output gain, Musepack's) and, after the title write, the ReplayGain items are as before; a title
# write on one chapter of several renames that chapter only in the MP4 chapter list (and in the chapter text
# track that ffprobe reads over it), and a Matroska chapter's
# name is its title (the title write renames the first chapter, the others keep theirs). The operations go to the
# file's first subsong (the title write) and to every subsong (Remove tags); a case named "...-file" gets both
# on subsong 0, the whole file. An operation the tool refuses must leave the file byte-identical; only the cases
# marked "may refuse" may refuse at all. VORN_FIDELITY_CASES="flac opus" runs only those.
# timeout: 1800 (258 s at the end of a suite run; 805 s to past 900 s beside the rest of the suite on eight cores)
PY=/usr/bin/python3   # Debian's interpreter, the one python3-mutagen belongs to
for tool in sox flac metaflac oggenc opusenc wavpack mpcenc mpcgain lame ffmpeg ffprobe mkvmerge; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
"$PY" -c 'import mutagen' 2>/dev/null || fail "python3-mutagen is not installed"
started=$(date +%s)

# inspect ARGS: vorn-inspect; standard output without carriage returns, its errors into err.txt.
inspect() {
  local rc=0
  wine "$VORN_INSPECT" "$@" > inspect.out 2> err.txt < /dev/null || rc=$?
  tr -d '\r' < inspect.out
  return $rc
}

# Cases waiting for a mend made elsewhere: NAME skips the case, NAME/write its title write, NAME/remove its
# "Remove tags", each with the reason printed. Every other case must pass.
declare -A waiting_for_a_mend=(
)

# --- fixtures ---------------------------------------------------------------------------------------------------
sox -R -V1 -D -n -r 44100 -b 16 -c 2 src.wav synth 3 sine 300-2000 whitenoise vol 0.4 || fail "sox"
# A small PNG picture.
"$PY" -c '
import struct, zlib, sys
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
rows = b"".join(b"\x00" + b"".join(bytes((x * 40, y * 40, 90)) for x in range(6)) for y in range(6))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 6, 6, 8, 2, 0, 0, 0))
                             + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))' cover.png || fail "png"

cat > tool.py <<'PY'
import base64, hashlib, json, struct, subprocess, sys, zlib
import mutagen, mutagen.id3, mutagen.apev2, mutagen.flac, mutagen.mp4, mutagen.oggvorbis, mutagen.wave

def md5(b): return hashlib.md5(b).hexdigest()

def ogg_crc(data):
    crc = 0
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xffffffff if crc & 0x80000000 else (crc << 1) & 0xffffffff
    return crc

def opus_gain(path, q8=None):
    """The OpusHead output gain of the first page (Q7.8 dB); with q8, sets it and mends the page checksum."""
    d = bytearray(open(path, "rb").read())
    at = d.find(b"OpusHead")
    if at < 0: return None
    if q8 is not None:
        d[at + 16:at + 18] = struct.pack("<h", q8)
        segments = d[26]
        end = 27 + segments + sum(d[27:27 + segments])
        d[22:26] = b"\0\0\0\0"
        d[22:26] = struct.pack("<I", ogg_crc(bytes(d[:end])))
        open(path, "wb").write(bytes(d))
    return struct.unpack("<h", d[at + 16:at + 18])[0]

def pictures(f):
    out = []
    for p in getattr(f, "pictures", None) or []: out.append(md5(p.data))
    tags = f.tags
    if tags is None: return sorted(out)
    for key in list(tags.keys()):
        values = tags[key] if not isinstance(tags, mutagen.id3.ID3) else [tags[key]]
        if not isinstance(values, list): values = [values]
        k = str(key).lower()
        for v in values:
            if isinstance(v, mutagen.id3.APIC): out.append(md5(v.data))
            elif isinstance(v, mutagen.mp4.MP4Cover): out.append(md5(bytes(v)))
            elif k.startswith("cover art"): out.append(md5(v.value.split(b"\0", 1)[1]))
            elif k == "metadata_block_picture": out.append(md5(mutagen.flac.Picture(base64.b64decode(v)).data))
            elif k == "wm/picture": out.append(md5(bytes(v.value)))
    return sorted(out)

def replaygain_items(f):
    out = []
    tags = f.tags
    if tags is None: return out
    if isinstance(tags, mutagen.id3.ID3):
        for fr in tags.getall("TXXX"):
            if fr.desc.lower().startswith("replaygain"): out.append("%s=%s" % (fr.desc.lower(), fr.text[0]))
    else:
        for key in tags.keys():
            if "replaygain" in str(key).lower():
                v = tags[key]
                out.append("%s=%s" % (str(key).lower(), v[0] if isinstance(v, list) else v))
    return sorted(out)

def state(path):
    """One line per property other readers see, beside what the caller adds."""
    lines = []
    audio = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"],
                           capture_output=True, text=True)
    lines.append("audio " + (audio.stdout.strip() if audio.returncode == 0 else "FAILED " + audio.stderr.strip()[:200]))
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                            "format_tags:stream_tags:chapter=start,end:chapter_tags=title", "-of", "json", path],
                           capture_output=True, text=True)
    titles = []
    try:
        j = json.loads(probe.stdout)
        for part in [j.get("format", {})] + j.get("streams", []):
            for k, v in (part.get("tags") or {}).items():
                if k.lower() == "title": titles.append(v)
        # A Matroska chapter's name (its ChapString, ffprobe's "title" of the chapter) is its title: it has lines
        # of its own, as a title write renames the first chapter.
        if path.endswith((".mka", ".mkv", ".webm")):
            lines.append("chapters " + " ".join("%s-%s" % (c["start"], c["end"]) for c in j.get("chapters", [])))
            for n, c in enumerate(j.get("chapters", []), 1):
                lines.append("chapter-name %d %s" % (n, (c.get("tags") or {}).get("title", "")))
        else:
            lines.append("chapters " + " | ".join("%s-%s %s" % (c["start"], c["end"], (c.get("tags") or {}).get("title", ""))
                                                 for c in j.get("chapters", [])))
    except ValueError:
        lines.append("chapters FAILED")
    lines.append("ffprobe-title " + "|".join(titles))
    try:
        f = mutagen.File(path)
    except Exception as e:
        f = None
    if f is not None:
        lines.append("pictures " + " ".join(pictures(f)))
        lines.append("replaygain " + " ".join(replaygain_items(f)))
        for name in ("title_gain", "title_peak", "album_gain", "album_peak"):
            if hasattr(f.info, name): lines.append("header %s %s" % (name, getattr(f.info, name)))
        # An MP4's chapter list ("chpl"), which mutagen reads ("none" without one); ffprobe shows a chapter text
        # track over it.
        if isinstance(f, mutagen.mp4.MP4):
            lines.append("chapter-list " + (" | ".join("%.3f %s" % (c.start, c.title) for c in f.chapters)
                                            if f.chapters is not None else "none"))
        cue = getattr(f, "cuesheet", None)
        if cue is not None:
            lines.append("cuesheet " + " ".join("%d:%d:%d:%s" % (t.track_number, t.start_offset, t.type,
                         ",".join("%d@%d" % (i.index_number, i.index_offset) for i in t.indexes)) for t in cue.tracks))
    g = opus_gain(path)
    if g is not None: lines.append("opus-gain %d" % g)
    return lines

if sys.argv[1] == "state":
    print("\n".join(state(sys.argv[2])))
elif sys.argv[1] == "opus-gain":
    opus_gain(sys.argv[2], int(sys.argv[3]))
elif sys.argv[1] == "tag":
    # tag KIND FILE: the tags a fixture gets besides its encoder's.
    kind, path = sys.argv[2], sys.argv[3]
    png = open("cover.png", "rb").read()
    if kind == "id3":
        t = mutagen.id3.ID3()
        t.add(mutagen.id3.TIT2(encoding=3, text="Old title")); t.add(mutagen.id3.TPE1(encoding=3, text="Someone"))
        t.add(mutagen.id3.TXXX(encoding=3, desc="REPLAYGAIN_TRACK_GAIN", text="-6.25 dB"))
        t.add(mutagen.id3.TXXX(encoding=3, desc="REPLAYGAIN_TRACK_PEAK", text="0.875000"))
        t.add(mutagen.id3.APIC(encoding=3, mime="image/png", type=3, desc="", data=png))
        t.save(path, v2_version=3)
    elif kind in ("ape", "ape-bare"):
        t = mutagen.apev2.APEv2()
        t["Title"] = "Old title"; t["Artist"] = "Someone"
        t["REPLAYGAIN_TRACK_GAIN"] = "-6.25 dB"; t["REPLAYGAIN_TRACK_PEAK"] = "0.875000"
        if kind == "ape":
            t["Cover Art (Front)"] = mutagen.apev2.APEValue(b"cover.png\0" + png, mutagen.apev2.BINARY)
        t.save(path)
    elif kind == "vorbis-picture":
        f = mutagen.File(path)
        p = mutagen.flac.Picture(); p.type = 3; p.mime = "image/png"; p.data = png
        f["METADATA_BLOCK_PICTURE"] = [base64.b64encode(p.write()).decode()]
        f["REPLAYGAIN_TRACK_GAIN"] = "-6.25 dB"
        f.save()
    elif kind == "mp4":
        f = mutagen.mp4.MP4(path)
        f["\xa9nam"] = "Old title"; f["covr"] = [mutagen.mp4.MP4Cover(png, mutagen.mp4.MP4Cover.FORMAT_PNG)]
        f.save()
    elif kind == "wav-id3":
        w = mutagen.wave.WAVE(path); w.add_tags()
        w.tags.add(mutagen.id3.TIT2(encoding=3, text="Old title"))
        w.tags.add(mutagen.id3.APIC(encoding=3, mime="image/png", type=3, desc="", data=png))
        w.save()
    elif kind == "upper-id3-chunk":
        d = bytearray(open(path, "rb").read()); o = 12
        while o + 8 <= len(d):
            size = struct.unpack("<I", d[o + 4:o + 8])[0]
            if d[o:o + 4] == b"id3 ": d[o:o + 4] = b"ID3 "
            o += 8 + size + (size & 1)
        open(path, "wb").write(bytes(d))
PY

# make_NAME FILE: the fixture of one case.
make_flac() {
  flac -s -f -T "TITLE=Old title" -T ARTIST=Someone -T "REPLAYGAIN_TRACK_GAIN=-6.25 dB" \
    --picture=cover.png src.wav -o "$1"
}
cue_sheet() {
  printf 'FILE "src.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 %s\n    INDEX 01 00:01:00\n  TRACK 03 AUDIO\n    INDEX 01 00:02:00\n' "$1"
}
make_flac-cue() { cue_sheet AUDIO > a.cue; flac -s -f --cuesheet=a.cue -T "TITLE=Old title" src.wav -o "$1"; }
make_flac-cue-data() { cue_sheet MODE1/2352 > d.cue; flac -s -f --cuesheet=d.cue -T "TITLE=Old title" src.wav -o "$1"; }
make_vorbis() { oggenc -Q -s 1 -t "Old title" -a Someone -o "$1" src.wav && "$PY" tool.py tag vorbis-picture "$1"; }
make_opus() { opusenc --quiet --serial 1 --title "Old title" --artist Someone src.wav "$1"; }
make_opus-gain-minus10() { make_opus "$1" && "$PY" tool.py opus-gain "$1" -2560; }
make_opus-gain-minus70() { make_opus "$1" && "$PY" tool.py opus-gain "$1" -17920; }
make_opus-gain-plus62() { make_opus "$1" && "$PY" tool.py opus-gain "$1" 16000; }
make_wavpack() { wavpack -q -y src.wav -o "$1" && "$PY" tool.py tag ape "$1"; }
make_wav() { ffmpeg -nostdin -v error -y -i src.wav -metadata title="Old title" "$1" && "$PY" tool.py tag wav-id3 "$1"; }
make_wav-id3-upper() { make_wav "$1" && "$PY" tool.py tag upper-id3-chunk "$1"; }
# mpcgain fills the stream header's ReplayGain packet.
make_musepack() {
  mpcenc --silent --tag "Title=Old title" --tag Artist=Someone src.wav "$1" 2>/dev/null && mpcgain "$1" > /dev/null 2>&1
}
make_musepack-replaygain() {
  mpcenc --silent src.wav "$1" 2>/dev/null && mpcgain "$1" > /dev/null 2>&1 && "$PY" tool.py tag ape-bare "$1"
}
# Chapters (mpcchap) with a gain each and the file's in the header (mpcgain after them).
make_musepack-chapters() {
  cue_sheet AUDIO > a.cue
  mpcenc --silent src.wav "$1" 2>/dev/null && mpcchap "$1" a.cue > /dev/null 2>&1 && mpcgain "$1" > /dev/null 2>&1
}
make_mp3() { lame -S -b 128 src.wav "$1" 2>/dev/null && "$PY" tool.py tag id3 "$1"; }
make_m4a() { ffmpeg -nostdin -v error -y -i src.wav -c:a aac -b:a 96k -movflags +faststart "$1" && "$PY" tool.py tag mp4 "$1"; }
make_m4a-last() { ffmpeg -nostdin -v error -y -i src.wav -c:a alac -metadata title="Old title" "$1"; }
make_m4a-no-chapters() { ffmpeg -nostdin -v error -y -i src.wav -c:a alac -movflags +faststart -metadata title="Old title" "$1"; }
# make_m4a-chapters FILE [MOVFLAGS]
make_m4a-chapters() {
  printf ';FFMETADATA1\ntitle=Old title\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Two\n' > chapters.txt
  ffmpeg -nostdin -v error -y -i src.wav -i chapters.txt -map 0:a -map_metadata 1 -map_chapters 1 -c:a alac \
    -movflags "+faststart${2:-}" "$1"
}
make_m4a-chapters-file() { make_m4a-chapters "$1"; }
# Chapters in a chapter text track only, which this player does not read: one subsong, and no chapter list.
make_m4a-chapter-track() { make_m4a-chapters "$1" +disable_chpl; }
make_m4a-fragmented() {
  ffmpeg -nostdin -v error -y -i src.wav -c:a aac -b:a 96k -movflags +frag_keyframe -frag_duration 500000 \
    -metadata title="Old title" "$1"
}
make_matroska() {
  flac -s -f src.wav -o m.flac
  printf '<Tags><Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets><Simple><Name>TITLE</Name><String>Old title</String></Simple></Tag></Tags>' > tags.xml
  printf 'CHAPTER01=00:00:00.000\nCHAPTER01NAME=One\nCHAPTER02=00:00:01.500\nCHAPTER02NAME=Two\n' > mkv-chapters.txt
  mkvmerge -q -o "$1" --chapters mkv-chapters.txt --global-tags tags.xml m.flac
}
make_webm() { opusenc --quiet src.wav w.opus && ffmpeg -nostdin -v error -y -i w.opus -c copy -metadata title="Old title" "$1"; }
make_wma() { ffmpeg -nostdin -v error -y -i src.wav -c:a wmav2 -b:a 128k -metadata title="Old title" "$1"; }
make_tta-refused() { ffmpeg -nostdin -v error -y -i src.wav "$1" && "$PY" tool.py tag ape-bare "$1"; }

# The cases: NAME FILE EXPECT, where EXPECT is "ok" (both operations must succeed), "may-refuse" (a refusal,
# which must change nothing, is allowed) or "refused" (Remove tags must be refused, the file unchanged; no
# title write).
cases="flac a.flac ok
flac-cue a.flac ok
flac-cue-data a.flac ok
vorbis a.ogg ok
opus a.opus ok
opus-gain-minus10 a.opus ok
opus-gain-minus70 a.opus ok
opus-gain-plus62 a.opus ok
wavpack a.wv ok
wav a.wav ok
wav-id3-upper a.wav ok
musepack a.mpc ok
musepack-replaygain a.mpc ok
musepack-chapters a.mpc ok
mp3 a.mp3 ok
m4a a.m4a ok
m4a-last a.m4a ok
m4a-no-chapters a.m4a ok
m4a-chapters a.m4a ok
m4a-chapters-file a.m4a ok
m4a-chapter-track a.m4a ok
m4a-fragmented a.m4a ok
matroska a.mka ok
webm a.webm ok
wma a.wma ok
tta-refused a.tta refused"

# What this player sees of a file comes from one run of `vorn-inspect info` (INFO below: its output, saved), read
# by each of these.
# layout INFO: the subsongs and their lengths.
layout() { grep -E '^(subsong|length) ' "$1" | tr '\n' ' '; }
# first_subsong INFO: the number of the file's first subsong (a file of chapters or cue tracks counts from 1).
first_subsong() { awk '/^subsong / {print $2; exit}' "$1"; }
# subsong_options INFO: --subsong N for every subsong of the file, the tracks "Remove tags" gets for the whole file.
subsong_options() { awk '/^subsong / {printf "--subsong %s ", $2}' "$1"; }
# player_title INFO: the first subsong's TITLE as this player reads it.
player_title() {
  awk '/^subsong / {if (n++) exit} tolower($0) ~ /^meta title=/ {sub(/^meta [^=]*=/, ""); print; exit}' "$1"
}

# compare NAME WHAT BEFORE AFTER KEYS: each line of BEFORE starting with one of KEYS must be in AFTER unchanged.
problems=0
compare() {
  local name=$1 what=$2 before=$3 after=$4 key line
  shift 4
  for key in "$@"; do
    while IFS= read -r line; do
      grep -qxF -- "$line" "$after" || {
        echo "FAIL $name, $what: '$line' became '$(grep -- "^$key" "$after" | tr '\n' ' ')'" >&2
        problems=$((problems + 1))
      }
    done < <(grep -- "^$key" "$before" || true)
  done
}
expect() {  # expect NAME WHAT GOT WANTED
  [ "$3" == "$4" ] || { echo "FAIL $1, $2: expected '$4', got '$3'" >&2; problems=$((problems + 1)); }
}

ran=0 skipped=0
while read -r name file expectation; do
  if [ -n "${VORN_FIDELITY_CASES:-}" ] && [[ " $VORN_FIDELITY_CASES " != *" $name "* ]]; then continue; fi
  if [ -n "${waiting_for_a_mend[$name]:-}" ]; then
    echo "SKIP $name: waiting for a mend: ${waiting_for_a_mend[$name]}"
    skipped=$((skipped + 1))
    continue
  fi
  ran=$((ran + 1))
  mkdir -p "case-$name"
  "make_$name" "case-$name/$file" || fail "fixture $name"
  base="case-$name/$file"
  "$PY" tool.py state "$base" > "case-$name/before.txt"
  rc=0
  inspect info "$base" > "case-$name/info-before.txt" || rc=$?
  [ $rc -eq 0 ] && layout "case-$name/info-before.txt" > "case-$name/layout-before.txt" ||
    { [ "$expectation" = refused ] || { cat err.txt >&2; fail "info $name"; }; }
  grep -q '^audio FAILED' "case-$name/before.txt" && fail "ffmpeg does not decode the fixture of $name"
  # The subsong the title write goes to, and the subsongs "Remove tags" gets.
  case $name in
    *-file) write_subsong=0 remove_options="--subsong 0" ;;
    # A file no input opens has no subsongs: its operations go to none, and are refused.
    *) write_subsong=$(first_subsong "case-$name/info-before.txt") remove_options=$(subsong_options "case-$name/info-before.txt") ;;
  esac

  # The title write.
  if [ -n "${waiting_for_a_mend[$name/write]:-}" ]; then
    echo "SKIP $name, title write: waiting for a mend: ${waiting_for_a_mend[$name/write]}"
  elif [ "$expectation" != refused ]; then
    w="case-$name/written.${file##*.}"
    cp "$base" "$w"
    rc=0
    inspect write "$PWD/$w" "title=New fidelity title" --subsong "$write_subsong" > /dev/null || rc=$?
    if [ $rc -ne 0 ]; then
      cmp -s "$base" "$w" || { echo "FAIL $name: a refused title write changed the file" >&2; problems=$((problems + 1)); }
      [ "$expectation" = may-refuse ] || { echo "FAIL $name: the title write was refused: $(cat err.txt)" >&2; problems=$((problems + 1)); }
      echo "$name: title write refused, the file unchanged"
    else
      "$PY" tool.py state "$w" > "case-$name/written.txt"
      inspect info "$w" > "case-$name/info-written.txt" || true
      # An MP4 chapter of several in the chapter list given a title is renamed for ffprobe too (its chapter
      # text track).
      renamed_before="case-$name/before.txt"
      if [ "$write_subsong" != 0 ] && grep -q '^chapter-list .* | ' "$renamed_before"; then
        sed -E 's/^(chapters [0-9]+-[0-9]+ )[^|]*( \| )/\1New fidelity title\2/' "$renamed_before" > "case-$name/before-renamed.txt"
        renamed_before="case-$name/before-renamed.txt"
      fi
      compare "$name" "title write" "$renamed_before" "case-$name/written.txt" \
        "audio " "chapters " "pictures " "replaygain " "header " "cuesheet " "opus-gain "
      expect "$name" "layout after the title write" "$(layout "case-$name/info-written.txt")" "$(cat "case-$name/layout-before.txt")"
      # The MP4 chapter list: a title written on one chapter of several becomes that chapter's name there; the
      # other names and every start stay.
      list_wanted=$(grep '^chapter-list ' "case-$name/before.txt" || true)
      if [ "$write_subsong" != 0 ] && [[ $list_wanted == *" | "* ]]; then
        list_wanted=$(sed -E 's/^(chapter-list [0-9.]+ )[^|]*( \| |$)/\1New fidelity title\2/' <<< "$list_wanted")
      fi
      expect "$name" "the chapter list after the title write" \
        "$(grep '^chapter-list ' "case-$name/written.txt" || true)" "$list_wanted"
      # The title of a Matroska chapter is its name: the first chapter is renamed, the others keep theirs.
      if grep -q '^chapter-name 1 ' "case-$name/before.txt"; then
        expect "$name" "the first chapter's name after the title write" \
          "$(grep '^chapter-name 1 ' "case-$name/written.txt")" "chapter-name 1 New fidelity title"
        grep -v '^chapter-name 1 ' "case-$name/before.txt" > "case-$name/other-names.txt"
        compare "$name" "title write" "case-$name/other-names.txt" "case-$name/written.txt" "chapter-name "
      fi
      case $name in
        m4a-chapters)  # a chapter's title; the file's title item stays
          expect "$name" "the player's title of the first subsong" "$(player_title "case-$name/info-written.txt")" "New fidelity title"
          expect "$name" "the file's title after a chapter's title write" "$(grep '^ffprobe-title ' "case-$name/written.txt")" \
            "$(grep '^ffprobe-title ' "case-$name/before.txt")" ;;
        flac-cue* | matroska | musepack-chapters) expect "$name" "the player's title of the first subsong" "$(player_title "case-$name/info-written.txt")" "New fidelity title" ;;
        *) expect "$name" "the title other readers see" "$(grep '^ffprobe-title ' "case-$name/written.txt")" \
             "ffprobe-title New fidelity title" ;;
      esac
    fi
  fi

  # Remove tags.
  if [ -n "${waiting_for_a_mend[$name/remove]:-}" ]; then
    echo "SKIP $name, Remove tags: waiting for a mend: ${waiting_for_a_mend[$name/remove]}"
    continue
  fi
  r="case-$name/removed.${file##*.}"
  cp "$base" "$r"
  rc=0
  # shellcheck disable=SC2086  # one word per option
  inspect tag-remove "$PWD/$r" $remove_options --flags 2 > "case-$name/remove.txt" || rc=$?
  if [ "$expectation" = refused ]; then
    grep -q '^completion 0' "case-$name/remove.txt" && { echo "FAIL $name: Remove tags was not refused" >&2; problems=$((problems + 1)); }
    cmp -s "$base" "$r" || { echo "FAIL $name: a refused Remove tags changed the file" >&2; problems=$((problems + 1)); }
  elif [ $rc -ne 0 ] || ! grep -q '^completion 0' "case-$name/remove.txt" || grep -q '^report ' "case-$name/remove.txt"; then
    cmp -s "$base" "$r" || { echo "FAIL $name: a failed Remove tags changed the file" >&2; problems=$((problems + 1)); }
    [ "$expectation" = may-refuse ] || { echo "FAIL $name: Remove tags failed: $(cat "case-$name/remove.txt" err.txt)" >&2; problems=$((problems + 1)); }
  else
    "$PY" tool.py state "$r" > "case-$name/removed.txt"
    inspect info "$r" > "case-$name/info-removed.txt" || true
    # The ReplayGain values go with the tags (a Musepack header's too); the Opus header gain is audio and stays.
    compare "$name" "Remove tags" "case-$name/before.txt" "case-$name/removed.txt" \
      "audio " "chapters " "chapter-list " "chapter-name " "cuesheet " "opus-gain "
    expect "$name" "layout after Remove tags" "$(layout "case-$name/info-removed.txt")" "$(cat "case-$name/layout-before.txt")"
    case $name in
      # The Segment's own title (ffmpeg writes the title there) is not a tag to this player: it stays.
      webm) expect "$name" "the Segment title after Remove tags" "$(grep '^ffprobe-title ' "case-$name/removed.txt")" \
              "$(grep '^ffprobe-title ' "case-$name/before.txt")" ;;
      *) expect "$name" "the title other readers see after Remove tags" "$(grep '^ffprobe-title ' "case-$name/removed.txt")" \
           "ffprobe-title " ;;
    esac
    if grep -q '^pictures ' "case-$name/before.txt"; then
      echo "$name: pictures after Remove tags: $(grep '^pictures ' "case-$name/removed.txt" | wc -w | awk '{print $1 - 1}')" \
        "of $(grep '^pictures ' "case-$name/before.txt" | wc -w | awk '{print $1 - 1}')"
    fi
  fi
done <<< "$cases"

echo "write fidelity: $ran cases run, $skipped waiting for a mend, $problems problems, $(( $(date +%s) - started )) s"
[ $problems -eq 0 ] || fail "$problems problems (the FAIL lines above)"
