"""Cuts files of every format short, as interrupted downloads and recordings leave them, and judges what
vorn-inspect makes of each cut beside ffmpeg.

    truncation.py FIXTURES WORK JOBS -- COMMAND...   (COMMAND: how to start vorn-inspect, e.g. wine PATH.exe)

FIXTURES holds one file per format (the names in FORMATS below). Each file is cut at about a dozen places found
from ffprobe's packet positions: inside the headers, at the first audio packet, inside it, at a quarter, a little past
half and three quarters of the audio, inside the last packet, at the end of the audio and inside what follows it (ID3v1,
APEv2, index or tags). For every cut:
  - `vorn-inspect info` and `decode` end within a time limit with status 0 or a refusal (status 1 and a message);
    any other end is a crash, a time-out a hang;
  - where ffmpeg decodes at least half of the uncut file's audio, the player plays within one frame of ffmpeg's
    length (the frame of the format, in the table below), or plays more and the format's reference decoder backs
    it; otherwise the cut's class must be one of EXPECTED's with its reason, which is printed;
  - `vorn-inspect write` of a title on a copy is refused with the copy byte-identical to the cut, or leaves the
    audio, as this player and ffmpeg decode it, as it was.
It prints per format the cuts, those played within a frame, those of which ffmpeg decodes less than half, the
refusals and the expected shortfalls with their reasons, and exits 1 when something above failed.
VORN_TRUNCATION_FORMATS="flac wav" takes only those formats, VORN_TRUNCATION_CUTS="header-middle middle" only
those cuts of each (the class names of cuts_of, "audio-end" also for "audio-end(tags follow)").
"""
import concurrent.futures
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import time

# name: (fixture, frame in samples at the decoded rate, what the frame is, reference decoder command or None)
# The reference decoder is asked only when the player plays more than ffmpeg: it decodes to a WAV file.
FORMATS = [
    ("flac", "t.flac", 4096, "FLAC block", ["flac", "-s", "-d", "-F", "-f", "-o", "{out}", "{in}"]),
    ("ogg-flac", "t.oga", 4096, "FLAC block", ["flac", "-s", "-d", "-F", "-f", "--ogg", "-o", "{out}", "{in}"]),
    ("vorbis", "t.ogg", 2048, "long Vorbis block", ["oggdec", "-Q", "-o", "{out}", "{in}"]),
    ("opus", "t.opus", 960, "20 ms Opus frame at 48 kHz", ["opusdec", "--quiet", "{in}", "{out}"]),
    ("wavpack", "t.wv", 22050, "WavPack block (0.5 s)", ["wvunpack", "-q", "-y", "{in}", "-o", "{out}"]),
    ("wav", "t.wav", 1, "sample", None),
    ("rf64", "t.rf64.wav", 1, "sample", None),
    ("wave64", "t.w64", 1, "sample", None),
    ("musepack", "t.mpc", 1152, "Musepack frame", ["mpcdec", "{in}", "{out}"]),
    ("mp3", "t.mp3", 1152, "MPEG frame", None),
    ("mp2", "t.mp2", 1152, "MPEG frame", None),
    ("m4a-aac", "t.aac.m4a", 1024, "AAC frame", None),
    ("m4a-alac", "t.alac.m4a", 4096, "ALAC frame", None),
    ("m4a-moov-last", "t.last.m4a", 1024, "AAC frame", None),
    ("matroska", "t.mka", 4096, "FLAC block", None),
    ("webm", "t.webm", 960, "20 ms Opus frame at 48 kHz", None),
    ("wma", "t.wma", 2048, "WMA frame", None),
]

# Cuts this player refuses (or plays short) although ffmpeg decodes at least half: format: (cut classes, the rule
# that refuses them). Every other such cut fails the test.
EXPECTED = {
    "wma": (("middle",),
            "Wine's Windows Media runtime drops the data packet the file is cut in: it is shown the file as it "
            "is and reads the packet's bytes, yet the file cut inside its 9th packet plays as long as the file "
            "cut at that packet's start (65,536 samples both, 73,728 with the 9th packet whole), where ffmpeg "
            "decodes the 3 whole frames of the cut packet"),
}


def expected_reason(name, cls):
    entry = EXPECTED.get(name)
    return entry[1] if entry and cls in entry[0] else None


TIMEOUT = 60  # seconds per call of vorn-inspect (a call that takes longer is a hang)


def run(cmd, timeout=TIMEOUT, stdout=subprocess.PIPE):
    """Runs cmd in a process group of its own; on time-out the group is killed. Returns (status, out, err, hung)."""
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                         start_new_session=True)
    try:
        out, err = p.communicate(timeout=timeout)
        return p.returncode, out or b"", err or b"", False
    except subprocess.TimeoutExpired:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.communicate()
        return None, b"", b"", True


def md5_file(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


class Inspect:
    def __init__(self, command):
        self.command = command

    def call(self, *args):
        """(status, stdout text, stderr text, hung). Status 1 with nothing said, or 139, is Wine failing to start
        or run the program (seen under load), and a busy machine can hold a call past the limit: such a call is
        made once more, and a hang is a call that passes the limit twice."""
        status, out, err, hung = run(self.command + list(args))
        if hung or status == 139 or (status == 1 and not err.strip()):
            status, out, err, hung = run(self.command + list(args))
        return status, out.decode(errors="replace").replace("\r", ""), err.decode(errors="replace").strip(), hung

    def info(self, path):
        return self.call("info", path)

    def decode(self, path, out, remove_old=True):
        """(outcome, samples, md5, message): outcome 'ok', 'refused', 'crash' or 'hang'."""
        if remove_old and os.path.exists(out):
            os.remove(out)
        status, _, err, hung = self.call("decode", path, "0", out, "--float")
        if hung:
            return "hang", 0, None, "no end within %d s" % TIMEOUT
        if status == 0:
            return "ok", os.path.getsize(out) // 8, md5_file(out), ""
        if status == 1:
            return "refused", 0, None, err.splitlines()[-1] if err else ""
        return "crash", 0, None, "status %s: %s" % (status, err[-300:])


class Planned(Inspect):
    """The calls of one cut, made together in one run of `vorn-inspect batch` (a Wine start costs more than most
    calls) and then served as Inspect's calls with the same arguments. Where that run does not end with every
    call's result (one of them crashed or hung, or Wine failed), `complete` is false and each call is made on its
    own, so that the one that failed is named as before; the caller first puts back what the run changed."""

    def __init__(self, inspect, calls, base):
        Inspect.__init__(self, inspect.command)
        self.results = {}
        names = ["%s.batch%d" % (base, i) for i in range(len(calls))]
        for args in calls:
            if args[0] == "decode" and os.path.exists(args[3]):
                os.remove(args[3])
        with open(base + ".batch", "w", encoding="utf-8") as f:
            f.write("".join("\t".join([name] + list(args)) + "\n" for name, args in zip(names, calls)))
        status, out, _, hung = run(self.command + ["batch", base + ".batch"], timeout=TIMEOUT * len(calls))
        statuses = {}
        if status == 0 and not hung:
            statuses = dict(line.split("\t", 1) for line in out.decode(errors="replace").replace("\r", "").splitlines()
                            if "\t" in line)
        self.complete = all(name in statuses for name in names)
        for name, args in zip(names, calls):
            if self.complete:
                with open(name + ".out", "rb") as o, open(name + ".err", "rb") as e:
                    self.results[tuple(args)] = (int(statuses[name]), o.read().decode(errors="replace").replace("\r", ""),
                                                 e.read().decode(errors="replace").strip(), False)
            for suffix in (".out", ".err"):
                if os.path.exists(name + suffix):
                    os.remove(name + suffix)
        os.remove(base + ".batch")

    def call(self, *args):
        result = self.results.pop(args, None)
        return result if result is not None else Inspect.call(self, *args)

    def decode(self, path, out, remove_old=True):
        return Inspect.decode(self, path, out, remove_old=not self.complete)


def ffmpeg_decode(path):
    """(samples, md5) of ffmpeg's decode of the first audio stream at its own rate, as 32-bit float stereo; what it
    gives before an error counts."""
    status, out, _, hung = run(["ffmpeg", "-nostdin", "-v", "quiet", "-i", path, "-map", "0:a:0", "-ac", "2",
                                "-f", "f32le", "-"], timeout=120)
    if hung:
        return 0, None
    return len(out) // 8, hashlib.md5(out).hexdigest()


def reference_decode(template, path, scratch):
    """Samples the format's reference decoder gives (a WAV file read by ffmpeg), or None."""
    out = scratch + ".ref.wav"
    if os.path.exists(out):
        os.remove(out)
    cmd = [a.replace("{in}", path).replace("{out}", out) for a in template]
    run(cmd, timeout=120)
    if not os.path.exists(out) or os.path.getsize(out) == 0:
        return None
    samples, _ = ffmpeg_decode(out)
    return samples


def packets(path):
    """(position, size) of the first audio stream's packets, as ffprobe places them."""
    _, out, _, _ = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pos,size",
                        "-of", "csv=p=0", path], timeout=120)
    found = []
    for line in out.decode().splitlines():
        fields = line.split(",")
        try:
            size, pos = int(fields[0]), int(fields[1])
        except (ValueError, IndexError):
            continue
        found.append((pos, size))
    return found


def trailing_tags(data):
    """Bytes of ID3v1 and APEv2 at the end of data."""
    end = len(data)
    if end >= 128 and data[end - 128:end - 125] == b"TAG":
        end -= 128
    if end >= 32 and data[end - 32:end - 24] == b"APETAGEX":
        size = int.from_bytes(data[end - 20:end - 16], "little")
        flags = int.from_bytes(data[end - 12:end - 8], "little")
        size += 32 if flags & 0x80000000 else 0
        if size <= end:
            end -= size
    return len(data) - end


def cuts_of(name, path):
    """[(class, offset)] of the places where this file is cut, in file order, each offset once."""
    data = open(path, "rb").read()
    size = len(data)
    found = packets(path)
    if not found:
        raise SystemExit("ffprobe finds no audio packets in %s" % path)
    first_pos, first_size = min(found)
    last_pos, last_size = max(found)
    tags = trailing_tags(data)
    if tags:
        audio_end = size - tags
    elif name in ("vorbis", "opus", "ogg-flac"):
        audio_end = size  # packet positions are those of pages: the last page ends the file
    else:
        audio_end = min(size, max(p + s for p, s in found))
    last_pos = min(last_pos, audio_end - 1)
    header = first_pos
    body = audio_end - header
    places = [
        ("header-start", min(12, header // 2)),
        ("header-middle", header // 2),
        ("header-end", header - 1),
        ("at-first-packet", header),
        ("first-packet", header + max(1, min(first_size, body) // 2)),
        ("quarter", header + body // 4),
        ("middle", header + body * 11 // 20),  # a little past half, so that ffmpeg's length is asked
        ("three-quarters", header + body * 3 // 4),
        ("last-packet+10", last_pos + 10),
        ("last-packet-middle", last_pos + (audio_end - last_pos) // 2),
        ("audio-end-1", audio_end - 1),
    ]
    if size - audio_end >= 2:
        places.append(("audio-end" + ("(tags follow)" if tags else ""), audio_end))
        places.append(("inside-trailer", audio_end + (size - audio_end) // 2))
    out, seen = [], set()
    for cls, offset in places:
        if 0 < offset < size and offset not in seen:
            seen.add(offset)
            out.append((cls, offset))
    return sorted(out, key=lambda c: c[1])


def judge_cut(task):
    """Runs one cut through the readers and the writer; returns a dict of what was found."""
    name, frame, reference, inspect, full_ffmpeg, full_player, rate_ratio, cls, offset, source, work = task
    base = os.path.join(work, "%s-%s-%d" % (name, cls.split("(")[0], offset))
    cut = base + os.path.splitext(source)[1]
    with open(source, "rb") as f:
        data = f.read(offset)
    with open(cut, "wb") as f:
        f.write(data)
    r = {"name": name, "cls": cls, "offset": offset, "problems": []}
    copy = base + ".written" + os.path.splitext(source)[1]
    shutil.copyfile(cut, copy)
    # The calls below in one run, but for WMA: Wine's Windows Media runtime now and then waits for ever once a
    # process has opened files, so each of its calls keeps a process of its own.
    if name != "wma":
        inspect = Planned(inspect, [("info", cut), ("decode", cut, "0", base + ".pcm", "--float"),
                                    ("write", copy, "title=Cut short"),
                                    ("decode", copy, "0", base + ".written.pcm", "--float")], base)
        if not inspect.complete:
            shutil.copyfile(cut, copy)

    status, _, err, hung = inspect.info(cut)
    if hung:
        r["problems"].append("info hangs (no end within %d s)" % TIMEOUT)
    elif status not in (0, 1):
        r["problems"].append("info crashes (status %s): %s" % (status, err[-300:]))
    info_refused = status != 0 and not hung
    outcome, samples, player_md5, message = inspect.decode(cut, base + ".pcm")
    if outcome in ("hang", "crash"):
        r["problems"].append("decode %s: %s" % ("hangs" if outcome == "hang" else "crashes", message))
    ff_samples, ff_md5 = ffmpeg_decode(cut)
    r["ffmpeg"] = ff_samples
    # The player's samples at ffmpeg's rate (the ratio comes from the uncut file), and what each loses to the cut:
    # the two may trim the encoder's delay and padding differently, which the uncut file shows.
    r["player"] = int(round(samples * rate_ratio))
    r["refused"] = info_refused or outcome != "ok"
    r["message"] = message or (err.splitlines()[-1] if info_refused and err else "")
    gap = (full_player - r["player"]) - (full_ffmpeg - ff_samples)   # > 0: the player loses more
    if ff_samples * 2 < full_ffmpeg:
        r["verdict"] = "ffmpeg-short"
    elif not r["refused"] and abs(gap) <= frame:
        r["verdict"] = "within"
    elif not r["refused"] and reference:
        ref = reference_decode(reference, cut, base)
        r["reference"] = ref
        if ref is not None and abs(r["player"] - ref) <= frame:
            r["verdict"] = "within-reference"
        else:
            r["verdict"] = "longer" if gap < 0 else "short"
    elif not r["refused"] and gap < 0:
        r["verdict"] = "longer"
    else:
        r["verdict"] = "refused" if r["refused"] else "short"

    # The write, on a copy.
    status, _, err, hung = inspect.call("write", copy, "title=Cut short")
    if hung:
        r["problems"].append("write hangs (no end within %d s)" % TIMEOUT)
        r["write"] = "hang"
    elif status == 0:
        r["write"] = "written"
        after = inspect.decode(copy, base + ".written.pcm")
        # Wine's Windows Media runtime does not decode a file to the same bits twice: WMA is compared by length.
        same = (after[0], after[1]) == (outcome, samples) if name == "wma" else \
            (after[0], after[2]) == (outcome, player_md5)
        if not same and not (after[0] == outcome == "refused"):
            r["problems"].append("the write changed the player's audio: %s %s samples before, %s %s after"
                                 % (outcome, samples, after[0], after[1]))
        # ffmpeg decodes the partial frame a cut leaves, and the bytes of a tag appended behind it become part
        # of that frame: its length is compared, to within that frame.
        ff_after = ffmpeg_decode(copy)[0]
        if abs(ff_after - ff_samples) > frame:
            r["problems"].append("the write changed ffmpeg's length: %d samples before, %d after"
                                 % (ff_samples, ff_after))
    elif status == 1:
        r["write"] = "refused"
        if md5_file(copy) != md5_file(cut):
            r["problems"].append("a refused write changed the file: %s" % err[-200:])
    else:
        r["write"] = "crash"
        r["problems"].append("write crashes (status %s): %s" % (status, err[-300:]))
    for path in (cut, copy, base + ".pcm", base + ".written.pcm", base + ".ref.wav"):
        if os.path.exists(path) and not r["problems"]:
            os.remove(path)
    return r


def main():
    argv = sys.argv[1:]
    split = argv.index("--")
    fixtures, work, jobs = argv[0], argv[1], int(argv[2])
    inspect = Inspect(argv[split + 1:])
    only = os.environ.get("VORN_TRUNCATION_FORMATS", "").split()
    only_cuts = os.environ.get("VORN_TRUNCATION_CUTS", "").split()
    os.makedirs(work, exist_ok=True)

    started = time.time()
    chosen = [f for f in FORMATS if not only or f[0] in only]

    def uncut(entry):
        name, fixture = entry[0], entry[1]
        source = os.path.join(fixtures, fixture)
        full_ffmpeg, _ = ffmpeg_decode(source)
        outcome, full_player, _, message = inspect.decode(source, os.path.join(work, name + ".full.pcm"))
        if outcome != "ok":
            raise SystemExit("the uncut %s file does not decode here: %s %s" % (name, outcome, message))
        os.remove(os.path.join(work, name + ".full.pcm"))
        cuts = [c for c in cuts_of(name, source) if not only_cuts or c[0].split("(")[0] in only_cuts]
        return source, full_ffmpeg, full_player, cuts

    tasks, fulls = [], {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for entry, (source, full_ffmpeg, full_player, cuts) in zip(chosen, pool.map(uncut, chosen)):
            name, fixture, frame, frame_what, reference = entry
            ratio = 1.0
            if abs(full_player - full_ffmpeg) > full_ffmpeg // 10:
                ratio = full_ffmpeg / float(full_player)  # another rate on one side
            fulls[name] = (full_ffmpeg, int(round(full_player * ratio)), frame, frame_what, os.path.getsize(source))
            for cls, offset in cuts:
                tasks.append((name, frame, reference, inspect, full_ffmpeg, fulls[name][1], ratio, cls,
                              offset, source, work))
    print("%d formats decoded uncut in %.0f s; %d cuts" % (len(chosen), time.time() - started, len(tasks)),
          flush=True)

    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for r in pool.map(judge_cut, tasks):
            results.append(r)
            if os.environ.get("VORN_TRUNCATION_VERBOSE"):
                print("  [%3.0f s] %-14s %-26s %8d ffmpeg %7d player %7d %-16s write %s %s" % (
                    time.time() - started, r["name"], r["cls"], r["offset"], r["ffmpeg"], r["player"],
                    r["verdict"], r.get("write"), r["message"][:80]), flush=True)

    failures = []
    print("%-14s %5s %7s %9s %8s %8s %8s  %s" % ("format", "cuts", "within", "ffmpeg<½", "refused", "expected",
                                               "writes", "(frame)"))
    for name, fixture, frame, frame_what, reference in FORMATS:
        mine = [r for r in results if r["name"] == name]
        if not mine:
            continue
        full_ffmpeg, full_player, _, _, size = fulls[name]
        within = sum(r["verdict"] in ("within", "within-reference") for r in mine)
        short = sum(r["verdict"] == "ffmpeg-short" for r in mine)
        refused = sum(r["refused"] for r in mine)
        expected = 0
        for r in mine:
            if r["verdict"] in ("refused", "short", "longer"):
                reason = expected_reason(name, r["cls"])
                if reason and r["verdict"] != "longer":
                    expected += 1
                else:
                    failures.append("%s cut %s at %d of %d bytes: ffmpeg decodes %d of %d samples, this player %s"
                                    % (name, r["cls"], r["offset"], size, r["ffmpeg"], full_ffmpeg,
                                       "refuses it (%s)" % r["message"] if r["refused"] else
                                       "plays %d%s" % (r["player"], " (reference decoder: %s)" % r["reference"]
                                                       if "reference" in r else "")))
            for p in r["problems"]:
                failures.append("%s cut %s at %d of %d bytes: %s" % (name, r["cls"], r["offset"], size, p))
        writes = "%d/%d" % (sum(r.get("write") == "written" for r in mine), len(mine))
        print("%-14s %5d %7d %9d %8d %8d %8s  (%d samples, %s; uncut: ffmpeg %d, player %d)"
              % (name, len(mine), within, short, refused, expected, writes, frame, frame_what, full_ffmpeg,
                 full_player))
    for name, fixture, frame, frame_what, reference in FORMATS:
        why = {}
        for r in results:
            if r["name"] == name and r["refused"]:
                why.setdefault(r["message"] or "(no message)", []).append(r["cls"])
        for message, classes in sorted(why.items()):
            print("  %s refused %d: %s (%s)" % (name, len(classes), message, ", ".join(classes)))
    print("(within: plays within a frame of ffmpeg, or of the reference decoder where it plays more; ffmpeg<½: "
          "ffmpeg decodes less than half, no length is asked; refused: info or decode refuses; expected: refused "
          "or short where ffmpeg decodes half or more, by a rule below; writes: title writes accepted, the others "
          "refused with the file unchanged)")
    for name, (classes, reason) in EXPECTED.items():
        hit = [r["cls"] for r in results if r["name"] == name and r["cls"] in classes
               and r["verdict"] in ("refused", "short")]
        if hit:
            print("expected: %s, cuts %s: %s" % (name, ", ".join(hit), reason))
    print("%d cuts in %.0f s" % (len(results), time.time() - started))
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
