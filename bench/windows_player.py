#!/usr/bin/env python3
"""play.exe under Wine: time to first sound and memory, against their targets.

windows_player.py WINE PLAY_EXE

Wine sends waveOut to ALSA, whose default device is routed here to a small
sink that notes the moment the first sound arrives. Exits 1 when a target is
missed; the table goes into bench/README.md.

- Time to first sound: from the start of play.exe to its first sound at the
  sink, less Wine's own start-up; and how much later it comes for a clip
  that play.exe has not measured yet (its loudness is measured as it
  plays). Wine's start-up is taken as the time until play.exe has said that
  a missing file is missing, which it does first thing. Most of what is
  left is the sound system opening the device (waveOutOpen), which Wine's
  trace times; the player's own part is the rest. Medians of several runs.
- Memory: play.exe's peak resident memory (VmHWM, sampled while it plays)
  on a clip of several minutes, against the same on a clip of seconds.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from figures import Row, publish

wine, play = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
folder = tempfile.mkdtemp(prefix="wirbulak-bench-wine-")
marker = os.path.join(folder, "first-sound")
environment = {"PATH": "/usr/bin:/bin", "HOME": folder, "WINEDEBUG": "-all",
               "WINEPREFIX": os.path.join(folder, "prefix")}

# The sink: the WAV header, then the first byte of sound marks the moment.
sink = os.path.join(folder, "sink")
with open(sink, "w") as f:
    f.write(f"#!/bin/sh\nhead -c 45 > /dev/null\ndate +%s.%N > {marker}\nexec cat > /dev/null\n")
os.chmod(sink, 0o755)
with open(os.path.join(folder, ".asoundrc"), "w") as f:
    f.write('pcm.!default {\n    type file\n    slave.pcm "null"\n'
            f'    file "|{sink}"\n    format "wav"\n}}\n')


def run(command):
    subprocess.run(command, env=environment, cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


wineserver = os.path.join(os.path.dirname(wine), "wineserver64")
if not os.path.exists(wineserver):
    wineserver = os.path.join(os.path.dirname(wine), "wineserver")
os.mkdir(environment["WINEPREFIX"])
run([wineserver, "-p"])
run([wine, "cmd", "/c", "exit"])  # makes the prefix, with one service manager

short_clip, long_clip = os.path.join(folder, "short.mp3"), os.path.join(folder, "long.mp3")
run(["sox", "-n", "-r", "44100", "-c", "2", short_clip, "synth", "3", "sine", "440"])
run(["sox", "-n", "-r", "44100", "-c", "2", long_clip, "synth", "180", "sine", "300-900"])


def forget_the_measures():
    """Takes play.exe's cache of loudness away, so that the next clip is measured as it plays."""
    users = os.path.join(environment["WINEPREFIX"], "drive_c", "users")
    for user in os.listdir(users):
        cache = os.path.join(users, user, "AppData", "Local", "wirbulak", "loudness")
        if os.path.exists(cache):
            os.unlink(cache)


def seconds_until_first_sound(measured=True):
    if not measured:
        forget_the_measures()
    if os.path.exists(marker):
        os.unlink(marker)
    start = time.time()
    run([wine, play, short_clip])
    with open(marker) as f:
        return float(f.read()) - start


def seconds_until_started():
    start = time.time()
    child = subprocess.Popen([wine, play, "missing.mp3"], env=environment, cwd=folder,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    child.stderr.readline()
    started = time.time() - start
    child.wait()
    return started


def seconds_opening_the_device():
    """From the call of waveOutOpen to the first decoding, which follows its return."""
    trace = subprocess.run([wine, play, short_clip], cwd=folder, check=True, capture_output=True,
                           text=True, env=dict(environment, WINEDEBUG="+timestamp,+winmm,+msacm"))
    called = converted = None
    for line in trace.stderr.splitlines():
        stamp = line.split(":", 1)[0]
        if called is None and ":waveOutOpen " in line:
            called = float(stamp)
        if called is not None and ":acmStreamConvert " in line:
            converted = float(stamp)
            break
    return converted - called


def peak_kilobytes(clip):
    """The player's VmHWM, sampled every 50 ms until it ends."""
    child = subprocess.Popen([wine, play, clip], env=environment, cwd=folder)
    peak = 0
    while child.poll() is None:
        for pid in os.listdir("/proc"):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if clip.encode() not in f.read():
                        continue
                with open(f"/proc/{pid}/status") as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            peak = max(peak, int(line.split()[1]))
            except OSError:
                pass
        time.sleep(0.05)
    return peak


runs = 7
started = statistics.median(seconds_until_started() for _ in range(runs))
sounded = statistics.median(seconds_until_first_sound() for _ in range(runs))
unmeasured = statistics.median(seconds_until_first_sound(False) for _ in range(runs))
measuring = (unmeasured - sounded) * 1000
first_sound = (sounded - started) * 1000
device = statistics.median(seconds_opening_the_device() for _ in range(runs)) * 1000
own = first_sound - device
# Both clips measured before, so that both play alike, with no measuring beside.
run([wine, play, "--measure", short_clip, long_clip])
short_peak, long_peak = peak_kilobytes(short_clip), peak_kilobytes(long_clip)
growth = long_peak - short_peak
run([wineserver, "-k"])
subprocess.run(["rm", "-rf", folder])

rows = [
    Row("time to first sound", f"{first_sound:.0f} ms", "under 300 ms", first_sound < 300,
        f"{sounded * 1000:.0f} ms to sound less {started * 1000:.0f} ms of Wine's start-up"),
    Row("  of it the player's own", f"{own:.0f} ms", "under 50 ms", own < 50,
        f"the rest is waveOutOpen: {device:.0f} ms"),
    Row("  more for a clip not measured yet", f"{measuring:.0f} ms", "at most 10 ms",
        measuring <= 10, f"{unmeasured * 1000:.0f} ms to sound, measured as it plays"),
    Row("peak memory, a 3-minute clip", f"{long_peak / 1024:.1f} MB", "under 64 MB",
        long_peak < 65536, f"{long_peak} KiB, Wine's own included"),
    Row("memory growth, 3 minutes over 3 s", f"{growth} KiB", "under 512 KiB", growth < 512,
        f"{short_peak} KiB on the 3 s clip"),
]
sys.exit(0 if publish("make bench-windows", rows) else 1)
