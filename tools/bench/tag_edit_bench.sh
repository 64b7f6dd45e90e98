#!/bin/bash
# Tag edits on many small files against mutagen: COUNT FLAC and COUNT MP3 files (1,000 by default), each edited
# once per round (the title, between two values of the same length) by tag_edit_bench.exe and by mutagen in one
# Python process, each over its own copies, the two taking turns going first:
#
#     tools/bench/tag_edit_bench.sh [COUNT] [ROUNDS]      (after ./vorn build; 5 rounds by default)
#
# VORN_ARCH (i686, the default, or x86_64) and VORN_BUILD_DIR choose the build as ./vorn does. The files live in
# BUILD/tag-edit-bench (made again each run). Both sides are timed inside their own process (no start-up). The
# program's flushes are timed apart (mutagen makes none): per format it prints the medians of the rounds, per file,
# of the program's whole edit, its flushes, the edit without them and mutagen's, then the median of the rounds'
# ratios without the flushes (the figure to compare) and with them, the flushes, writes, read requests, file-pointer
# moves and size or time queries per edit (the disk layer's own tallies), and the load average before and after.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
ARCH=${VORN_ARCH:-i686}
BUILD=${VORN_BUILD_DIR:-$ROOT/build}
[ "$ARCH" = x86_64 ] && BUILD="$BUILD-x86_64"
COUNT=${1:-1000}
ROUNDS=${2:-5}
PY=/usr/bin/python3   # Debian's interpreter, the one python3-mutagen belongs to
for tool in sox flac lame; do
  command -v $tool >/dev/null || { echo "tag_edit_bench.sh: $tool is not installed" >&2; exit 1; }
done
"$PY" -c 'import mutagen' 2>/dev/null || { echo "tag_edit_bench.sh: python3-mutagen is not installed" >&2; exit 1; }
[ -f "$BUILD/tag_edit_bench.exe" ] || { echo "tag_edit_bench.sh: build first (./vorn build)" >&2; exit 1; }

DIR="$BUILD/tag-edit-bench"
rm -rf "$DIR"
mkdir -p "$DIR"
cd "$DIR"
# Five seconds of audio, tagged as encoders tag (flac's 8 KiB of padding; lame's ID3v2.3 tag).
sox -V1 -D -n -r 44100 -b 16 -c 2 src.wav synth 5 sine 220-880 pinknoise vol 0.5
flac -s -f -5 -T TITLE=Bench -T ARTIST=Someone -T ALBUM=Timing -T TRACKNUMBER=1 src.wav -o base.flac
lame -S -b 192 --tt Bench --ta Someone --tl Timing --tn 1 --id3v2-only src.wav base.mp3 2>/dev/null
for side in vorn mutagen; do
  for format in flac mp3; do
    mkdir -p "$side/$format"
    for ((i = 0; i < COUNT; i++)); do cp "base.$format" "$side/$format/$(printf %05d $i).$format"; done
  done
done

source "$ROOT/tools/env/session.sh"
vorn_session_start "$BUILD" "$ARCH"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

MUTAGEN='
import mutagen, os, sys, time
from mutagen.flac import FLAC
folder, title = sys.argv[1], sys.argv[2]
paths = [os.path.join(folder, n) for n in sorted(os.listdir(folder))]
start = time.perf_counter()
for p in paths:
    f = FLAC(p) if p.endswith(".flac") else mutagen.File(p, easy=True)
    f["title"] = title
    f.save()
print("%.4f" % ((time.perf_counter() - start) * 1000 / len(paths)))
'
vorn_edit() { wine "$BUILD/tag_edit_bench.exe" "Z:${DIR//\//\\}\\vorn\\$1" "$2" | tr -d '\r' | tr '\n' ' '; }
mutagen_edit() { "$PY" -c "$MUTAGEN" "$DIR/mutagen/$1" "$2"; }

for format in flac mp3; do
  # One edit before the rounds: a writer that makes room on its first edit then shows its steady cost.
  vorn_edit $format "Bench title 0" >/dev/null
  mutagen_edit $format "Bench title 0" >/dev/null
  : > "$format.rounds"
  for ((round = 0; round < ROUNDS; round++)); do
    title="Bench title $((round % 2 + 1))"
    if ((round % 2 == 0)); then
      v=$(vorn_edit $format "$title"); m=$(mutagen_edit $format "$title")
    else
      m=$(mutagen_edit $format "$title"); v=$(vorn_edit $format "$title")
    fi
    echo "$v mutagen $m" >> "$format.rounds"
    echo "tag_edit_bench.sh: $format round $((round + 1)): $v mutagen $m" >&2
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

"$PY" - flac.rounds mp3.rounds <<'EOF'
import statistics, sys
print("%-6s %10s %10s %10s %10s %9s %9s %9s %9s %9s %9s %9s" % ("format", "ms/file", "flush ms", "no flush",
      "mutagen", "ratio", "with fl.", "flushes", "writes", "reads", "moves", "queries"))
for name in sys.argv[1:]:
    rows = []
    for line in open(name):
        w = line.split()
        v = dict(zip(w[0:10:2], map(float, w[1:10:2])))
        q = dict(zip(w[11:19:2], map(float, w[12:19:2])))  # the disk layer's requests per edit
        rows.append((v["ms-per-file"], v["flush-ms-per-file"], v["flushes-per-file"], v["writes-per-file"],
                     float(w[-1]), q["reads"], q["moves"], q["queries"]))
    med = lambda k: statistics.median(k)
    print("%-6s %10.3f %10.3f %10.3f %10.3f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f" % (
        name.split(".")[0], med(r[0] for r in rows), med(r[1] for r in rows), med(r[0] - r[1] for r in rows),
        med(r[4] for r in rows), med((r[0] - r[1]) / r[4] for r in rows), med(r[0] / r[4] for r in rows),
        med(r[2] for r in rows), med(r[3] for r in rows), med(r[5] for r in rows), med(r[6] for r in rows),
        med(r[7] for r in rows)))
EOF
echo "load average before $load_before, after $load_after"
