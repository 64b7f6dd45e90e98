#!/usr/bin/env python3
"""Judges the player's decodes of a corpus against other players' decodes of the same files.

decode_fidelity.py judge MANIFEST RESULTS OUTDIR
  MANIFEST  one line per file: PATH FRAME (FRAME: the codec's frame in samples, 0 for a lossless codec)
  RESULTS   vorn-inspect decode-each's output over those files (info, decode), decodes in OUTDIR/NAME.f32

Each file is decoded by ffmpeg (its default decode: first audio stream, native rate), or by the format's
reference decoder where ffmpeg plays the format otherwise (REFERENCES); ffmpeg picks the stream as it
picks it by default (STREAMS: where its player picks another). Checks, by name:
  agree     info and decode both open the file or both refuse it
  refused   the player refuses a file the reference plays
  rate      the info's rate is the reference's
  channels  the info's and the decode's channels are the reference's
  count     the sample frames decoded are the reference's, within one codec frame (exactly, lossless)
  lag0      the samples line up with the reference's from the first one: 40 dB at lag 0 (a shifted decode
            falls far below; the line then names the lag where they line up best)
  length    the length the info shows is the length decoded, within one codec frame (lossless: one sample)
A difference the player makes by its rules, or a fault found and not mended yet, is a row of KNOWN and prints
KNOWN; any other prints PROBLEM, and so does a row that none of the files it names needs any more.
"""
import array
import fnmatch
import math
import os
import struct
import subprocess
import sys
import wave

# Formats whose reference is not ffmpeg: suffix -> (decoder, why).
REFERENCES = {
    ".mpc": ("mpcdec", "ffmpeg ignores the stream header's sample count and plays whole frames of 1,152 (1,332 "
                       "samples more on 3 s) and refuses the early encoder's layout"),
}

# Files whose stream ffmpeg's command line chooses otherwise than its player: name -> (stream, why).
STREAMS = {
    "wma-bitrates.wma": ("0:1", "two encodings of one content excluding each other: ffmpeg's command line takes "
                                "the first (8 kHz), its player the one of the highest bitrate (16 kHz), as this player"),
}

# Differences from the reference, (kind, file pattern, check, why[, lag]): "rule", what the player does on purpose;
# "waiting", a fault found and not mended yet; "runtime", a fault of the system's codec that the player cannot
# avoid (the test shows by other means that the player feeds it as it should). A row of lag0 that states by how
# much the player's samples lie late (lag: a function of the rate) holds only where they line up there (40 dB).
KNOWN = [
    ("rule", "mp3-vbri.mp3", "lag0", "the player leaves out Layer III's decoder delay (529 samples) where no tag "
                                     "states the encoder's, as on an untagged file; ffmpeg keeps it", lambda rate: -529),
    ("runtime", "*si_huff*", "lag0", "Wine's MPEG Layer-3 codec decodes the conformance stream of the Huffman "
                                     "tables and side information wrongly (17 dB against ffmpeg from its 40th "
                                     "frame), fed by frames or whole alike; ffmpeg and mpg123 agree at 126 dB"),
    ("rule", "mp2*.mp2", "lag0", "the player leaves out Layer II's decoder delay (481 samples), as it leaves out "
                                 "Layer III's; ffmpeg plays it where no tag states it", lambda rate: -481),
    ("rule", "wma*.wma", "lag0", "the player leaves out the codec's delay that Wine's runtime gives (one "
                                 "frame), starting at the source's first sample; ffmpeg's decoder also drops the "
                                 "stream's first frame, the source's first 2,048 samples at 44.1 kHz (1,024 at "
                                 "22.05 kHz, 512 at 16 kHz)",
     lambda rate: 2048 if rate > 22050 else 1024 if rate > 16000 else 512),
]

SNR_DB = 40.0


def read_f32(path):
    samples = array.array("f", open(path, "rb").read())
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def reference(path, scratch):
    """(rate, channels, float samples) of the reference decode."""
    suffix = os.path.splitext(path)[1]
    if suffix in REFERENCES:
        wav_path = os.path.join(scratch, os.path.basename(path) + ".ref.wav")
        subprocess.run([REFERENCES[suffix][0], path, wav_path], check=True, capture_output=True)
        w = wave.open(wav_path)
        assert w.getsampwidth() == 2, wav_path
        pcm = array.array("h", w.readframes(w.getnframes()))
        return w.getframerate(), w.getnchannels(), array.array("f", (x / 32768.0 for x in pcm))
    wav_path = os.path.join(scratch, os.path.basename(path) + ".ref.wav")
    streams = ["-map", STREAMS[os.path.basename(path)][0]] if os.path.basename(path) in STREAMS else []
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-vn", "-sn", "-dn"] + streams +
                   ["-acodec", "pcm_f32le", wav_path], check=True, capture_output=True)
    data = open(wav_path, "rb").read()
    pos, rate, channels, samples = 12, None, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if tag == b"fmt ":
            channels, rate = struct.unpack("<HI", data[pos + 10:pos + 16])
        elif tag == b"data":
            samples = array.array("f", data[pos + 8:pos + 8 + size])
            break
        pos += 8 + size + (size & 1)
    if sys.byteorder != "little":
        samples.byteswap()
    return rate, channels, samples


def snr(ours, theirs):
    """dB of theirs against the difference of ours, sample by sample over the frames both have."""
    signal = noise = 0.0
    for x, y in zip(ours, theirs):
        d = x - y
        signal += y * y
        noise += d * d
    if signal == 0:
        return 200.0 if noise == 0 else -200.0
    return 10 * math.log10(signal / noise) if noise else 200.0


def best_lag(ours, theirs, channels, search):
    """The lag within +-search where 256 frames of the first channel from the middle of the reference line up
    best, and its dB there."""
    window = 256
    base = max(search, len(theirs) // channels // 2 - window)
    a = [ours[i * channels] for i in range(len(ours) // channels)]
    b = [theirs[i * channels] for i in range(base, min(base + window, len(theirs) // channels))]
    signal = sum(y * y for y in b) or 1e-30
    best = (0, -200.0)
    for lag in range(-search, search + 1):
        if base + lag < 0 or base + lag + len(b) > len(a):
            continue
        noise = sum((a[base + lag + i] - y) ** 2 for i, y in enumerate(b))
        db = 10 * math.log10(signal / noise) if noise else 200.0
        if db > best[1]:
            best = (lag, db)
    return best


def parse_results(path):
    files, current = {}, None
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\r\n")
        key, _, rest = line.partition(" ")
        if key == "file":
            current = files[rest] = {}
        elif key in ("info", "decode") and current is not None:
            if rest.startswith("refused "):
                current[key] = rest[len("refused "):]
            else:
                current[key] = dict(field.split("=", 1) for field in rest.split())
    return files


def judge(manifest, results_path, outdir):
    results = parse_results(results_path)
    scratch = os.path.dirname(os.path.abspath(results_path))
    problems, needed, judged = [], set(), []
    for line in open(manifest):
        path, frame = line.split()
        frame, name = int(frame), os.path.basename(path)
        judged.append(name)
        found = []   # (check, text)
        r = results.get(path)
        if r is None:
            found.append(("agree", "no result from the console tool"))
        else:
            info, decode = r.get("info"), r.get("decode")
            try:
                rate, channels, theirs = reference(path, scratch)
            except subprocess.CalledProcessError as e:
                rate, theirs = None, None
                found.append(("refused", "the reference refuses it too: %s" % (e.stderr or b"").decode()[:200]))
            opened = [isinstance(x, dict) for x in (info, decode)]
            if opened[0] != opened[1]:
                found.append(("agree", "info %s, decode %s" % tuple(
                    "opens" if o else "refuses (%s)" % t for o, t in zip(opened, (info, decode)))))
            elif not opened[0] and theirs is not None:
                found.append(("refused", "refused (%s) where the reference plays %d frames" % (
                    info, len(theirs) // channels)))
            if opened[0] and theirs is not None:
                if int(info["samplerate"]) != rate:
                    found.append(("rate", "info %s Hz, the reference %d Hz" % (info["samplerate"], rate)))
                if int(info["channels"]) != channels:
                    found.append(("channels", "info %s channels, the reference %d" % (info["channels"], channels)))
            if opened[1] and theirs is not None:
                ours = read_f32(os.path.join(outdir, name + ".f32"))
                n, m = int(decode["frames"]), len(theirs) // channels
                if int(decode["channels"]) != channels:
                    found.append(("channels", "decode %s channels, the reference %d" % (decode["channels"], channels)))
                else:
                    if abs(n - m) > frame:
                        found.append(("count", "%d frames decoded, the reference %d (codec frame %d)" % (n, m, frame)))
                    db = snr(ours, theirs)
                    if db < SNR_DB:
                        lag, at = best_lag(ours, theirs, channels, max(frame, 1152) * 2)
                        found.append(("lag0", "%.1f dB at lag 0; best %.1f dB with ours %d frames late" % (db, at, lag),
                                      (lag, at, rate)))
                    print("%s: %d frames (reference %d), %.1f dB at lag 0" % (name, n, m, db))
                if opened[0]:
                    length = float(info["length"])
                    if abs(length * int(info["samplerate"]) - n) > max(frame, 1):
                        found.append(("length", "info %.6f s, decoded %d frames at %s Hz" % (
                            length, n, info["samplerate"])))
        for check, text, *where in found:
            row = next((k for k in KNOWN if fnmatch.fnmatch(name, k[1]) and k[2] == check), None)
            if row and len(row) > 4 and where:
                lag, at, rate = where[0]
                if lag != row[4](rate) or at < SNR_DB:
                    problems.append("PROBLEM %s %s: %s, where the row (%s, %s) states ours %d frames late" % (
                        name, check, text, row[0], row[1], row[4](rate)))
                    needed.add(row)
                    continue
            if row:
                needed.add(row)
                print("KNOWN %s %s %s: %s (%s)" % (row[0], name, check, text, row[3]))
            else:
                problems.append("PROBLEM %s %s: %s" % (name, check, text))
    for row in KNOWN:
        if row not in needed and any(fnmatch.fnmatch(name, row[1]) for name in judged):
            problems.append("PROBLEM known row (%s, %s, %s) matches no file any more: take it out" % tuple(row[:3]))
    for p in problems:
        print(p)
    print("decode fidelity: %d files, %d rules, %d faults waiting for a mend and %d of the runtime known, %d problems" % (
        len(judged), sum(1 for k in needed if k[0] == "rule"), sum(1 for k in needed if k[0] == "waiting"),
        sum(1 for k in needed if k[0] == "runtime"), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "judge":
        sys.exit(judge(*sys.argv[2:]))
    sys.exit(__doc__)
