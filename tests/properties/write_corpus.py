"""The corpus of properties.write_corpus: files of every kind of field a format holds, made with mutagen, Debian's
encoders and muxers and small crafted edits; a whole view of each as other readers see it; and the judgement of a
write from two views.

    write_corpus.py make DIR FORMATS...        fixtures into DIR, one "NAME FILE SUBSONGS" line each on stdout
    write_corpus.py view FILE...               FILE.json: the view: mutagen's every key and value (pictures by hash,
                                               unknown frames, chapters, stream info), a raw ID3v1 and APEv2 and
                                               each Ogg link's comments, ffprobe's tags, streams and chapters,
                                               ffmpeg's decode, ffprobe's errors
    write_corpus.py judge JOBS                 per line of JOBS ("NAME OP SUBSONG SUBSONGS BEFORE.json AFTER.json
                                               FILE VALUE", TAB-separated; OP title, album or remove): each
                                               difference the operation does not explain, as "PROBLEM ..." or,
                                               when a table below names it, "KNOWN ..."
"""
import base64, hashlib, json, os, re, shutil, struct, subprocess, sys, zlib

import mutagen, mutagen.apev2, mutagen.asf, mutagen.flac, mutagen.id3, mutagen.mp4, mutagen.wave

OLD = "Corpus Old Title"


def md5(b): return hashlib.md5(b).hexdigest()


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def png(shade=90):
    def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    rows = b"".join(b"\x00" + b"".join(bytes((x * 40, y * 40, shade)) for x in range(6)) for y in range(6))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 6, 6, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# --- fixtures ----------------------------------------------------------------------------------------------------

def id3v1(title, artist, album, year, comment, track, genre):
    pad = lambda s, n: s.encode("latin-1")[:n].ljust(n, b"\0")
    return b"TAG" + pad(title, 30) + pad(artist, 30) + pad(album, 30) + pad(year, 4) + pad(comment, 28) + b"\0" \
        + bytes((track, genre))


def id3_frames(tags, picture):
    """Every frame kind mutagen writes that a user's file may carry."""
    I = mutagen.id3
    for frame in (
            I.TIT2(encoding=3, text=OLD), I.TPE1(encoding=3, text=["Corpus Artist", "Second Artist"]),
            I.TALB(encoding=1, text="Corpus Album"), I.TDRC(encoding=3, text="2009-04-05"), I.TCON(encoding=3, text="Jazz"),
            I.TRCK(encoding=3, text="3/9"), I.TPOS(encoding=3, text="1/2"), I.TCOM(encoding=3, text="Corpus Composer"),
            I.TSOP(encoding=3, text="Artist, Corpus"), I.TSOA(encoding=3, text="Album, Corpus"),
            I.TSOT(encoding=3, text="Title, Corpus"), I.TSO2(encoding=3, text="Album Artist, Corpus"),
            I.TCMP(encoding=3, text="1"), I.TBPM(encoding=3, text="120"),
            I.USLT(encoding=3, lang="eng", desc="", text="Corpus lyrics line one\nline two"),
            I.COMM(encoding=3, lang="eng", desc="", text="Corpus comment"),
            I.COMM(encoding=3, lang="deu", desc="", text="Corpus Kommentar"),
            I.COMM(encoding=3, lang="eng", desc="Songs-DB_Custom1", text="Corpus custom comment"),
            I.WXXX(encoding=3, desc="Shop", url="http://example.invalid/shop"),
            I.WOAR(url="http://example.invalid/artist"), I.WCOM(url="http://example.invalid/buy"),
            I.TXXX(encoding=3, desc="REPLAYGAIN_TRACK_GAIN", text="-6.25 dB"),
            I.TXXX(encoding=3, desc="MusicBrainz Album Id", text="0f2e5d2c-3d3a-4c64-9a39-000000000001"),
            I.PRIV(owner="corpus.invalid", data=b"\x01\x02private\x00"),
            I.UFID(owner="http://musicbrainz.org", data=b"corpus-ufid-0001"),
            I.POPM(email="corpus@example.invalid", rating=196, count=7), I.PCNT(count=11),
            I.GEOB(encoding=3, mime="application/octet-stream", filename="corpus.bin", desc="Corpus object",
                   data=b"\x00\x01\x02geob"),
            I.APIC(encoding=3, mime="image/png", type=3, desc="front", data=picture),
            I.APIC(encoding=3, mime="image/png", type=4, desc="back", data=png(200))):
        tags.add(frame)


def syncsafe(n): return bytes(((n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127))


def id3v22(picture):
    """An ID3v2.2 tag as iTunes 8 wrote them, with frames that have a 2.3 twin."""
    def text(fid, s): return frame(fid, b"\0" + s.encode("latin-1"))
    def frame(fid, body): return fid.encode() + struct.pack(">I", len(body))[1:] + body
    frames = (text("TT2", OLD) + text("TP1", "Corpus Artist") + text("TAL", "Corpus Album") + text("TYE", "2009")
              + text("TCO", "Jazz") + text("TRK", "3/9") + text("TS2", "Album Artist, Corpus")
              + text("TSA", "Album, Corpus") + text("TSC", "Composer, Corpus") + text("TSP", "Artist, Corpus")
              + text("TST", "Title, Corpus") + text("TCP", "1") + text("TCM", "Corpus Composer")
              + frame("ULT", b"\0eng\0Corpus lyrics") + frame("COM", b"\0eng\0Corpus comment")
              + frame("TXX", b"\0REPLAYGAIN_TRACK_GAIN\0-6.25 dB")
              + frame("PIC", b"\0PNG\x03front\0" + picture))
    return b"ID3\x02\x00\x00" + syncsafe(len(frames) + 64) + frames + b"\0" * 64


def vorbis_fields(picture):
    p = mutagen.flac.Picture(); p.type = 3; p.mime = "image/png"; p.data = picture
    return [("TITLE", OLD), ("ARTIST", "Corpus Artist"), ("ARTIST", "Second Artist"), ("ALBUM", "Corpus Album"),
            ("DATE", "2009"), ("GENRE", "Jazz"), ("TRACKNUMBER", "3"), ("COMMENT", "Corpus comment"),
            ("LYRICS", "Corpus lyrics"), ("ARTISTSORT", "Artist, Corpus"),
            ("!%!INVISIBLE.DONTUPDATE!%!ENCODE_INFO", "Corpus encoder note"),
            ("REPLAYGAIN_TRACK_GAIN", "-24601 dB"), ("REPLAYGAIN_ALBUM_GAIN", "-3.10 dB"),
            ("Mixed_Case_Name", "Corpus mixed"), ("EMPTYVALUE", ""),
            ("METADATA_BLOCK_PICTURE", base64.b64encode(p.write()).decode())]


def make(out, formats):
    os.makedirs(out, exist_ok=True)
    os.chdir(out)
    run("sox", "-R", "-V1", "-D", "-n", "-r", "44100", "-b", "16", "-c", "2", "src.wav", "synth", "1.2",
        "sine", "300-2000", "whitenoise", "vol", "0.4")
    run("sox", "-R", "-V1", "-D", "-n", "-r", "48000", "-b", "16", "-c", "2", "src48.wav", "synth", "0.6",
        "sine", "500")
    picture = png()
    made = []

    def add(name, path, subsongs="0"): made.append((name, path, subsongs))

    if "mp3" in formats:
        run("lame", "-S", "--noreplaygain", "-b", "96", "src.wav", "plain.mp3")
        for version in (3, 4):
            path = "mp3-id3v2%d.mp3" % version
            shutil.copy("plain.mp3", path)
            tags = mutagen.id3.ID3(); id3_frames(tags, picture)
            tags.save(path, v2_version=version, v1=2)
            add("mp3-id3v2%d" % version, path)
        audio = open("plain.mp3", "rb").read()
        open("mp3-id3v22.mp3", "wb").write(id3v22(picture) + audio)
        add("mp3-id3v22", "mp3-id3v22.mp3")
        v1 = id3v1(OLD, "Corpus Artist", "Corpus Album", "2009", "Corpus v1 note", 3, 8)
        # ReplayGain frames only in the ID3v2 tag, every text field in the ID3v1 tag.
        tags = mutagen.id3.ID3()
        tags.add(mutagen.id3.TXXX(encoding=3, desc="REPLAYGAIN_TRACK_GAIN", text="-6.25 dB"))
        tags.add(mutagen.id3.TXXX(encoding=3, desc="REPLAYGAIN_TRACK_PEAK", text="0.875000"))
        open("mp3-gain-v1.mp3", "wb").write(audio + v1)
        tags.save("mp3-gain-v1.mp3", v2_version=3, v1=1)
        add("mp3-gain-v1", "mp3-gain-v1.mp3")
        # An APEv2 tag (binary and read-only items among them) before an ID3v1 tag that holds more.
        open("mp3-ape-v1.mp3", "wb").write(audio)
        ape = mutagen.apev2.APEv2()
        ape["Title"] = OLD; ape["Artist"] = ["Corpus Artist", "Second Artist"]; ape["Comment"] = "Corpus APE note"
        ape["Cover Art (Front)"] = mutagen.apev2.APEValue(b"cover.png\0" + picture, mutagen.apev2.BINARY)
        ape["Corpus Link"] = mutagen.apev2.APEValue("http://example.invalid/", mutagen.apev2.EXTERNAL)
        ape.save("mp3-ape-v1.mp3")
        open("mp3-ape-v1.mp3", "ab").write(v1)
        add("mp3-ape-v1", "mp3-ape-v1.mp3")

    if "flac" in formats:
        run("flac", "-s", "-f", "src.wav", "-o", "plain.flac")
        fields = vorbis_fields(picture)
        f = mutagen.flac.FLAC("plain.flac")
        for k, v in fields:
            if k != "METADATA_BLOCK_PICTURE": f.tags.append((k, v))
        for kind, data in ((3, picture), (4, png(200))):
            p = mutagen.flac.Picture(); p.type = kind; p.mime = "image/png"; p.data = data; f.add_picture(p)
        shutil.copy("plain.flac", "flac-full.flac"); f.save("flac-full.flac")
        add("flac-full", "flac-full.flac")
        sheet = ('FILE "src.wav" WAVE\n  TRACK 01 AUDIO\n    TITLE "Cue One"\n    INDEX 01 00:00:00\n'
                 '  TRACK 02 AUDIO\n    TITLE "Cue Two"\n    INDEX 01 00:00:30\n'
                 '  TRACK 03 AUDIO\n    TITLE "Cue Three"\n    INDEX 01 00:00:60\n')
        open("a.cue", "w").write(sheet)
        run("flac", "-s", "-f", "--cuesheet=a.cue", "-T", "TITLE=" + OLD, "-T", "ARTIST=Corpus Artist",
            "-T", "COMMENT=Corpus comment", "src.wav", "-o", "flac-cueblock.flac")
        add("flac-cueblock", "flac-cueblock.flac", "1 2 3")
        shutil.copy("plain.flac", "flac-cuecomment.flac")
        f = mutagen.flac.FLAC("flac-cuecomment.flac")
        f["ARTIST"] = "Corpus Artist"; f["CUESHEET"] = sheet; f.save()
        add("flac-cuecomment", "flac-cuecomment.flac", "1 2 3")

    if "ogg" in formats:
        fields = vorbis_fields(picture)
        args = []
        for k, v in fields:
            if k != "METADATA_BLOCK_PICTURE": args += ["-c", "%s=%s" % (k, v)]
        run("oggenc", "-Q", "-s", "11", *args, "-o", "ogg-vorbis.ogg", "src.wav")
        f = mutagen.File("ogg-vorbis.ogg"); f["METADATA_BLOCK_PICTURE"] = [fields[-1][1]]; f.save()
        add("ogg-vorbis", "ogg-vorbis.ogg")
        opus_args = []
        for k, v in fields:
            if k not in ("METADATA_BLOCK_PICTURE",): opus_args += ["--comment", "%s=%s" % (k, v)]
        run("opusenc", "--quiet", "--serial", "21", *opus_args, "src.wav", "ogg-opus.opus")
        f = mutagen.File("ogg-opus.opus"); f["METADATA_BLOCK_PICTURE"] = [fields[-1][1]]; f.save()
        add("ogg-opus", "ogg-opus.opus")
        # Chained files: two encodes joined with cat, each link with its own comments.
        run("opusenc", "--quiet", "--serial", "22", "--title", "Corpus Link Two", "--artist", "Corpus Artist Two",
            "--comment", "COMMENT=Corpus second note", "src48.wav", "link2.opus")
        open("ogg-chained-opus.opus", "wb").write(open("ogg-opus.opus", "rb").read() + open("link2.opus", "rb").read())
        run("oggenc", "-Q", "-s", "12", "-t", "Corpus Link Two", "-a", "Corpus Artist Two", "-c",
            "COMMENT=Corpus second note", "-o", "link2.ogg", "src48.wav")
        open("ogg-chained-vorbis.ogg", "wb").write(open("ogg-vorbis.ogg", "rb").read() + open("link2.ogg", "rb").read())
        add("ogg-chained-opus", "ogg-chained-opus.opus", "CHAINED")
        add("ogg-chained-vorbis", "ogg-chained-vorbis.ogg", "CHAINED")

    if "m4a" in formats:
        M = mutagen.mp4
        run("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "src.wav", "-c:a", "aac", "-b:a", "64k", "-movflags",
            "+faststart", "m4a-full.m4a")
        f = M.MP4("m4a-full.m4a")
        f["\xa9nam"] = OLD; f["\xa9ART"] = ["Corpus Artist", "Second Artist"]; f["\xa9alb"] = "Corpus Album"
        f["\xa9day"] = "2009"; f["\xa9gen"] = "Jazz"; f["trkn"] = [(3, 9)]; f["disk"] = [(1, 2)]; f["cpil"] = True
        f["tmpo"] = [120]; f["\xa9lyr"] = "Corpus lyrics"; f["soar"] = "Artist, Corpus"; f["sonm"] = "Title, Corpus"
        f["\xa9cmt"] = "Corpus comment"
        f["covr"] = [M.MP4Cover(picture, M.MP4Cover.FORMAT_PNG), M.MP4Cover(png(200), M.MP4Cover.FORMAT_PNG)]
        f["----:com.apple.iTunes:REPLAYGAIN_TRACK_GAIN"] = [M.MP4FreeForm(b"-6.25 dB")]
        f["----:org.corpus:Corpus Custom"] = [M.MP4FreeForm(b"Corpus freeform one"), M.MP4FreeForm(b"Corpus freeform two")]
        f.save()
        add("m4a-full", "m4a-full.m4a")
        run("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "src.wav", "-c:a", "alac", "-metadata", "title=" + OLD,
            "-metadata", "artist=Corpus Artist", "-metadata", "comment=Corpus comment", "m4a-last.m4a")
        add("m4a-last", "m4a-last.m4a")
        ffmetadata_chapters()
        run("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "src.wav", "-i", "chapters.txt", "-map", "0:a",
            "-map_metadata", "1", "-map_chapters", "1", "-c:a", "alac", "-movflags", "+faststart", "m4a-chapters.m4a")
        add("m4a-chapters", "m4a-chapters.m4a", "1 2")

    if "wav" in formats:
        run("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "src.wav", "-metadata", "title=" + OLD, "-metadata",
            "artist=Corpus Artist", "-metadata", "comment=Corpus comment", "-metadata", "genre=Jazz", "wav-list.wav")
        add("wav-list", "wav-list.wav")
        for version in (3, 4):
            path = "wav-list-id3v2%d.wav" % version
            shutil.copy("wav-list.wav", path)
            w = mutagen.wave.WAVE(path); w.add_tags(); id3_frames(w.tags, picture); w.save(v2_version=version)
            add("wav-list-id3v2%d" % version, path)
        # A data chunk of size 0 (to the end of the file) that comes last, a LIST chunk before it.
        d = bytearray(open("wav-list.wav", "rb").read())
        at = d.find(b"data"); audio = d[at + 8:]
        head = d[12:at]
        out = b"WAVE" + bytes(head) + b"data" + b"\0\0\0\0" + bytes(audio)
        open("wav-zero-data.wav", "wb").write(b"RIFF" + struct.pack("<I", len(out)) + out)
        add("wav-zero-data", "wav-zero-data.wav")

    if "musepack" in formats:
        sheet = ('FILE "src.wav" WAVE\n  TRACK 01 AUDIO\n    TITLE "Corpus Chapter One"\n    INDEX 01 00:00:00\n'
                 '  TRACK 02 AUDIO\n    TITLE "Corpus Chapter Two"\n    INDEX 01 00:00:45\n')
        open("m.cue", "w").write(sheet)
        subprocess.run(["mpcenc", "--silent", "src.wav", "musepack-plain.mpc"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["mpcgain", "musepack-plain.mpc"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.copy("musepack-plain.mpc", "musepack-chapters.mpc")
        subprocess.run(["mpcchap", "musepack-chapters.mpc", "m.cue"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["mpcgain", "musepack-chapters.mpc"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for path in ("musepack-plain.mpc", "musepack-chapters.mpc"):
            ape_corpus(path, picture)
            open(path, "ab").write(id3v1(OLD, "Corpus Artist", "Corpus Album", "2009", "Corpus v1 note", 3, 8))
        add("musepack-plain", "musepack-plain.mpc")
        add("musepack-chapters", "musepack-chapters.mpc", "1 2")

    if "wavpack" in formats:
        run("wavpack", "-q", "-y", "src.wav", "-o", "wavpack-full.wv")
        ape_corpus("wavpack-full.wv", picture)
        add("wavpack-full", "wavpack-full.wv")
        # A cue sheet in an APE item, as wavpack -w "Cuesheet=@file" stores it, with lines no field stands for.
        open("w.cue", "w").write(
            'REM GENRE Jazz\nREM COMMENT "Corpus sheet note"\nPERFORMER "Corpus Artist"\nTITLE "Corpus Album"\n'
            'FILE "src.wav" WAVE\n  TRACK 01 AUDIO\n    TITLE "Cue One"\n    PERFORMER "Corpus Artist"\n'
            '    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    TITLE "Cue Two"\n    ISRC ABCDE1234567\n'
            '    INDEX 00 00:00:25\n    INDEX 01 00:00:30\n  TRACK 03 AUDIO\n    TITLE "Cue Three"\n'
            '    INDEX 01 00:00:60\n')
        run("wavpack", "-q", "-y", "-w", "Cuesheet=@w.cue", "-w", "Artist=Corpus Artist",
            "-w", "Comment=Corpus comment", "src.wav", "-o", "wavpack-cue.wv")
        add("wavpack-cue", "wavpack-cue.wv", "1 2 3")
        # The same sheet beside a file title, which other readers show where the player shows the tracks'.
        run("wavpack", "-q", "-y", "-w", "Cuesheet=@w.cue", "-w", "Title=" + OLD, "-w", "Artist=Corpus Artist",
            "src.wav", "-o", "wavpack-cuetitle.wv")
        add("wavpack-cuetitle", "wavpack-cuetitle.wv", "1 2 3")

    if "matroska" in formats:
        run("flac", "-s", "-f", "src.wav", "-o", "m.flac")
        open("chapters.xml", "w").write(
            '<?xml version="1.0"?><Chapters><EditionEntry>' + "".join(
                '<ChapterAtom><ChapterTimeStart>%s</ChapterTimeStart><ChapterDisplay><ChapterString>%s'
                '</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay><ChapterDisplay>'
                '<ChapterString>%s</ChapterString><ChapterLanguage>ger</ChapterLanguage></ChapterDisplay>'
                '</ChapterAtom>' % (t, e, g) for t, e, g in (("00:00:00.000", "Corpus One", "Corpus Eins"),
                                                             ("00:00:00.600", "Corpus Two", "Corpus Zwei")))
            + '</EditionEntry></Chapters>')
        simple = lambda n, v: "<Simple><Name>%s</Name><String>%s</String></Simple>" % (n, v)
        open("tags.xml", "w").write(
            "<Tags><Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets>" + simple("TITLE", OLD)
            + simple("ARTIST", "Corpus Artist") + simple("COMMENT", "Corpus comment")
            + simple("CORPUS_CUSTOM", "Corpus custom value") + "</Tag></Tags>")
        run("mkvmerge", "-q", "-o", "matroska-mkvmerge.mka", "--chapters", "chapters.xml", "--global-tags", "tags.xml",
            "m.flac")
        add("matroska-mkvmerge", "matroska-mkvmerge.mka", "1 2")
        # ffmpeg's muxer puts CRC-32 elements in its masters.
        run("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "src.wav", "-i", ffmetadata_chapters(), "-map", "0:a",
            "-map_metadata", "1", "-map_chapters", "1", "-c:a", "flac",
            "-metadata", "title=" + OLD, "-metadata", "comment=Corpus comment", "matroska-ffmpeg.mka")
        add("matroska-ffmpeg", "matroska-ffmpeg.mka", "CHAPTERS")

    if "wma" in formats:
        A = mutagen.asf
        run("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "src.wav", "-c:a", "wmav2", "-b:a", "64k", "wma-full.wma")
        f = A.ASF("wma-full.wma")
        f["Title"] = OLD; f["Author"] = "Corpus Artist"; f["WM/AlbumTitle"] = "Corpus Album"
        f["WM/Mood"] = ["Calm", "Dark"]; f["WM/Lyrics"] = "Corpus lyrics"; f["WM/Genre"] = "Jazz"
        f["WM/TrackNumber"] = [A.ASFDWordAttribute(3)]; f["WM/IsCompilation"] = [A.ASFBoolAttribute(True)]
        f["Corpus/Custom"] = "Corpus custom value"; f["ReplayGain_Track_Gain"] = "-6.25 dB"
        f.save()
        add("wma-full", "wma-full.wma")

    for name, path, subsongs in made: print(name, path, subsongs)


def ffmetadata_chapters():
    """chapters.txt: ffmpeg's metadata file of two chapters, with the file's title and artist."""
    open("chapters.txt", "w").write(";FFMETADATA1\ntitle=%s\nartist=Corpus Artist\n[CHAPTER]\nTIMEBASE=1/1000\n"
                                    "START=0\nEND=600\ntitle=Corpus Chapter One\n[CHAPTER]\nTIMEBASE=1/1000\n"
                                    "START=600\nEND=1200\ntitle=Corpus Chapter Two\n" % OLD)
    return "chapters.txt"


def ape_corpus(path, picture):
    """APEv2 items of every kind: text of several values, binary, external, and one marked read-only."""
    ape = mutagen.apev2.APEv2()
    ape["Title"] = OLD; ape["Artist"] = ["Corpus Artist", "Second Artist"]; ape["Album"] = "Corpus Album"
    ape["Comment"] = "Corpus APE note"; ape["REPLAYGAIN_TRACK_GAIN"] = "-6.25 dB"
    ape["Cover Art (Front)"] = mutagen.apev2.APEValue(b"cover.png\0" + picture, mutagen.apev2.BINARY)
    ape["Corpus Link"] = mutagen.apev2.APEValue("http://example.invalid/", mutagen.apev2.EXTERNAL)
    ape["Corpus Locked"] = "Corpus locked value"
    ape.save(path)
    d = bytearray(open(path, "rb").read())
    at = d.find(b"Corpus Locked\0")
    d[at - 4] |= 1  # the item's read-only flag
    open(path, "wb").write(bytes(d))


# --- the view ----------------------------------------------------------------------------------------------------

def text_of(v):
    if isinstance(v, mutagen.id3.APIC): return "picture %s %s %d %s" % (md5(v.data), v.mime, v.type, v.desc)
    if isinstance(v, (mutagen.id3.PRIV, mutagen.id3.UFID)): return "%s %s" % (v.owner, md5(v.data))
    if isinstance(v, mutagen.id3.GEOB): return "%s %s %s %s" % (v.mime, v.filename, v.desc, md5(v.data))
    if isinstance(v, mutagen.id3.POPM): return "%s %d %s" % (v.email, v.rating, getattr(v, "count", ""))
    if isinstance(v, mutagen.id3.PCNT): return str(v.count)
    if isinstance(v, (mutagen.id3.USLT, mutagen.id3.COMM)): return "%s|%s|%s" % (v.lang, v.desc, v.text)
    if isinstance(v, mutagen.id3.WXXX): return "%s|%s" % (v.desc, v.url)
    if isinstance(v, mutagen.id3.UrlFrame): return v.url
    if isinstance(v, mutagen.id3.TextFrame): return "\x00".join(str(t) for t in v.text)
    if isinstance(v, mutagen.mp4.MP4Cover): return "picture " + md5(bytes(v))
    if isinstance(v, mutagen.mp4.MP4FreeForm): return bytes(v).decode("utf-8", "replace")
    if isinstance(v, mutagen.apev2._APEValue):
        if v.kind == mutagen.apev2.BINARY: return "binary " + md5(v.value)
        return ("external " if v.kind == mutagen.apev2.EXTERNAL else "") + str(v)
    if isinstance(v, bytes): return "bytes " + md5(v)
    if isinstance(v, (list, tuple)): return "\x00".join(text_of(x) for x in v)
    return str(v)


def vorbis_value(key, value):
    if key.lower() == "metadata_block_picture":
        p = mutagen.flac.Picture(base64.b64decode(value)); return "picture %s %d" % (md5(p.data), p.type)
    return value


def ogg_links(data):
    """Per logical stream, in order of their first pages: its comment packet's fields."""
    streams, order, o = {}, [], 0
    while o + 27 <= len(data) and data[o:o + 4] == b"OggS":
        serial = struct.unpack("<I", data[o + 14:o + 18])[0]
        segs = data[o + 26]; lacing = data[o + 27:o + 27 + segs]; body = o + 27 + segs
        if serial not in streams: streams[serial] = [b""]; order.append(serial)
        packets = streams[serial]
        for lace in lacing:
            packets[-1] += data[body:body + lace]; body += lace
            if lace < 255: packets.append(b"")
        o = body
    out = []
    for serial in order:
        packets = streams[serial]
        if len(packets) < 2: continue
        p = packets[1]
        at = 7 if p.startswith(b"\x03vorbis") else 8 if p.startswith(b"OpusTags") else None
        if at is None: out.append(None); continue
        try:
            n = struct.unpack("<I", p[at:at + 4])[0]; at += 4 + n
            fields, count = [], struct.unpack("<I", p[at:at + 4])[0]
            at += 4
            for _ in range(count):
                at += 4; n = struct.unpack("<I", p[at - 4:at])[0]
                fields.append(p[at:at + n].decode("utf-8", "replace")); at += n
            out.append(fields)
        except struct.error:
            out.append(["BROKEN"])
    return out


def decodes(paths):
    """ffmpeg's decode (MD5) of each file's audio: one ffmpeg for them all, each alone when that fails."""
    args, outs = ["ffmpeg", "-nostdin", "-v", "error", "-y"], {}
    for n, path in enumerate(paths): args += ["-i", path]
    for n, path in enumerate(paths):
        outs[path] = path + ".md5"
        args += ["-map", "%d:a" % n, "-f", "md5", outs[path]]
    if subprocess.run(args, capture_output=True).returncode != 0:
        if len(paths) > 1: return {k: v for p in paths for k, v in decodes([p]).items()}
        return {paths[0]: "FAILED"}
    return {p: open(o).read().strip() for p, o in outs.items()}


def view(path, audio=None):
    v = {}
    data = open(path, "rb").read()
    v["audio"] = decodes([path])[path] if audio is None else audio
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_format", "-show_streams", "-show_chapters", "-of",
                            "json", path], capture_output=True, text=True)
    v["ffprobe-errors"] = sorted(set(re.sub(r" @ 0x[0-9a-f]+", "", l) for l in probe.stderr.strip().splitlines()))
    try:
        j = json.loads(probe.stdout)
    except ValueError:
        j = {}
    for k, t in (j.get("format", {}).get("tags") or {}).items(): v["tag:ffprobe:format:" + k.lower()] = t
    for s in j.get("streams", []):
        for k in ("codec_name", "sample_rate", "channels", "duration_ts"):
            v["info:ffprobe:stream%d:%s" % (s["index"], k)] = str(s.get(k))
        for k, t in (s.get("tags") or {}).items(): v["tag:ffprobe:stream%d:%s" % (s["index"], k.lower())] = t
    for n, c in enumerate(j.get("chapters", []), 1):
        v["info:chapter%d:times" % n] = "%s-%s" % (c.get("start_time"), c.get("end_time"))
        for k, t in (c.get("tags") or {}).items(): v["name:chapter%d:%s" % (n, k.lower())] = t
    try:
        f = mutagen.File(path)
    except Exception as e:
        f = None; v["mutagen"] = "FAILED " + type(e).__name__
    if f is not None:
        for k in ("length", "channels", "sample_rate", "bits_per_sample", "title_gain", "title_peak",
                  "album_gain", "album_peak", "codec", "total_samples"):
            if hasattr(f.info, k): v["info:" + k] = str(getattr(f.info, k))
        tags = f.tags
        if isinstance(tags, mutagen.id3.ID3):
            v["tag:id3-version"] = "%d.%d" % tags.version[:2]
            for key in tags.keys(): v["tag:" + key] = text_of(tags[key])
            for n, raw in enumerate(sorted(md5(x) for x in getattr(tags, "unknown_frames", []))):
                v["tag:unknown%d" % n] = raw
        elif tags is not None:
            for key in tags.keys():
                values = tags[key] if isinstance(tags[key], list) else [tags[key]]
                v["tag:" + str(key).lower()] = "\x00".join(vorbis_value(str(key), text_of(x)) for x in values)
        for n, p in enumerate(getattr(f, "pictures", []) or []):
            v["tag:picture%d" % n] = "picture %s %d" % (md5(p.data), p.type)
        cue = getattr(f, "cuesheet", None)
        if cue is not None:
            v["info:cuesheet"] = " ".join("%d:%d:%d" % (t.track_number, t.start_offset, t.type) for t in cue.tracks)
        if isinstance(f, mutagen.mp4.MP4) and f.chapters is not None:
            for n, c in enumerate(f.chapters, 1):
                v["info:chpl%d:start" % n] = "%.3f" % c.start; v["name:chpl%d" % n] = c.title
    if data[-128:-125] == b"TAG":
        t = data[-128:]
        for name, a, b in (("title", 3, 33), ("artist", 33, 63), ("album", 63, 93), ("year", 93, 97),
                           ("comment", 97, 125)):
            v["tag:id3v1:" + name] = t[a:b].split(b"\0")[0].decode("latin-1").rstrip()
        v["tag:id3v1:genre"] = str(t[127])
    try:
        ape = mutagen.apev2.APEv2(path)
        for key in ape.keys(): v["tag:ape:" + key.lower()] = text_of(ape[key])
    except Exception:
        pass
    if data[:4] == b"\x1a\x45\xdf\xa3":
        carriers = []
        v["ebml-errors"] = ebml_crc_errors(data, carriers)
        # Which of the Segment's masters carry a CRC-32: a rewritten one keeps it.
        v["info:ebml-crc"] = " ".join(sorted(carriers))
        info = subprocess.run(["mkvinfo", path], capture_output=True, text=True)
        v["mkvinfo-errors"] = sorted(set(l.strip() for l in (info.stdout + info.stderr).splitlines() if "rror" in l))
    if data[:4] == b"OggS":
        links = ogg_links(data)
        v["info:ogg-links"] = str(len(links))
        for n, fields in enumerate(links):
            named = {}
            for field in fields or []:
                k, _, val = field.partition("=")
                named.setdefault(k.lower(), []).append(vorbis_value(k, val))  # names are case-blind
            for k, values in named.items(): v["tag:link%d:%s" % (n, k)] = "\x00".join(values)
    return v


EBML_MASTERS = {0x18538067, 0x114D9B74, 0x4DBB, 0x1549A966, 0x1654AE6B, 0xAE, 0x1043A770, 0x45B9, 0xB6, 0x80,
                0x1254C367, 0x7373, 0x63C0, 0x67C8, 0x1C53BB6B, 0xBB, 0x1F43B675, 0x1941A469, 0x61A7}


def ebml_crc_errors(data, carriers=None):
    """Every CRC-32 element that does not hold for the rest of its master, named by the master's ID and place;
    `carriers` gets, per element of the Segment, its ID and whether a CRC-32 is its first child."""
    errors = []

    def number(at, mask_marker):
        first = data[at]; length = 1
        while length <= 8 and not first & (0x80 >> (length - 1)): length += 1
        value = first & ((0xFF >> length) if mask_marker else 0xFF)
        for b in data[at + 1:at + length]: value = value << 8 | b
        return value, length, value == (1 << (7 * length)) - 1 if mask_marker else False

    def walk(start, end):
        at, first = start, True
        while at < end and at + 2 <= len(data):
            eid, n = number(at, False)[:2]
            size, m, unknown = number(at + n, True)
            body = at + n + m
            stop = end if unknown else min(body + size, end)
            if eid == 0xBF and first and size == 4:
                if struct.unpack("<I", data[body:body + 4])[0] != zlib.crc32(data[body + 4:end]) & 0xffffffff:
                    errors.append("CRC-32 of the master ending at %d" % end)
            if carriers is not None and tuple(segment) == (start, end) and eid in EBML_MASTERS:
                carriers.append("%x%s" % (eid, " crc" if data[body:body + 1] == b"\xbf" else ""))
            if eid == 0x18538067: segment[:] = body, stop
            if eid in EBML_MASTERS and eid != 0x1F43B675: walk(body, stop)
            first = False
            at = stop

    segment = [None, None]
    try:
        walk(0, len(data))
    except IndexError:
        errors.append("EBML cut short")
    return errors


# --- the judgement -----------------------------------------------------------------------------------------------

# The differences a write may make unasked: (kind, fixtures, operations, keys, reason). "required": the player's
# rules make them. "waiting": found here, a mend has still to remove them (printed as KNOWN). An entry that no
# judged write of a fixture it names meets fails the test, so that the table holds only what is needed and a
# mended fault leaves it.
EXPECTED = [
    ("required", "mp3-id3v22", "title album remove",
     r"tag:id3-version|tag:ffprobe:format:(ts2|tsa|tsc|tsp|tst|tcm|tso2|tsoc|album-sort|artist-sort|title-sort|"
     r"composer|lyrics-eng)",
     "an ID3v2.2 tag is written as ID3v2.3 (after Remove tags, with the pictures it keeps), whose frames ffprobe "
     "names otherwise"),
    ("required", "wav-zero-data", "title album remove", r"info:length",
     "a data chunk of size 0 (to the end of the file) is written with its real size before chunks go behind it"),
    ("required", "ogg-(chained-)?opus", "title album", r"tag:(ffprobe:stream0:|link0:)?(?i:replaygain_(track|album)_gain)",
     "an Opus comment header holds no REPLAYGAIN_* comments (RFC 7845, 5.2.1): a write leaves them out, the gains "
     "being the header's and R128_TRACK_GAIN's"),
    ("required", "musepack-plain", "remove", r"info:(title|album)_(gain|peak)", "Remove tags takes the stream header's gains too"),
    ("required", "flac-cuecomment|wavpack-cue(title)?", "remove", r"tag:(ffprobe:format:|ape:)?cuesheet",
     "a track's fields held in the cuesheet comment that is the layout leave the sheet, which stays"),
    ("required", "flac-cue(block|comment)|matroska-(ffmpeg|mkvmerge)|wavpack-cue(title)?", "remove",
     r"tag:(ffprobe:format:|ape:)?(artist|comment|title|corpus_custom|cue_track\d\d_.*)|"
     r"name:chapter\d:(artist|comment|encoder|corpus_custom)",
     "a field all tracks share that one track loses stays with each other track, as that track's own"),
    ("required", "musepack-.*", "title album", r"audio|tag:id3v1:comment",
     "the ID3v1 tag behind the APE tag is written from the fields the player shows (its comment the APE tag's); "
     "ffmpeg, which that tag keeps from the APE tag, decodes the tags' bytes as a last packet, past the stream's "
     "own audio, which stays"),
    ("required", "musepack-plain", "remove", r"audio|info:ffprobe:stream1:.*|tag:ffprobe:stream1:.*",
     "Remove tags takes the ID3v1 tag: ffmpeg then reads the APE tag kept for the cover (a picture stream) and "
     "no longer decodes the tags' bytes as audio"),
    ("required", "musepack-chapters", "remove",
     r"audio|tag:(ape:)?(album|artist|comment|title)|tag:id3v1:(album|artist|comment|title)|"
     r"bytes:(Corpus (Album|Artist|APE note)|Second Artist)",
     "a field all chapters share that one chapter loses stays with each other chapter, as that chapter's own in "
     "its chapter tag, which other readers do not read: the file's APE item goes (and the ID3v1 tag written from "
     "the file's fields with it), its text stays there; ffmpeg decodes the tags' bytes as a last packet"),
    ("required", "wma-full", "title album remove", r"info:ffprobe:stream0:duration_ts",
     "the File Properties' file size, which the tagger left as it was before its tags, is written as the file's: "
     "ffprobe then takes the header's play duration (1.207 s) instead of estimating one from the bit rate (1.6 s)"),
]


def scope(key, subsongs):
    """The subsong a key belongs to (None: the whole file)."""
    m = re.match(r"(?:name|info):(?:chapter|chpl)(\d+)", key) or re.match(r"tag:(?:ffprobe:format:|ape:)?cue_track(\d+)_", key)
    if m: return int(m.group(1))
    m = re.match(r"tag:link(\d+):", key)
    if m and subsongs == "CHAINED": return int(m.group(1))
    return 0 if subsongs == "CHAINED" else None  # what mutagen and ffprobe read of a chained file is its first link


def sheet_lines_changed(before, after):
    """(track, the changed line's text) per line that differs between two cue sheets of the same lines."""
    b, a = before.splitlines(), after.splitlines()
    if len(b) != len(a): return None
    out, track = [], 0
    for old, new in zip(b, a):
        m = re.match(r"\s*TRACK\s+(\d+)", new)
        if m: track = int(m.group(1))
        if old != new:
            text = re.match(r'\s*\w+\s+"?(.*?)"?\s*$', new)
            out.append((track, text.group(1) if text else new))
    return out


def differences(before, after, path, op, subsong, subsongs, value):
    """(key, text) for each difference the operation does not explain."""
    out = []
    for key in sorted(set(before) | set(after)):
        b, a = before.get(key), after.get(key)
        if key.endswith("-errors"):
            new = [e for e in (a or []) if e not in (b or [])]
            if new: out.append((key, "new %s: %s" % (key, new[:3])))
            continue
        if b == a: continue
        in_scope = subsongs == "0" or scope(key, subsongs) == subsong
        if op != "remove" and re.fullmatch(r"tag:(ffprobe:format:|ape:)?cuesheet", key) and b and a \
                and sheet_lines_changed(b, a) == [(subsong, value)]:
            continue  # the chosen track's line that says what was written, the rest of the sheet as stored
        if op != "remove" and key.startswith(("tag:", "name:")) and a is not None and value in a and in_scope: continue
        if op == "remove" and key.startswith("tag:") and (a is None or a == "") and in_scope: continue
        out.append((key, "%s: %r became %r" % (key, b, a)))
    if op == "remove":
        data = open(path, "rb").read()
        kept = "\x00".join(str(x) for x in after.values())
        for key, b in before.items():
            if not key.startswith("tag:") or after.get(key) == b or not isinstance(b, str): continue
            for text in b.split("\x00"):
                if len(text) >= 8 and not text.startswith(("picture ", "binary ")) and text not in kept \
                        and text.encode() in data:
                    out.append(("bytes:" + text, "removed text %r of %s is still in the file's bytes" % (text, key)))
    return out


def judge(jobs):
    """jobs: lines "NAME OP SUBSONG SUBSONGS BEFORE AFTER FILE [VALUE]" (TAB-separated)."""
    met, named, problems, known = set(), set(), [], []
    for line in open(jobs):
        name, op, subsong, subsongs, before, after, path, *value = line.rstrip("\n").split("\t")
        named.add(name)
        found = differences(json.load(open(before)), json.load(open(after)), path, op, int(subsong), subsongs,
                            value[0] if value else None)
        for key, text in found:
            where = "%s %s subsong %s: %s" % (name, op, subsong, text)
            entry = None
            for n, (kind, names, ops, keys, reason) in enumerate(EXPECTED):
                if re.fullmatch(names, name) and op in ops.split() and re.fullmatch(keys, key):
                    entry = n
                    break
            if entry is None:
                problems.append("PROBLEM " + where)
                continue
            met.add(entry)
            if EXPECTED[entry][0] == "waiting": known.append("KNOWN %s (%s)" % (where, EXPECTED[entry][4]))
    for n, (kind, names, ops, keys, reason) in enumerate(EXPECTED):
        if n not in met and any(re.fullmatch(names, x) for x in named):
            problems.append("PROBLEM the %s entry %r (%s) was met by no write%s" % (
                kind, names + " " + keys, reason, ": mended?" if kind == "waiting" else ""))
    return problems, known


def main():
    cmd = sys.argv[1]
    if cmd == "make":
        make(sys.argv[2], sys.argv[3:])
    elif cmd == "view":
        # view FILE...: FILE.json beside each, several at once (the time goes to ffmpeg and ffprobe).
        import concurrent.futures
        paths = sys.argv[2:]
        batches = [paths[n:n + 16] for n in range(0, len(paths), 16)]
        audio = {}
        def one(path):
            with open(path + ".json", "w") as out: json.dump(view(path, audio[path]), out, indent=0, sort_keys=True)
        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            for result in pool.map(decodes, batches): audio.update(result)
            list(pool.map(one, paths))
    elif cmd == "judge":
        problems, known = judge(sys.argv[2])
        print("\n".join(sorted(set(known)) + problems))


if __name__ == "__main__":
    main()
