#!/usr/bin/env python3
"""How soon a stop is silence, how soon a replacing clip sounds, and how late
the call's microphone carries the user's voice; exits 1 when a target is
missed.

stops.py PROGRAM
stops.py --windows WINE WIRBULAK_EXE PLAY_EXE

On a PulseAudio server of the benchmark's own, for each player installed
(or for play.exe, with the Windows build under Wine, whose sound goes to
the server), with a soundboard on a terminal of its own: from each kind of
stop (Ctrl-C typed, --stop, a clip from outside that replaces the one
playing, the terminal closed; on POSIX systems the hang-up of the command
whose clip plays and SIGTERM too) to the clip's last sound on the sink,
against 20 ms; and from a
--play that replaces a clip to its first sound, against the same --play
when nothing plays (at most +10 ms). Under Wine a command takes some 100 ms
to come up before it can ask for anything: that start-up, measured apart,
is not counted in a stop asked for by a command. The replacing clip begins
with 0.2 s of silence, so that its first sound is not the old clip's last.
Then, with --microphone (not on Windows): from the user's voice on their
own microphone to the same in the Wirbulak microphone, against 30 ms. The
best of several rounds; the table goes into bench/README.md.
"""
import atexit
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import server
from figures import Row, publish

RUNS = 5
windows = sys.argv[1] == "--windows"
folder = tempfile.mkdtemp(prefix="wirbulak-stops-")
runtime = os.path.join(folder, "run")
os.mkdir(runtime, 0o700)
work = os.path.join(folder, "work")
os.makedirs(os.path.join(work, "aud"))
environment = dict(os.environ, HOME=folder, XDG_RUNTIME_DIR=runtime, LC_ALL="C",
                   WINEDEBUG="-all", WINEPREFIX=os.path.join(folder, "prefix"))
if windows:
    # Started in the working folder, the soundboard runs the play.exe beside
    # it on the working folder's clips.
    wine = server.Wine(folder, sys.argv[2:5], environment)
    program = [wine.wine, os.path.join(wine.folder, "wirbulak.exe")]
    PLAYERS = {"play.exe": []}
else:
    program = [os.path.abspath(sys.argv[1])]
    PLAYERS = {name: [f"--player={name}"] for name in ("play", "mpg123", "ffplay", "mpv")
               if shutil.which(name) is not None}


def sox(*arguments):
    subprocess.run(["sox", "-n", *arguments], check=True)


sox("-r", "44100", os.path.join(work, "aud", "intro.mp3"), "trim", "0", "0.1")
sox(os.path.join(work, "aud", "dolary.mp3"), "synth", "3", "sine", "440", "vol", "0.5")
sox(os.path.join(work, "aud", "dziaba.mp3"), "synth", "0.7", "sine", "660", "vol", "0.5",
    "pad", "0.2", "0")
tone = os.path.join(folder, "tone.wav")
sox(tone, "synth", "0.3", "sine", "440", "vol", "0.5")


def command(*arguments):
    return subprocess.Popen([*program, *arguments], cwd=work, env=environment,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def clean_up():
    if windows:
        wine.end()
    subprocess.run(["pulseaudio", "--kill"], env=environment)
    shutil.rmtree(folder, ignore_errors=True)


atexit.register(clean_up)
server.start(folder, environment)
if windows:
    wine.start()


def start_up():
    """How long a command takes to come up: until it has refused a clip that
    is none, which it does before it asks the soundboard anything."""
    started = time.monotonic()
    refused = subprocess.Popen([*program, "--play=none"], cwd=work, env=environment,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    refused.stderr.readline()
    up = time.monotonic() - started
    refused.wait()
    return up


# Not counted in a stop that a command asks for, the best against the best;
# next to nothing natively.
command_start_up = min(start_up() for _ in range(RUNS)) if windows else 0.0
# The stops: a loud sample is one of the clip's, not of its fading edge.
recording = server.Recording(environment, loud=1000)


def stopped_by(soundboard, name, stop):
    """From the stop to the last sound of clip 7, played from outside; not
    of a clip that replaces it, which begins with 0.2 s of silence."""
    clip = command("--play=7", *PLAYERS[name])
    recording.arm()
    recording.wait([0])
    stopped_at = time.monotonic()
    recording.last_only_before(stopped_at + 0.15)
    stop(soundboard, clip)
    last = recording.last_sound(0)
    clip.wait()
    return last - stopped_at


def typed_ctrl_c(soundboard, name):
    soundboard.expect(b"23 - WROC\r\n? ")
    soundboard.type(b"1\n2\n")
    soundboard.wait("the list")
    recording.arm()
    soundboard.type(b"7\n")
    recording.wait([0])
    stopped_at = time.monotonic()
    soundboard.type(b"\x03")
    last = recording.last_sound(0)
    soundboard.expect(b"3 - KONIEC\r\n\r\n? ")
    soundboard.type(b"3\n")
    soundboard.wait("its menu")
    return last - stopped_at


# Each stop, and whether a command of its own asks for it. On Windows the
# clip of a command that hangs up plays on.
STOPS = {
    "--stop": (lambda soundboard, clip: command("--stop").wait(), True),
    "a replacing clip": (lambda soundboard, clip: command("--play=1").wait(), True),
}
if not windows:
    STOPS["a hang-up"] = (lambda soundboard, clip: clip.kill(), False)
# Those that end the soundboard, each of a soundboard of its own.
ENDINGS = {"a closed console" if windows else "a closed terminal":
           lambda soundboard, clip: soundboard.close()}
if not windows:
    ENDINGS["SIGTERM"] = lambda soundboard, clip: soundboard.process.send_signal(signal.SIGTERM)


def first_sound_of_clip_1(name, replacing):
    """From a --play=1 to its first sound, with clip 7 playing or nothing."""
    old = command("--play=7", *PLAYERS[name]) if replacing else None
    if old:
        recording.arm()
        recording.wait([0])
    started = recording.arm(first_after=0.1)
    new = command("--play=1")
    (first,) = recording.wait([0])
    new.wait()
    if old:
        old.wait()
    return first - started


rows = []
for name in PLAYERS:
    soundboard = server.Listening([*program, *PLAYERS[name]], work, environment, windows)
    figures = {"Ctrl-C": min(typed_ctrl_c(soundboard, name) for _ in range(RUNS))}
    for kind, (stop, by_command) in STOPS.items():
        figures[kind] = min(stopped_by(soundboard, name, stop) for _ in range(RUNS))
        if by_command:
            figures[kind] -= command_start_up
    alones = [first_sound_of_clip_1(name, False) for _ in range(RUNS)]
    alone, spread = min(alones), statistics.median(alones) - min(alones)
    replacing = min(first_sound_of_clip_1(name, True) for _ in range(RUNS))
    soundboard.end()
    for kind, stop in ENDINGS.items():
        ends = []
        for _ in range(RUNS):
            soundboard = server.Listening([*program, *PLAYERS[name]], work, environment, windows)
            ends.append(stopped_by(soundboard, name, stop))
            soundboard.process.wait()
            soundboard.close()
        figures[kind] = min(ends)
    for kind, seconds in figures.items():
        detail = "to the clip's last sound on the sink"
        if windows and STOPS.get(kind, (None, False))[1]:
            detail += f", less the command's {command_start_up * 1000:.0f} ms of start-up"
        rows.append(Row(f"{kind} to silence, {name}", f"{seconds * 1000:.0f} ms", "at most 20 ms",
                        seconds <= 0.02, detail))
    # A player whose own start varies more than a few milliseconds from
    # round to round cannot show them: its figure is shown, not judged.
    added = (replacing - alone) * 1000
    varies = "" if spread <= 0.005 else f"; {name} alone varies by {spread * 1000:.0f} ms"
    rows.append(Row(f"a replacing clip's first sound, {name}", f"{added:+.0f} ms",
                    "at most +10 ms", added <= 10,
                    f"{replacing * 1000:.0f} ms against {alone * 1000:.0f} ms replacing nothing"
                    + varies, judged=spread <= 0.005))

if windows:
    recording.end()
    sys.exit(0 if publish("make bench-windows: stops", rows) else 1)

# The microphone: the user's voice on their own and in the Wirbulak one,
# each looped into one of the tap's halves in the same way, so that both
# are recorded on one clock.
server.pactl(environment, "load-module", "module-null-sink", "sink_name=voice")
soundboard = server.Listening([*program, "--microphone=voice.monitor"], work, environment)
for source, sink in (("voice.monitor", "speakers"), ("wirbulak_microphone", "cable")):
    server.pactl(environment, "load-module", "module-loopback", f"source={source}",
                 f"sink={sink}", "latency_msec=20")
delays = []
for _ in range(RUNS + 1):
    recording.arm()
    subprocess.run(["paplay", "-d", "voice", tone], env=environment, check=True)
    own, carried = recording.wait([0, 1])
    recording.last_sound(0)
    delays.append(carried - own)
soundboard.end()
recording.end()
delay = min(delays[1:])
rows.append(Row("the voice's delay in the Wirbulak microphone", f"{delay * 1000:.0f} ms",
                "at most 30 ms", delay <= 0.03, "from the user's microphone to the new one"))
sys.exit(0 if publish("make bench: stops and the microphone", rows) else 1)
