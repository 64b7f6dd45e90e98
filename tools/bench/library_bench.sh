#!/bin/bash
# Indexing speed and memory of the library, per format: COUNT (default 10000) tagged files in about 100
# folders, read once by mutagen, then by vorn-inspect's library command from an empty profile (cold) with
# one reading thread and with the program's pool of readers, and again from the database.dat the last cold
# run saved (warm). The anchor is the ceiling: a program that only opens, reads and closes every file
# (open_read_bench.exe), run in turn with the cold runs:
#
#     tools/bench/library_bench.sh [COUNT] [FORMAT...]      (after ./vorn build; FORMAT flac, mp3 or m4a,
#                                                          all three by default)
#
# Each round runs the ceiling, the one-thread run and the pool run in turn (VORN_BENCH_ROUNDS, default 2);
# the best of each counts. Per format it prints mutagen's files/s, each cold run's files/s (files read over
# index-ms), the warm run's files read (0) and load-ms, bytes per track from the runs' private bytes, and
# every cold rate over the ceiling and over mutagen's. VORN_BENCH_BEFORE=PATH/vorn-inspect.exe (a Linux
# path) adds a third cold run per round with another build's program and one reading thread, for a before
# and after in the same run. A run whose anchor read no file prints an error instead of ratios.
# VORN_ARCH (i686, the default, or x86_64) and VORN_BUILD_DIR choose the build as ./vorn does. The files
# stay in BUILD/bench-library (FLAC) and BUILD/bench-library-FORMAT, made again only for another count or kind
# of set (tagged as rippers leave files: a few hundred bytes of text, a 30-100 KB cover in one file of three,
# padding after the tags).
# Needs sox, flac, ffmpeg and python3-mutagen.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
ARCH=${VORN_ARCH:-i686}
BUILD=${VORN_BUILD_DIR:-$ROOT/build}
[ "$ARCH" = x86_64 ] && BUILD="$BUILD-x86_64"
COUNT=${1:-10000}
shift || true
FORMATS=("$@")
[ ${#FORMATS[@]} -gt 0 ] || FORMATS=(flac mp3 m4a)
ROUNDS=${VORN_BENCH_ROUNDS:-2}
BEFORE=${VORN_BENCH_BEFORE:-}
PY=/usr/bin/python3
SET_KIND=tagged-covers  # what count files name: sets made before the covers and padding are made again
[ -f "$BUILD/vorn-inspect.exe" ] && [ -f "$BUILD/open_read_bench.exe" ] || { echo "library_bench.sh: build first (./vorn build)" >&2; exit 1; }
[ -z "$BEFORE" ] || [ -f "$BEFORE" ] || { echo "library_bench.sh: no $BEFORE" >&2; exit 1; }
for tool in sox flac ffmpeg; do command -v $tool >/dev/null || { echo "library_bench.sh: $tool is not installed" >&2; exit 1; }; done
"$PY" -c 'import mutagen' 2>/dev/null || { echo "library_bench.sh: python3-mutagen is not installed" >&2; exit 1; }
for f in "${FORMATS[@]}"; do
  case $f in flac|mp3|m4a) ;; *) echo "library_bench.sh: unknown format $f (flac, mp3 or m4a)" >&2; exit 2 ;; esac
done

# Files tagged as a ripper or tagger leaves them: the eight browse fields plus a few hundred bytes of other
# text (identifiers, a comment, the encoder), and in one file of three an embedded front cover of 30 to 100 KB
# (four covers of different sizes taken in turn). FLAC files keep flac's 8 KiB PADDING block after the comments,
# the covers in PICTURE blocks; MP3 files get an ID3v2.4 tag with mutagen's padding; M4A files a covr atom.
make_files() {  # FORMAT DIR
  local format=$1 dir=$2
  rm -rf "$dir"
  mkdir -p "$dir/music"
  echo "library_bench.sh: making $COUNT $format files in $dir/music" >&2
  sox -V1 -D -n -r 44100 -b 16 -c 2 "$dir/base.wav" synth 0.5 sine 440 vol 0.3
  case $format in
    flac) flac -s -f "$dir/base.wav" -o "$dir/base.flac" ;;
    mp3) ffmpeg -v error -y -i "$dir/base.wav" -c:a libmp3lame -b:a 128k -id3v2_version 0 "$dir/base.mp3" ;;
    m4a) ffmpeg -v error -y -i "$dir/base.wav" -c:a aac -b:a 128k "$dir/base.m4a" ;;
  esac
  "$PY" - "$format" "$dir/base.$format" "$dir/music" "$COUNT" <<'PYEOF'
import os, random, shutil, sys
format, base, music, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
# Cover images: a JPEG start followed by bytes that do not compress, the same every run (a fixed random start).
rng = random.Random(4711)
covers = [b"\xff\xd8\xff\xe0" + bytes(rng.getrandbits(8) for _ in range(size - 4))
          for size in (31000, 52000, 74000, 98000)]
folders = max(1, count // 100)

def fields(i):
    return {
        "title": "Track %d" % i,
        "artist": "Artist %03d" % (i % folders),
        "albumartist": "Artist %03d" % (i % folders),
        "genre": ["Rock", "Jazz", "Folk"][i % 3],
        "album": "Album %d" % (i % folders % 7),
        "tracknumber": str(i % 20 + 1),
        "discnumber": "1",
        "date": str(1960 + i % 60),
        "musicbrainz_trackid": "%08x-1111-4222-8333-%012x" % (i, i * 7919),
        "musicbrainz_albumid": "%08x-2222-4333-8444-%012x" % (i % folders, i % folders * 104729),
        "musicbrainz_artistid": "%08x-3333-4444-8555-%012x" % (i % folders, i % folders * 1299709),
        "comment": "Ripped from the original pressing; levels checked, no clipping. Catalogue %06d." % i,
        "encoder": "bench encoder 1.4.2 (settings: -8 -V --replay-gain)",
    }

if format == "flac":
    from mutagen.flac import FLAC, Picture
    def tag(path, i, cover):
        f = FLAC(path)
        for k, v in fields(i).items():
            f[k] = v
        if cover:
            p = Picture()
            p.type, p.mime, p.desc, p.data = 3, "image/jpeg", "front", cover
            p.width = p.height = 500
            p.depth = 24
            f.add_picture(p)
        # flac's own 8 KiB of padding stays after the comments and the picture.
        f.save(padding=lambda info: 8192)
elif format == "mp3":
    from mutagen.id3 import ID3, TIT2, TPE1, TPE2, TCON, TALB, TRCK, TPOS, TDRC, TXXX, UFID, COMM, TSSE, APIC
    def tag(path, i, cover):
        v = fields(i)
        t = ID3()
        for frame, key in ((TIT2, "title"), (TPE1, "artist"), (TPE2, "albumartist"), (TCON, "genre"),
                           (TALB, "album"), (TRCK, "tracknumber"), (TPOS, "discnumber"), (TDRC, "date"),
                           (TSSE, "encoder")):
            t.add(frame(encoding=3, text=v[key]))
        t.add(UFID(owner="http://musicbrainz.org", data=v["musicbrainz_trackid"].encode()))
        t.add(TXXX(encoding=3, desc="MusicBrainz Album Id", text=v["musicbrainz_albumid"]))
        t.add(TXXX(encoding=3, desc="MusicBrainz Artist Id", text=v["musicbrainz_artistid"]))
        t.add(COMM(encoding=3, lang="eng", desc="", text=v["comment"]))
        if cover:
            t.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="front", data=cover))
        t.save(path)  # mutagen's padding after the frames
else:
    from mutagen.mp4 import MP4, MP4Cover
    atoms = {"title": "\xa9nam", "artist": "\xa9ART", "albumartist": "aART", "genre": "\xa9gen", "album": "\xa9alb",
             "date": "\xa9day", "comment": "\xa9cmt", "encoder": "\xa9too"}
    def tag(path, i, cover):
        v = fields(i)
        f = MP4(path)
        for key, atom in atoms.items():
            f[atom] = [v[key]]
        f["trkn"] = [(int(v["tracknumber"]), 20)]
        f["disk"] = [(1, 1)]
        for key in ("musicbrainz_trackid", "musicbrainz_albumid", "musicbrainz_artistid"):
            f["----:com.apple.iTunes:" + key] = [v[key].encode()]
        if cover:
            f["covr"] = [MP4Cover(cover, imageformat=MP4Cover.FORMAT_JPEG)]
        f.save()

for i in range(count):
    d = os.path.join(music, "Artist %03d - Album %d" % (i % folders, i % folders % 7))
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, "%05d Track.%s" % (i, format))
    shutil.copyfile(base, path)
    tag(path, i, covers[i // 3 % 4] if i % 3 == 0 else None)
PYEOF
  echo "$COUNT $SET_KIND" > "$dir/count"
}

# mutagen reading the eight fields (and the stream information) of every file.
mutagen_rate() {  # FORMAT MUSIC
  "$PY" - "$1" "$2" <<'PYEOF'
import os, sys, time
format, music = sys.argv[1], sys.argv[2]
if format == "flac":
    from mutagen.flac import FLAC as read
elif format == "mp3":
    from mutagen.mp3 import EasyMP3 as read
else:
    from mutagen.easymp4 import EasyMP4 as read
paths = [os.path.join(r, n) for r, _, names in os.walk(music) for n in names]
keys = ["title", "artist", "albumartist", "genre", "album", "tracknumber", "discnumber", "date"]
start = time.perf_counter()
read_count = 0
for p in paths:
    f = read(p)
    f.info.length
    if f.tags is not None:
        [f.tags.get(k) for k in keys]
        read_count += 1
seconds = time.perf_counter() - start
print("%.0f" % (read_count / seconds if read_count and seconds > 0 else 0))
PYEOF
}

source "$ROOT/tools/env/session.sh"
vorn_session_start "$BUILD" "$ARCH" >/dev/null
value() { awk -F'\t' -v k="$1" '$1 == k { print $2 }' <<<"$2"; }
memory_per_track() {
  awk -F'\t' '$1 == "memory" { m = $3 - $2 } $1 == "items" { n = $2 } END { if (n) printf "%.0f", m / n; else print "-" }' <<<"$1"
}
rate_of() { awk -v n="$(value read "$1")" -v ms="$(value index-ms "$1")" 'BEGIN { printf("%.0f", (ms > 0 ? n * 1000 / ms : 0)) }'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 > b + 0 ? a : b) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf("%.2f", a / b) }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "library_bench.sh: $COUNT files per format, $ROUNDS rounds, load $(load) at the start"
for format in "${FORMATS[@]}"; do
  DIR="$BUILD/bench-library"
  [ "$format" = flac ] || DIR="$BUILD/bench-library-$format"
  MUSIC="$DIR/music"
  [ "$(cat "$DIR/count" 2>/dev/null)" = "$COUNT $SET_KIND" ] || make_files "$format" "$DIR"
  PROFILE="$DIR/profile"
  music_w=$(winepath -w "$MUSIC" 2>/dev/null)
  # One cold run from an empty profile: PROGRAM [OPTIONS...]
  cold() {
    local program=$1
    shift
    rm -rf "$PROFILE"
    wine "$program" library "$(winepath -w "$PROFILE" 2>/dev/null)" --folder "$music_w" --system-folders 0 \
      --monitor 1 "$@" 2>&1 < /dev/null | tr -d '\r'
  }

  mutagen=$(mutagen_rate "$format" "$MUSIC")
  ceiling=0 ceiling_query=0 one=0 pool=0 before=0 threads=- read_one=0 read_pool=0 last=
  for ((round = 1; round <= ROUNDS; round++)); do
    out=$(wine "$BUILD/open_read_bench.exe" "$music_w" 2>&1 < /dev/null | tr -d '\r' || true)
    ceiling=$(best "$ceiling" "$(awk '/^open\+read\+close/ { print $2 }' <<<"$out")")
    ceiling_query=$(best "$ceiling_query" "$(awk '/^open\+read\+query\+close/ { print $2 }' <<<"$out")")
    out=$(cold "$BUILD/vorn-inspect.exe" --read-threads 0)
    read_one=$(value read "$out")
    one=$(best "$one" "$(rate_of "$out")")
    out=$(cold "$BUILD/vorn-inspect.exe" --read-threads pool)
    read_pool=$(value read "$out")
    threads=$(value read-threads "$out")
    pool=$(best "$pool" "$(rate_of "$out")")
    last=$out
    if [ -n "$BEFORE" ]; then
      # A build that has the option is asked for one thread; an older one reads on one thread anyway.
      out=$(cold "$BEFORE" $(grep -qa -- '--read-threads' "$BEFORE" && echo --read-threads 0))
      before=$(best "$before" "$(rate_of "$out")")
    fi
  done
  warm=$(wine "$BUILD/vorn-inspect.exe" library "$(winepath -w "$PROFILE" 2>/dev/null)" 2>&1 < /dev/null | tr -d '\r')

  printf '%s\n' "$format"
  printf '  files                 %s in %s folders (read: one thread %s, pool %s)\n' "$(value items "$last")" \
    "$(find "$MUSIC" -type d | wc -l)" "$read_one" "$read_pool"
  printf '  ceiling               %s files/s opening, reading 64 KiB and closing only (%s asking size and time too)\n' \
    "${ceiling:-0}" "${ceiling_query:-0}"
  printf '  mutagen               %s files/s\n' "$mutagen"
  [ -z "$BEFORE" ] || printf '  cold, before          %s files/s\n' "$before"
  printf '  cold, one thread      %s files/s\n' "$one"
  printf '  cold, pool of %-7s %s files/s\n' "$threads" "$pool"
  printf '  warm                  read %s, load-ms %s, index-ms %s\n' "$(value read "$warm")" \
    "$(value load-ms "$warm")" "$(value index-ms "$warm")"
  printf '  bytes per track       cold %s, warm %s\n' "$(memory_per_track "$last")" "$(memory_per_track "$warm")"
  if ! awk -v c="${ceiling:-0}" 'BEGIN { exit !(c > 0) }'; then
    echo "library_bench.sh: the ceiling run read no file of $MUSIC: no ratio" >&2
    exit 1
  fi
  [ -z "$BEFORE" ] || printf '  before/ceiling        %s\n' "$(ratio "$before" "$ceiling")"
  printf '  one thread/ceiling    %s\n' "$(ratio "$one" "$ceiling")"
  printf '  pool/ceiling          %s\n' "$(ratio "$pool" "$ceiling")"
  printf '  pool/one thread       %s\n' "$(awk -v a="$pool" -v b="$one" 'BEGIN { if (b > 0) printf("%.2f", a / b); else print "- (the one-thread run read nothing)" }')"
  if awk -v m="$mutagen" 'BEGIN { exit !(m > 0) }'; then
    printf '  pool/mutagen          %s\n' "$(ratio "$pool" "$mutagen")"
  else
    echo "library_bench.sh: mutagen read no file: no ratio against it" >&2
  fi
done
echo "library_bench.sh: load $(load) at the end"
