# The exact capture check on crafted captures: what it steps over (silences the sound server put between two
# frames, however long and however many) and what it fails on, named (a frame lost, repeated or changed, a
# capture that ends early, sound after the end). The recorded tests rely on both halves: a check that passed
# every capture would show nothing, one that failed on a server's silence would fail with the machine's load.

# A fixture (0.5 s at 8 kHz, float32: two tones, no two stretches of 16 frames alike, so a frame lost or
# repeated is found where it went), and captures made from it: raw float32 stereo with leading silence, edited
# as each case says.
python3 - <<'EOF'
import array, math, struct
frames = 4000
samples = array.array("f")
for n in range(frames):
    samples.append(0.5 * math.sin(2 * math.pi * 441 * n / 8000) + 0.25 * math.sin(2 * math.pi * 1003 * n / 8000))
    samples.append(0.7 * math.cos(2 * math.pi * 317 * n / 8000))
body = samples.tobytes()
fmt = struct.pack("<HHIIHH", 3, 2, 8000, 8000 * 8, 8, 32)
with open("ref.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE")
    f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(body)) + body)
EOF
[ -s ref.wav ] || fail "no fixture"

# capture OUT EDIT...: the fixture's frames after 300 frames of silence, then 400 of silence, with the edits
# applied in turn (frame numbers count the fixture's frames): gap:AT:N (N silent frames inserted before frame AT),
# drop:AT:N, repeat:AT:N, change:AT:DELTA (left channel), zero:AT:N (N frames made silent in place), cut:N (the
# capture's last N frames gone), tail:AT (one loud frame AT frames after the end).
capture() {
    python3 - "$@" <<'EOF'
import array, struct, sys
out, edits = sys.argv[1], sys.argv[2:]
raw = open("ref.wav", "rb").read()
data = raw[raw.index(b"data") + 8:]
ref = array.array("f")
ref.frombytes(data)
frames = [(ref[2 * i], ref[2 * i + 1]) for i in range(len(ref) // 2)]
tail = [(0.0, 0.0)] * 400
for edit in edits:
    kind, *args = edit.split(":")
    at = int(args[0])
    n = int(args[1]) if len(args) > 1 and kind != "change" else 0
    if kind == "gap":
        frames[at:at] = [(0.0, 0.0)] * n
    elif kind == "drop":
        del frames[at:at + n]
    elif kind == "repeat":
        frames[at:at] = frames[at - n:at]
    elif kind == "change":
        frames[at] = (frames[at][0] + float(args[1]), frames[at][1])
    elif kind == "zero":
        frames[at:at + n] = [(0.0, 0.0)] * n
    elif kind == "cut":
        frames = frames[:len(frames) - at]
        tail = []
    elif kind == "tail":
        tail[at] = (0.25, 0.25)
out_frames = [(0.0, 0.0)] * 300 + frames + tail
samples = array.array("f", [v for frame in out_frames for v in frame])
with open(out, "wb") as f:
    samples.tofile(f)
EOF
}

# case_ NAME STATUS TEXT EDIT...: the check of a capture with those edits ends with STATUS and says TEXT.
case_() {
    local name=$1 status=$2 text=$3 rc=0
    shift 3
    capture "$name.raw" "$@" || fail "$name: no capture"
    python3 "$VORN_SOURCE_DIR/tests/playback/capture_check.py" exact "$name.raw" ref.wav > "$name.out" 2>&1 || rc=$?
    expect_eq "$rc" "$status" "$name: status ($(cat "$name.out"))"
    [ -z "$text" ] || grep -qF -- "$text" "$name.out" || fail "$name: '$text' not in: $(cat "$name.out")"
}

case_ untouched 0 ""
# A dry run longer than Wine's whole stream buffer (60 ms at the server, 480 frames here: 3,000 frames), and
# more dry runs than any fixed allowance would take, each resuming with the very next frame.
case_ long_silence 0 "1 silences of the sound server (3000 frames)" gap:1000:3000
case_ many_silences 0 "12 silences of the sound server (1200 frames)" \
    gap:100:100 gap:300:100 gap:500:100 gap:700:100 gap:900:100 gap:1100:100 gap:1300:100 gap:1500:100 \
    gap:1700:100 gap:1900:100 gap:2100:100 gap:2300:100
case_ silence_then_lost 1 "3 frames lost at frame 1000 of 4000 after 200 frames of silence" gap:1000:200 drop:1200:3
case_ lost_unheard 1 "1 frames lost at frame 2000 of 4000: the sound goes on with frame 2001" drop:2000:1
case_ silence_then_repeated 1 "5 frames repeated at frame 1500 of 4000 after 50 frames of silence" \
    repeat:1500:5 gap:1500:50
case_ changed 1 "frame 2500 of 4000 changed: differs by 1" change:2500:0.000001
case_ silenced_in_place 1 "frames lost at frame 3000 of 4000 after 40 frames of silence" zero:3000:40
case_ ends_early 1 "the capture ends 10 frames early" cut:10
case_ sound_after 1 "sound 100 frames after the end" tail:100
