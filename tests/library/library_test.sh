# The library end to end through vorn-inspect's library command (the program's manager, monitors and
# database.dat over real folders): what the first run lists, that later runs read only what changed, the
# monitoring option and "Refresh music folders now", changes seen while watching, and database.dat files
# that cannot be read. Fixtures are made here with sox, flac, metaflac, oggenc, wavpack and mutagen.
PY=/usr/bin/python3   # Debian's interpreter, the one python3-mutagen belongs to
"$PY" -c 'import mutagen' 2>/dev/null || fail "python3-mutagen is not installed"
for tool in sox flac metaflac oggenc wavpack; do command -v $tool >/dev/null || fail "$tool is not installed"; done

M=$PWD/music
P=$PWD/profile

# library ARGS...: one run over the profile folder; its output (carriage returns dropped) in out.txt.
library() {
  local rc=0
  wine "$VORN_INSPECT" library "$P" "$@" 2>err.txt < /dev/null > raw.txt || rc=$?
  tr -d '\r' < raw.txt > out.txt
  [ $rc -eq 0 ] || { cat err.txt >&2; fail "library $* exited with $rc"; }
}
value() { awk -F'\t' -v k="$1" '$1 == k { print $2 }' out.txt; }
tracks() { grep '^track' out.txt || true; }

# The track lines mutagen expects for the files given (subsong 0, the eight texts, values joined by "; ").
expected_tracks() {
  "$PY" - "$@" <<'PYEOF'
import mutagen, subprocess, sys
keys = {
    "vorbis": ["title", "artist", "albumartist", "genre", "album", "tracknumber", "discnumber", "date"],
    "ape": ["title", "artist", "album artist", "genre", "album", "track", "disc", "year"],
}
# The Windows forms of all the paths from one winepath run (a Wine start each would cost seconds under load).
wins = subprocess.run(["winepath", "-w"] + sys.argv[1:], capture_output=True, text=True).stdout.splitlines()
if len(wins) != len(sys.argv) - 1 or not all(wins):
    sys.exit("winepath gave %d Windows paths for %d files: %r" % (len(wins), len(sys.argv) - 1, wins))
lines = []
for path, win in zip(sys.argv[1:], wins):
    f = mutagen.File(path)
    tags = {k.lower(): v for k, v in (f.tags or {}).items()}
    names = keys["ape" if path.endswith(".wv") else "vorbis"]
    texts = []
    for n in names:
        v = tags.get(n, [])
        v = [str(x) for x in (v if isinstance(v, list) else list(v) if hasattr(v, "__iter__") and not isinstance(v, (str, bytes)) else [v])]
        texts.append("; ".join(v))
    win = win.strip()
    lines.append((win.encode(), "\t".join(["track", win, "0"] + texts)))
for _, line in sorted(lines):
    print(line)
PYEOF
}

# --- arguments the command refuses, before it touches the profile ----------------------------------------------
for bad in "--monitor 2" "--system-folders yes" "--watch -1" "--unknown"; do
  rc=0
  wine "$VORN_INSPECT" library "$P" $bad > /dev/null 2>err.txt < /dev/null || rc=$?
  [ $rc -eq 1 ] || fail "library $bad: exit status $rc"
  [ -s err.txt ] || fail "library $bad: no error text"
done
[ ! -e "$P" ] || fail "a refused command made the profile folder"

# --- fixtures --------------------------------------------------------------------------------------------------
mkdir -p "$M/a" "$M/b/c" "$M/cue"
sox -V1 -D -n -r 44100 -b 16 -c 2 src.wav synth 1 sine 440 vol 0.3 || fail "sox"
sox -V1 -D -n -r 44100 -b 16 -c 2 long.wav synth 3 sine 330 vol 0.3 || fail "sox"
flac_tagged() {  # OUT TAG=VALUE...
  local out=$1; shift
  flac -s -f src.wav -o "$out" || fail "flac"
  local args=(); for t in "$@"; do args+=("--set-tag=$t"); done
  [ ${#args[@]} -eq 0 ] || metaflac "${args[@]}" "$out" || fail "metaflac"
}
flac_tagged "$M/a/one.flac" TITLE=One ARTIST=A ARTIST=B ALBUMARTIST=AA GENRE=Rock ALBUM=First TRACKNUMBER=1 \
  DISCNUMBER=2 DATE=1999
flac_tagged "$M/a/Case.flac" TITLE=Upper
flac_tagged "$M/a/case.flac" TITLE=lower
flac_tagged "$M/a/.hidden.flac" TITLE=Hidden
oggenc -Q -t Two -a "Ogg Artist" -l "Ogg Album" -G Jazz -N 2 -d 2001 src.wav -o "$M/b/two.ogg" || fail "oggenc"
wavpack -q -y src.wav -o "$M/b/c/three.wv" 2>/dev/null || fail "wavpack"
"$PY" -c '
from mutagen.apev2 import APEv2
import sys
t = APEv2(); t["Title"] = "Three"; t["Artist"] = "WV"; t["Album"] = "Packed"; t["Track"] = "3"; t["Year"] = "2003"
t.save(sys.argv[1])' "$M/b/c/three.wv" || fail "APEv2 tags"
flac -s -f long.wav -o "$M/cue/album.flac" || fail "flac"
printf 'FILE "long.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n  TRACK 03 AUDIO\n    INDEX 01 00:02:00\n' > album.cue
metaflac --import-cuesheet-from=album.cue --set-tag=ALBUM=Cued "$M/cue/album.flac" || fail "metaflac cue sheet"
head -c 300 "$M/a/one.flac" > "$M/a/broken.flac"
echo "not music" > "$M/a/notes.txt"
"$PY" -c '
import struct, zlib, sys
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00")) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)' "$M/a/folder.png"

plain=("$M/a/Case.flac" "$M/a/case.flac" "$M/a/one.flac" "$M/b/c/three.wv" "$M/b/two.ogg")
cue_win=$(winpath "$M/cue/album.flac")

# --- first run: every playable subsong, with the texts mutagen reads ---------------------------------------------
library --folder "$M" --system-folders 0 --tracks
expect_eq "$(value folder)" "$(winpath "$M")" "watched folder"
expect_eq "$(value stored)" "0" "stored tracks of a first run"
expect_eq "$(value items)" "8" "items: five files, three cue sheet tracks"
tracks | grep -vF "$cue_win" > plain.txt || true
expected_tracks "${plain[@]}" > want.txt
diff want.txt plain.txt >&2 || fail "track texts differ from mutagen's"
expect_eq "$(tracks | CUE=$cue_win awk -F'\t' '$2 == ENVIRON["CUE"] { print $3 "/" $8 }' | tr '\n' ' ')" "1/Cued 2/Cued 3/Cued " \
  "the cue sheet's subsongs"
first_read=$(value read)
[ "$first_read" -ge 7 ] || fail "first run read $first_read files"
tracks > tracks1.txt
expect_eq "$(od -An -tx1 -N16 "$P/database.dat" | tr -d ' \n')" "55c7659ff6131448a9b1f1b6f7ad7ffc" "database.dat header"
[ -s "$P/config.dat" ] || fail "config.dat was not written"

# --- second run: nothing read again, the same items ---------------------------------------------------------------
library --tracks     # the folder list and the options stayed stored
expect_eq "$(value read)" "0" "files read by a second run"
expect_eq "$(value stored)" "8" "tracks handed over from database.dat"
tracks > tracks2.txt
diff tracks1.txt tracks2.txt >&2 || fail "the second run lists other tracks"

# --- one file retagged, one added, one deleted, one renamed: exactly those are read ------------------------------
metaflac --set-tag=TITLE=Retagged --remove-tag=TITLE "$M/a/case.flac" && metaflac --set-tag=TITLE=Retagged "$M/a/case.flac"
touch -d '+5 seconds' "$M/a/case.flac"
flac_tagged "$M/b/four.flac" TITLE=Four
rm "$M/b/two.ogg"
mv "$M/b/c/three.wv" "$M/b/c/renamed.wv"
library --tracks
expect_eq "$(value read)" "3" "files read after four changes"
plain=("$M/a/Case.flac" "$M/a/case.flac" "$M/a/one.flac" "$M/b/c/renamed.wv" "$M/b/four.flac")
tracks | grep -vF "$cue_win" > plain.txt || true
expected_tracks "${plain[@]}" > want.txt
diff want.txt plain.txt >&2 || fail "tracks after the changes"

# --- monitoring off: new files are missed until "Refresh music folders now" -------------------------------------
flac_tagged "$M/a/five.flac" TITLE=Five
library --monitor 0 --tracks
expect_eq "$(value read)" "0" "files read with monitoring off"
tracks | grep -q 'five.flac' && fail "a new file was read with monitoring off"
library --rescan --tracks    # monitoring stays off (stored)
expect_eq "$(value read)" "1" "files read by the rescan"
tracks | grep -q "$(printf 'five.flac\t0\tFive')" || fail "the rescan did not add the new file"

# --- watching: copies, deletions, renames, new folders; a file written slowly is read once ----------------------
rm -f ev.txt
events_of() { grep -c "$(printf '\t')$1$(printf '\t')" ev.txt 2>/dev/null || true; }
wait_for() {  # KIND COUNT: until ev.txt holds COUNT events of KIND (60 s at most)
  for _ in $(seq 600); do [ "$(events_of "$1")" -ge "$2" ] && return 0; sleep 0.1; done
  cat ev.txt >&2; fail "no $1 event number $2"
}
( wine "$VORN_INSPECT" library "$P" --monitor 1 --watch 25 --events "$(winpath "$PWD")\\ev.txt" --tracks \
    2>watch-err.txt < /dev/null | tr -d '\r' > watch.txt; echo $? > watch-rc.txt ) &
watcher=$!
for _ in $(seq 600); do grep -q '^ready' ev.txt 2>/dev/null && break; sleep 0.1; done
grep -q '^ready' ev.txt || { kill $watcher; fail "the watching run never became ready"; }
added=$(events_of added); removed=$(events_of removed)
cp "$M/a/one.flac" "$M/copied.flac"
wait_for added $((added + 1)); added=$((added + 1))
rm "$M/a/Case.flac"
wait_for removed $((removed + 1)); removed=$((removed + 1))
mv "$M/a/case.flac" "$M/a/moved.flac"
wait_for removed $((removed + 1)); removed=$((removed + 1))
wait_for added $((added + 1)); added=$((added + 1))
mkdir "$M/new"; cp "$M/a/one.flac" "$M/new/in-new.flac"
wait_for added $((added + 1)); added=$((added + 1))
# 100 pieces 0.1 s apart: never quiet for the 250 ms a change must rest before the file is read. On a starved
# machine the change notices themselves can come late and bunched (Wine's server relays them), so the file can look
# quiet while it grows: then it is read early and again once it changes, a few times at most, and ends whole.
"$PY" -c '
import sys, time
data = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "wb") as out:
    for i in range(100):
        out.write(data[i * len(data) // 100:(i + 1) * len(data) // 100]); out.flush(); time.sleep(0.1)' \
  "$M/a/one.flac" "$M/slow.flac"
early=$(( $(events_of added) - added ))
[ "$early" = 0 ] || echo "note: the slowly written file was read before its writes stopped (a starved machine)" >&2
wait_for added $((added + 1))
wait $watcher
expect_eq "$(cat watch-rc.txt)" "0" "watching run's exit status"
cp watch.txt out.txt
if [ "$early" = 0 ]; then
  expect_eq "$(value read)" "4" "files read while watching (copy, rename, new folder, slow file once)"
else
  [ "$(value read)" -ge 4 ] && [ "$(value read)" -le 7 ] ||
    fail "files read while watching, the slow file read early: $(value read), expected 4 to 7"
fi
for name in copied.flac a/moved.flac new/in-new.flac slow.flac; do
  tracks | grep -qF "$(winpath "$M/$name")" || fail "$name is not an item"
done
tracks | grep -qF "$(winpath "$M/a/Case.flac")" && fail "a deleted file is still an item"
tracks > tracks-watched.txt

# --- database.dat that cannot be read: the library loads, reads every file again and replaces it --------------
key=$(value folder)
files=$(( $(find "$M" -type f -name '*.flac' ! -name '.*' ! -name broken.flac | wc -l) + 2 ))
"$PY" - "$P/database.dat" "$key" <<'PYEOF'
import struct, sys, uuid
good = open(sys.argv[1], "rb").read()
key = sys.argv[2].encode()
def g(text): return uuid.UUID(text).bytes_le
head = g("9F65C755-13F6-4814-A9B1-F1B6F7AD7FFC")
def db(blob): return head + struct.pack("<I", 1) + struct.pack("<I", len(key)) + key + struct.pack("<I", len(blob)) + blob
def chunk(body): return g("A5CA0AD0-EA5D-4E04-AA2C-DD0A4502366E") + struct.pack("<I", len(body)) + body + \
    g("9BEA8494-6045-4945-9ABC-0B38AEC3916A")
# Folders inside folders far deeper than a path can hold: no files, one subfolder "d" each.
nested = (struct.pack("<II", 0, 1) + struct.pack("<I", 1) + b"d") * 200000 + struct.pack("<II", 0, 0)
cases = {
    "foreign": b"\x00" * 64,
    "truncated": good[:len(good) // 2],
    "nested": db(chunk(nested)),
    "absurd": db(chunk(struct.pack("<I", 0xFFFFFFFF) + b"x" * 16)),
    "past-the-end": db(g("A5CA0AD0-EA5D-4E04-AA2C-DD0A4502366E") + struct.pack("<I", 0x7FFFFFF0) + b"\0" * 8),
}
for name, data in cases.items(): open("bad-" + name + ".dat", "wb").write(data)
PYEOF
for bad in foreign truncated nested absurd past-the-end; do
  cp "bad-$bad.dat" "$P/database.dat"
  library --monitor 1 --tracks
  [ "$(value read)" -ge "$files" ] || fail "$bad database.dat: read $(value read) files, not every one"
  tracks > tracks-bad.txt
  diff tracks-watched.txt tracks-bad.txt >&2 || fail "$bad database.dat: other tracks"
  expect_eq "$(od -An -tx1 -N16 "$P/database.dat" | tr -d ' \n')" "55c7659ff6131448a9b1f1b6f7ad7ffc" \
    "$bad database.dat replaced"
done
library
expect_eq "$(value read)" "0" "the run after the last replacement"

# --- the same with monitoring off: the folder is read once instead of being left empty, and kept ---------------
cp bad-foreign.dat "$P/database.dat"
library --monitor 0 --tracks
[ "$(value read)" -ge "$files" ] || fail "monitoring off, foreign database.dat: read $(value read) files, not every one"
tracks > tracks-bad.txt
diff tracks-watched.txt tracks-bad.txt >&2 || fail "monitoring off, foreign database.dat: other tracks"
library --tracks
expect_eq "$(value read)" "0" "monitoring off, the run after the folder was read again"
tracks > tracks-bad.txt
diff tracks-watched.txt tracks-bad.txt >&2 || fail "monitoring off: the tracks read again were not kept"
library --monitor 1

# --- the system's Music folder (Wine has no libraries: its Music known folder) comes before the configured ones --
library --system-folders 1
awk -F'\t' '$1 == "folder" { print $2 }' out.txt > folders.txt
grep -qiE '^C:\\users\\[^\\]+\\Music$' folders.txt || { cat folders.txt >&2; fail "no system Music folder is watched"; }
grep -qxF "$(winpath "$M")" folders.txt || fail "the configured folder is no longer watched"
