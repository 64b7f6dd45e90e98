#!/usr/bin/python3
"""Kills real `vorn-inspect write` runs at random moments and judges what each kill left.

kill_writes.py NAME FIXTURE OLD_TITLE NEW_TITLE KILLS START WORKDIR [SECONDS MINIMUM] -- LOADER INSPECT

Each edit (the same-size one, title=NEW_TITLE, and a growing one that adds a long artist) first runs to its end
on a copy of FIXTURE while the folder is watched (every half millisecond: the file's size, time and inode, and
the folder's names): when the changes began and ended, and when the process did. That file is the edit's "new"
result; the readers must read OLD_TITLE from FIXTURE and NEW_TITLE from it, and ffmpeg decode both alike.

Then KILLS times, the two edits in turn: a fresh copy, the write started through Wine's loader (LOADER, so that
the child is the Wine process of vorn-inspect itself, not a shell in between), SIGKILL after a delay drawn from a
generator started from START and NAME: three in four kills come within twice the watched changes' length (at least
20 ms) after the watch sees the first change, one in four at any moment of the run. The file is then
  old    byte-identical to FIXTURE, or read as OLD_TITLE by every reader with the same audio,
  new    byte-identical to the uninterrupted run's result, or read as NEW_TITLE by every reader, same audio,
  broken anything else (kept in WORKDIR/broken-K.EXT, with what each reader said), or a file of other bytes than
         both that reads well but that the next edit (title=Edited again, on a copy) fails on.
The readers: ffprobe (format or stream tags), mutagen (mkvextract for Matroska, which mutagen does not read),
ffmpeg's decode hashed, and `vorn-inspect info`. Files left beside the copy (temporaries of a killed write) are
counted and removed before the next kill. With SECONDS, no kill starts once that many seconds have passed since
this program started, after the first MINIMUM kills. Prints one summary line; exit status 1 when a file was
broken.
"""
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

import mutagen

LONG_ARTIST = "Artist " + "x" * 20000
AGAIN_TITLE = "Edited again"


def md5_of(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def first_difference(path, reference):
    """Where the bytes at PATH part from REFERENCE's: the sizes, the first offset that differs and 32 bytes of each
    from there, so that a file kept in a scratch folder that is gone can still be told from a log."""
    with open(path, "rb") as f:
        got = f.read()
    with open(reference, "rb") as f:
        was = f.read()
    at = next((i for i in range(min(len(got), len(was))) if got[i] != was[i]), min(len(got), len(was)))
    return "%d bytes against the fixture's %d, first differing at %d: %s against %s" % (
        len(got), len(was), at, got[at:at + 32].hex() or "(end)", was[at:at + 32].hex() or "(end)")


def run(args, timeout=120):
    try:
        return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(args, 124, b"", b"did not end within %d s" % timeout)


def ffprobe_title(path):
    r = run(["ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of", "json", path])
    if r.returncode != 0:
        return "(ffprobe failed: %s)" % r.stderr.decode(errors="replace").strip()[:200]
    data = json.loads(r.stdout or b"{}")
    for tags in [data.get("format", {}).get("tags", {})] + [s.get("tags", {}) for s in data.get("streams", [])]:
        for key, value in tags.items():
            if key.lower() == "title":
                return value
    return None


def mkvextract_title(path, scratch):
    out = os.path.join(scratch, "tags.xml")
    if os.path.exists(out):
        os.remove(out)
    r = run(["mkvextract", path, "tags", out])
    if r.returncode != 0:
        return "(mkvextract failed: %s)" % r.stdout.decode(errors="replace").strip()[-200:]
    if not os.path.exists(out):
        return None
    for simple in ElementTree.parse(out).getroot().iter("Simple"):
        if (simple.findtext("Name") or "").upper() == "TITLE":
            return simple.findtext("String")
    return None


def mutagen_title(path, scratch):
    if path.endswith(".mka"):
        return mkvextract_title(path, scratch)
    try:
        f = mutagen.File(path)
    except Exception as e:  # a reader's refusal is an answer too
        return "(mutagen failed: %s)" % e
    if f is None:
        return "(mutagen: unknown format)"
    if f.tags is None:
        return None
    kind = type(f).__name__
    if kind == "MP4":
        keys = ["\xa9nam"]
    elif kind in ("MP3", "WAVE"):
        keys = ["TIT2"]
    elif kind == "ASF":
        keys = ["Title"]
    else:  # Vorbis comments and APEv2: names in any case
        keys = [k for k in f.tags.keys() if k.lower() == "title"]
    for key in keys:
        if key in f.tags:
            value = f.tags[key]
            value = value.text if hasattr(value, "text") else value
            return str(value[0]) if isinstance(value, list) else str(value)
    return None


def ffmpeg_audio(path):
    r = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "hash", "-hash", "md5", "-"])
    if r.returncode != 0:
        return "(ffmpeg failed: %s)" % r.stderr.decode(errors="replace").strip()[:200]
    return r.stdout.decode().strip()


def wine_failed(status, err):
    """Whether a run failed in Wine rather than in the program, which names every failure on standard error: under
    load Wine's loader now and then dies (status 139) or cannot start the program (status 1, nothing said). Such a
    run is made once more."""
    return status == 139 or (status == 1 and not err.strip())


class Inspect:
    def __init__(self, loader, exe):
        self.loader, self.exe = loader, exe

    def command(self, *args):
        return [self.loader, self.exe] + list(args)

    def title(self, path):
        # A read right after a kill may still meet the killed program's handle, which Wine's server lets go of
        # only once it has seen the process end: a read that finds no title is made again a moment later.
        for attempt in range(3):
            r = run(self.command("info", path))
            if wine_failed(r.returncode, r.stderr):
                r = run(self.command("info", path))
            found = None
            if r.returncode == 0:
                for line in r.stdout.decode(errors="replace").splitlines():
                    line = line.rstrip("\r")
                    if line.lower().startswith("meta title="):
                        found = line[len("meta title="):]
                        break
            if found is not None:
                return found
            time.sleep(0.5)
        if r.returncode != 0:
            return "(vorn-inspect info failed: %s)" % r.stderr.decode(errors="replace").strip()[:200]
        return None


def readings(path, inspect, scratch):
    return {
        "ffprobe": ffprobe_title(path),
        "mutagen": mutagen_title(path, scratch),
        "vorn-inspect": inspect.title(path),
        "audio": ffmpeg_audio(path),
    }


def snapshot(folder, target):
    """What the poller compares: the folder's names, and the target's size, time and inode."""
    try:
        st = os.stat(target)
        state = (st.st_size, st.st_mtime_ns, st.st_ino)
    except OSError:
        state = None
    return (tuple(sorted(os.listdir(folder))), state)


def watched_run(command, folder, target):
    """Runs COMMAND to its end, watching the folder: (first change, last change, end) in seconds, status."""
    before = snapshot(folder, target)
    start = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    first = last = None
    last_state = before
    while process.poll() is None:
        state = snapshot(folder, target)
        if state != last_state:
            now = time.monotonic() - start
            first = now if first is None else first
            last = now
            last_state = state
        time.sleep(0.001)
    end = time.monotonic() - start
    err = process.stderr.read().decode(errors="replace")
    if snapshot(folder, target) != last_state:
        first = end if first is None else first
        last = end
    return first, last, end, process.returncode, err


def fresh_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def main():
    argv = sys.argv[1:]
    split = argv.index("--")
    name, fixture, old_title, new_title, kills, start, work = argv[:7]
    budget, minimum = (float(argv[7]), int(argv[8])) if split > 7 else (0.0, 0)
    loader, exe = argv[split + 1:split + 3]
    kills, start = int(kills), int(start)
    started = time.monotonic()
    inspect = Inspect(loader, exe)
    ext = os.path.splitext(fixture)[1]
    os.makedirs(work, exist_ok=True)
    scratch = os.path.join(work, "scratch")
    os.makedirs(scratch, exist_ok=True)
    rng = random.Random("%s:%d" % (name, start))

    edits = [("same size", ["title=" + new_title]), ("growing", ["title=" + new_title, "artist=" + LONG_ARTIST])]
    old_md5 = md5_of(fixture)
    old = readings(fixture, inspect, scratch)
    for reader in ("ffprobe", "mutagen", "vorn-inspect"):
        if old[reader] != old_title:
            print("FAIL: %s: %s reads the fixture's title as %r, not %r" % (name, reader, old[reader], old_title))
            return 1
    audio = old["audio"]
    if not audio.startswith("MD5="):
        print("FAIL: %s: ffmpeg cannot decode the fixture: %s" % (name, audio))
        return 1

    # The uninterrupted runs: the results and the moments to aim at.
    folder = os.path.join(work, "run")
    target = os.path.join(folder, "track" + ext)
    plans = []
    for label, fields in edits:
        fresh_folder(folder)
        shutil.copyfile(fixture, target)
        first, last, end, status, err = watched_run(inspect.command("write", target, *fields), folder, target)
        if wine_failed(status, err):
            shutil.copyfile(fixture, target)
            first, last, end, status, err = watched_run(inspect.command("write", target, *fields), folder, target)
        if status != 0:
            print("FAIL: %s: the %s write failed (status %d): %s" % (name, label, status, err.strip()))
            return 1
        left = sorted(set(os.listdir(folder)) - {"track" + ext})
        if left:
            print("FAIL: %s: the %s write left %s beside the file" % (name, label, left))
            return 1
        got = readings(target, inspect, scratch)
        for reader in ("ffprobe", "mutagen", "vorn-inspect"):
            if got[reader] != new_title:
                print("FAIL: %s: after the %s write %s reads %r, not %r" % (name, label, reader, got[reader],
                                                                           new_title))
                return 1
        if got["audio"] != audio:
            print("FAIL: %s: the %s write changed the decoded audio" % (name, label))
            return 1
        if first is None:
            first = last = end
        # Kills aimed after the first change land within the changes seen, and as much again after them.
        span = max(0.02, 2 * (last - first))
        plans.append((label, fields, md5_of(target), span, end))
        print("%s: %s edit: changes from %.3f s to %.3f s, end at %.3f s after the start" % (
            name, label, first, last, end))

    counts = {"old": 0, "new": 0, "broken": 0}
    read_through = 0
    ended_first = 0
    stale = 0
    broken = []
    tried = 0
    for k in range(kills):
        if budget and k >= minimum and time.monotonic() - started > budget:
            break
        tried += 1
        label, fields, new_md5, span, end = plans[k % len(plans)]
        # Three in four kills come within SPAN after the first change the watch sees (the file's size, time or
        # inode, or the folder's names), one in four at any moment of the run from its start.
        aimed = rng.random() < 0.75
        delay = rng.uniform(0.0, span) if aimed else rng.uniform(0.0, end * 1.1)
        fresh_folder(folder)
        shutil.copyfile(fixture, target)
        before = snapshot(folder, target)
        process = subprocess.Popen(inspect.command("write", target, *fields), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if aimed:
            while process.poll() is None and snapshot(folder, target) == before:
                time.sleep(0.0005)
        time.sleep(delay)
        if process.poll() is None:
            os.kill(process.pid, signal.SIGKILL)
        else:
            ended_first += 1
        process.wait()
        left = sorted(set(os.listdir(folder)) - {"track" + ext})
        stale += len(left)
        if not os.path.exists(target):
            outcome, why = "broken", "the file is gone (left: %s)" % left
        else:
            digest = md5_of(target)
            if digest == old_md5:
                outcome, why = "old", ""
            elif digest == new_md5:
                outcome, why = "new", ""
            else:
                read_through += 1
                got = readings(target, inspect, scratch)
                titles = {got[r] for r in ("ffprobe", "mutagen", "vorn-inspect")}
                if got["audio"] == audio and titles in ({old_title}, {new_title}):
                    outcome, why = ("old" if titles == {old_title} else "new"), ""
                    # Bytes of their own that read well must also take the next edit.
                    # An edit that does not end within two minutes is made again on a fresh copy with five: a
                    # write held up by the machine (a loaded disk's flushes) ends then, one that hangs on these
                    # bytes does not; the message says which it was.
                    again = os.path.join(scratch, "again" + ext)
                    slow = ""
                    for limit in (120, 300):
                        shutil.copyfile(target, again)
                        r = run(inspect.command("write", again, "title=" + AGAIN_TITLE), limit)
                        if wine_failed(r.returncode, r.stderr):
                            shutil.copyfile(target, again)
                            r = run(inspect.command("write", again, "title=" + AGAIN_TITLE), limit)
                        if r.returncode != 124 or slow:
                            break
                        slow = "did not end within %d s, then " % limit
                    if slow and r.returncode == 0:
                        print("%s: kill %d: the next edit did not end within 120 s, the second one did" % (name, k))
                    read_again = inspect.title(again) if r.returncode == 0 else None
                    if read_again != AGAIN_TITLE:
                        why = "reads as %s, but the next edit %s (%s)" % (
                            outcome, "fails: " + slow + r.stderr.decode(errors="replace").strip()[:200] if r.returncode
                            else "is read back as %r" % read_again, first_difference(target, fixture))
                        outcome = "broken"
                else:
                    outcome = "broken"
                    why = "; ".join("%s: %r" % (r, got[r][:120] if isinstance(got[r], str) else got[r])
                                    for r in ("ffprobe", "mutagen", "vorn-inspect"))
                    why += "; audio %s" % ("the same" if got["audio"] == audio else "differs: " + got["audio"][:120])
                    why += "; " + first_difference(target, fixture)
        counts[outcome] += 1
        if outcome == "broken":
            keep = os.path.join(work, "broken-%d%s" % (k, ext))
            if os.path.exists(target):
                shutil.copyfile(target, keep)
            broken.append("kill %d (%s edit, %.3f s after %s): %s; kept as %s" % (
                k, label, delay, "the first change" if aimed else "the start", why, keep))
    shutil.rmtree(folder, ignore_errors=True)

    print("%s: %d kills%s (random start %d): old %d, new %d, broken %d; judged by the readers %d (bytes neither old nor an"
          " uninterrupted write's); ended before its kill %d; stale files beside the track %d" % (
              name, tried, " of %d (the time budget, %g s, was spent)" % (kills, budget) if tried < kills else "", start, counts["old"], counts["new"], counts["broken"], read_through, ended_first, stale))
    for line in broken:
        print("FAIL: %s: %s" % (name, line))
    return 1 if counts["broken"] else 0


if __name__ == "__main__":
    sys.exit(main())
