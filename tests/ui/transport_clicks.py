"""Clicks the running player's transport buttons with the real pointer while a track plays, and times each click
to its command (the player's "command: ..." debugger line appearing in its log) and to its sound (the null
sink's monitor, read live in 20 ms blocks: the new track's tone, or silence after Pause).

    transport_clicks.py LOG RATE PLACES ACTIONS
LOG: the player's debugger log (WINEDEBUG=+debugstr), growing. RATE: the sink's rate. PLACES: "name x y" lines.
ACTIONS: name:button:expected[:double] separated by spaces; expected is a tone in Hz or "silence".
Prints one line a click: "NAME command S sound S" (seconds from the click; "none" when not seen), and
a line "load L" with the load average.
"""
import math
import os
import re
import subprocess
import sys
import threading
import time

log_path, rate, places_path, actions = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4].split()
places = {}
for line in open(places_path):
    name, x, y = line.split()
    places[name] = (int(x), int(y))

TONES = (330, 660, 990)
BLOCK = rate // 50  # frames of 20 ms


def powers(samples):
    """Goertzel power of each tone and the mean square of a mono block."""
    out = []
    n = len(samples)
    for f in TONES:
        k = 2 * math.cos(2 * math.pi * f / rate)
        s1 = s2 = 0.0
        for v in samples:
            s1, s2 = v + k * s1 - s2, s1
        out.append((s1 * s1 + s2 * s2 - k * s1 * s2) / (n * n))
    return out, sum(v * v for v in samples) / n


blocks = []  # (arrival time, state): state a tone, "silence" or "other"


def capture():
    process = subprocess.Popen(["parec", "-d", "capture.monitor", "--raw", "--format=s16le", "--channels=2",
                                "--rate=%d" % rate, "--latency-msec=20"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env={k: v for k, v in os.environ.items()
                                                               if k != "PULSE_LATENCY_MSEC"})
    capture.process = process
    size = BLOCK * 4
    buffered = b""
    while True:
        data = process.stdout.read1(size) if hasattr(process.stdout, "read1") else process.stdout.read(size)
        if not data:
            return
        now = time.monotonic()
        buffered += data
        while len(buffered) >= size:
            chunk, buffered = buffered[:size], buffered[size:]
            left = [int.from_bytes(chunk[i:i + 2], "little", signed=True) / 32768.0 for i in range(0, size, 4)]
            tone_powers, mean_square = powers(left)
            if mean_square < 1e-6:
                state = "silence"
            else:
                best = max(range(len(TONES)), key=lambda i: tone_powers[i])
                state = TONES[best] if tone_powers[best] > 0.2 * mean_square else "other"
            blocks.append((now, state))


def command_lines():
    try:
        with open(log_path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return 0
    return len(re.findall(r"vorn playback +[0-9.]+ ms: command: ", text))


def xdotool(*args):
    subprocess.run(["xdotool"] + list(args), check=True)


reader = threading.Thread(target=capture, daemon=True)
reader.start()
time.sleep(1.5)
results = []
for action in actions:
    parts = action.split(":")
    name, button, expected = parts[0], parts[1], parts[2]
    double = len(parts) > 3
    x, y = places[button]
    # The pointer comes to the button and rests there a moment (long enough for a tooltip), as a hand does.
    xdotool("mousemove", str(x), str(y))
    time.sleep(0.8)
    before = command_lines()
    clicked = time.monotonic()
    if double:
        xdotool("click", "--repeat", "2", "--delay", "60", "1")
    else:
        xdotool("click", "1")
    commanded = None
    while time.monotonic() - clicked < 5:
        if command_lines() > before:
            commanded = time.monotonic() - clicked
            break
        time.sleep(0.005)
    # The sound: the first of three blocks in a row in the expected state, at least 3 s waited.
    while time.monotonic() - clicked < 3:
        time.sleep(0.05)
    want = expected if expected == "silence" else int(expected)
    heard = None
    run = 0
    for at, state in list(blocks):
        if at < clicked:
            continue
        run = run + 1 if state == want else 0
        if run == 3:
            heard = at - 2 * 0.02 - clicked
            break
    if heard is None and want == "silence":
        # An idle sink's monitor sends nothing: the sound ended with the last block that came.
        after = [at for at, state in blocks if at >= clicked]
        if after and after[-1] < clicked + 2.5:
            heard = after[-1] - clicked
    results.append((name, commanded, heard))
    # The pointer leaves the buttons before the next action.
    xdotool("mousemove", str(places["list"][0] + 200), str(places["list"][1] + 200))
    time.sleep(0.5)

capture.process.kill()
with open("blocks.txt", "w") as out:
    for at, state in blocks:
        out.write("%.3f %s\n" % (at, state))
for name, commanded, heard in results:
    show = lambda v: "none" if v is None else "%.3f" % v
    print("%s command %s sound %s" % (name, show(commanded), show(heard)))
print("load %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
