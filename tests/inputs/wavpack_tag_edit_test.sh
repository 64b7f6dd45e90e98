# A tag write to a WavPack file is an edit of its APEv2 tag, and an ID3v1 tag behind it stays (vorn-inspect
# write): a title write changes the APE title and the ID3v1 title and nothing else that mutagen or ffprobe see,
# keeping APE items the player merges or does not show (disc/discnumber/totaldiscs, Year/date, a binary cover)
# with their keys, order and kinds; a date write changes each date item in place.
command -v wavpack >/dev/null || fail "wavpack is not installed"
command -v ffprobe >/dev/null || fail "ffprobe is not installed"
source "$VORN_SOURCE_DIR/tests/inputs/flac_fixtures.sh"
PY=/usr/bin/python3

sox -V1 -D -n -r 44100 -b 16 -c 2 s.wav synth 0.3 sine 440 vol 0.5 || fail "sox"
wavpack -q -y s.wav -o v1.wv || fail "wavpack"
"$PY" - v1.wv <<'PY' || fail "fixture"
import sys, mutagen.apev2
t = mutagen.apev2.APEv2()
t["Title"] = "Old"
t["disc"] = "4"
t["discnumber"] = "4"
t["totaldiscs"] = "5"
t["Year"] = "2001"
t["date"] = "2001"
t["Catalog"] = "CAT-1"
t["Cover Art (Front)"] = mutagen.apev2.APEValue(b"front.png\0\x89PNG\0\1\2", mutagen.apev2.BINARY)
t.save(sys.argv[1])
with open(sys.argv[1], "ab") as f:
    f.write(b"TAG" + b"Old".ljust(30, b"\0") + b"V1 artist".ljust(30, b"\0") + b"V1 album".ljust(30, b"\0") + b"1998"
            + b"v1 comment".ljust(28, b"\0") + b"\0\7" + bytes([17]))
PY
cp v1.wv orig.wv

ape_items() {  # ape_items FILE: key=value (binary as its size) in stored order, with the item's kind
  "$PY" -c '
import sys, mutagen.apev2
t = mutagen.apev2.APEv2(sys.argv[1])
for k, v in t.items():
    print("%s:%d=%s" % (k, v.kind, ("(%d bytes)" % len(v.value)) if v.kind == mutagen.apev2.BINARY else str(v)))' "$1"
}
v1_fields() {  # v1_fields FILE: the ID3v1 tag's title|artist|album|year|comment|track|genre, from its bytes
  "$PY" -c '
import sys
t = open(sys.argv[1], "rb").read()[-128:]
assert t[:3] == b"TAG", "no ID3v1 tag"
text = lambda a, b: t[a:b].split(b"\0")[0].decode("latin-1").rstrip()
print("|".join([text(3, 33), text(33, 63), text(63, 93), text(93, 97), text(97, 125), str(t[126]), str(t[127])]))' "$1"
}
ff_tags() {  # ff_tags FILE: ffprobe's format tags, sorted, one a line
  ffprobe -v error -show_entries format_tags -of default=nw=1 "$1" | sort
}

ff_tags orig.wv | sed 's/^TAG:title=Old$/TAG:title=New/I' > ff.expected
grep -qi '^TAG:album=V1 album$' ff.expected || { cat ff.expected >&2; fail "ffprobe does not read the fixture's ID3v1 album"; }
ape_items orig.wv | sed 's/^Title:0=Old$/Title:0=New/' > ape.expected
inspect write "$PWD/v1.wv" title=New > /dev/null || { cat err.txt >&2; fail "title write"; }
expect_eq "$(v1_fields v1.wv)" "New|V1 artist|V1 album|1998|v1 comment|7|17" "the ID3v1 tag after a title write"
ff_tags v1.wv > ff.after
diff ff.expected ff.after >&2 || fail "ffprobe sees more change than the title"
ape_items v1.wv > ape.after
diff ape.expected ape.after >&2 || fail "the APE items changed beyond the title"

# A date write: each item that says the date takes it in place; the ID3v1 year follows.
inspect write "$PWD/v1.wv" date=2007 > /dev/null || { cat err.txt >&2; fail "date write"; }
ape_items v1.wv > ape.date
sed -e 's/^Year:0=2001$/Year:0=2007/' -e 's/^date:0=2001$/date:0=2007/' ape.after > ape.date.expected
diff ape.date.expected ape.date >&2 || fail "the date write"
expect_eq "$(v1_fields v1.wv | cut -d'|' -f4)" "2007" "the ID3v1 year after a date write"
wvunpack -q -y v1.wv -o back.wav >/dev/null 2>&1 || fail "wvunpack reads the written file"
