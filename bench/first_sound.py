#!/usr/bin/env python3
"""Time from the Enter that picks a clip to its first sound; exits 1 when a
target is missed.

first_sound.py PROGRAM
first_sound.py --windows WINE WIRBULAK_EXE PLAY_EXE

On a PulseAudio server of the benchmark's own, for each player installed
(or for play.exe, with the Windows build under Wine, whose sound goes to
the server):
the time from the Enter that picks a clip to its first sound on the sink,
against the same player started on the same file by the benchmark itself;
and, with --monitor, how far apart the first sounds on the two outputs
come. The best of several rounds, after one to warm the caches. The sinks are
the two halves of one stereo null sink, recorded in one stream: each
sample's time is known from when its piece of the recording arrived, and
the recording's own delay is the same for the program and the player alone.
The table goes into bench/README.md.
"""
import atexit
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import server
from figures import Row, publish

windows = sys.argv[1] == "--windows"
RATE = server.RATE
RUNS = 11
# The commands the program gives each player for a clip on the default
# output, so that the player alone is timed as the program starts it.
PLAYERS = {
    name: command + ["aud/dolary.mp3"]
    for name, command in {
        "play": ["play", "-q"],
        "mpg123": ["mpg123", "-q", "--no-control"],
        "ffplay": ["ffplay", "-nodisp", "-autoexit", "-loglevel", "error"],
        "mpv": ["mpv", "--no-video", "--no-input-terminal", "--msg-level=all=error",
                "--no-msg-color", "--ao=pulse,"],
    }.items()
}

folder = tempfile.mkdtemp(prefix="wirbulak-first-sound-")
runtime = os.path.join(folder, "run")
os.mkdir(runtime, 0o700)
work = os.path.join(folder, "work")
os.makedirs(os.path.join(work, "aud"))
# Where the soundboard runs for each: the working folder with the clips.
FOLDERS = {}
environment = dict(os.environ, HOME=folder, XDG_RUNTIME_DIR=runtime, LC_ALL="C",
                   SOX_OPTS="-V1", WINEDEBUG="-all", WINEPREFIX=os.path.join(folder, "prefix"))
if windows:
    # Both programs in a folder of their own. Started elsewhere, the
    # soundboard runs the play.exe beside it directly; in its own folder it
    # runs play.exe aud/<file> > NUL through cmd.exe. Each against play.exe
    # as a user starts it alone, at cmd's prompt: under Wine a program that
    # a Windows program starts takes some 100 ms longer to come up than one
    # that wine starts from Linux.
    windows_build = server.Wine(folder, sys.argv[2:5], environment)
    wine, own = windows_build.wine, windows_build.folder
    soundboard_command = [wine, os.path.join(own, "wirbulak.exe")]
    player = "Z:" + os.path.join(own, "play.exe").replace("/", "\\")
    PLAYERS = {
        "play.exe, started elsewhere": [wine, "cmd.exe", "/c",
                                        f"{player} aud\\dolary.mp3 > NUL"],
        "play.exe, in its own folder": [wine, "cmd.exe", "/c", "play.exe aud/dolary.mp3 > NUL"],
    }
    FOLDERS = {"play.exe, in its own folder": own}
    line_end = b"\r\n"
else:
    soundboard_command = [os.path.abspath(sys.argv[1])]
    line_end = b"\n"
for place in {work, *FOLDERS.values()}:  # clip 7 of the list
    subprocess.run(["sox", "-n", os.path.join(place, "aud", "dolary.mp3"), "synth", "0.5",
                    "sine", "440", "vol", "0.5"], check=True)
# A silent intro, so that a soundboard on a terminal goes on to its menu.
subprocess.run(["sox", "-n", "-r", "44100", os.path.join(work, "aud", "intro.mp3"), "trim", "0",
                "0.1"], check=True)


def pactl(*arguments):
    return server.pactl(environment, *arguments)


def start_server():
    server.start(folder, environment)


class Recording(server.Recording):
    def __init__(self):
        super().__init__(environment)


def read_until(stream, ending):
    seen = b""
    while not seen.endswith(ending):
        byte = stream.read(1)
        if not byte:
            raise SystemExit("the program ended before its prompt")
        seen += byte


def player_alone(recording, name):
    started = recording.arm()
    player = subprocess.Popen(PLAYERS[name], cwd=FOLDERS.get(name, work), env=environment,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    (first,) = recording.wait([0])
    player.wait()
    return first - started


def through_the_program(recording, name, options, channels):
    """The program at the list of clips; its first sound(s) after the Enter of 7."""
    player = [] if windows else [f"--player={name}"]
    soundboard = subprocess.Popen(soundboard_command + player + options,
                                  cwd=FOLDERS.get(name, work),
                                  env=environment, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    soundboard.stdin.write(b"1\n2\n")
    soundboard.stdin.flush()
    read_until(soundboard.stdout, b"23 - WROC" + line_end + b"? ")
    started = recording.arm()
    soundboard.stdin.write(b"7\n")
    soundboard.stdin.flush()
    firsts = recording.wait(channels)
    read_until(soundboard.stdout, b"3 - WROC" + line_end * 2 + b"? ")  # the generator's again
    soundboard.stdin.write(b"3\n3\n")
    soundboard.stdin.close()
    soundboard.stdout.read()
    soundboard.wait()
    return [first - started for first in firsts]


def play_command(recording, name):
    """wirbulak --play=7: from its start to the clip's first sound."""
    started = recording.arm()
    command = subprocess.Popen(soundboard_command + ["--play=7", f"--player={name}"], cwd=work,
                               env=environment, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    (first,) = recording.wait([0])
    command.wait()
    return first - started


def Listening(name):
    return server.Listening(soundboard_command + [f"--player={name}"], work, environment)


def bests(*measures):
    """The best (the least) of each measure over RUNS rounds that take them
    in turn, after one that warms the caches, and how far its median lies
    from its best. What the program adds to a player shows in every round;
    what the machine adds now and then does not show in the best of them.
    """
    for measure in measures:
        measure()
    rounds = [[measure() for measure in measures] for _ in range(RUNS)]
    columns = list(zip(*rounds))
    return [min(c) for c in columns], [statistics.median(c) - min(c) for c in columns]


# A player whose own start varies by more than this from round to round
# (ffplay's stream waits for the sink's next period now and then; mpv takes
# its time to come up) cannot show a few milliseconds more or less: its
# figures are shown, and the players that start the same way every time
# are the ones that judge the program.
STEADY = 0.005


def clean_up():
    """Ends the servers and takes the folder away, whatever ended the run."""
    if windows:
        windows_build.end()
    subprocess.run(["pulseaudio", "--kill"], env=environment)
    shutil.rmtree(folder, ignore_errors=True)


atexit.register(clean_up)
start_server()
if windows:
    windows_build.start()
recording = Recording()
if windows:
    windows_build.await_sound(recording, os.path.join(work, "aud", "dolary.mp3"))
rows = []
for name in PLAYERS:
    if not windows and shutil.which(name) is None:
        continue
    def gap_between_outputs():
        speakers, cable = through_the_program(recording, name, ["-d", "cable", "--monitor"],
                                              [0, 1])
        return abs(speakers - cable)

    def added_row(what, ours, bare, spread):
        """What the program adds to the bare player, judged where the player
        itself starts the same way every round."""
        added = (ours - bare) * 1000
        varies = "" if spread <= STEADY else f"; {name} alone varies by {spread * 1000:.0f} ms"
        return Row(what, f"{added:+.0f} ms", "at most +10 ms", added <= 10,
                   f"{ours * 1000:.0f} ms against {bare * 1000:.0f} ms alone" + varies,
                   judged=spread <= STEADY)

    def not_measured_yet():
        """The same with the clips' loudness measured anew: no cache."""
        shutil.rmtree(os.path.join(folder, ".cache"), ignore_errors=True)
        return through_the_program(recording, name, [], [0])[0]

    (alone, ours, gap), (spread, _, _) = bests(
        lambda: player_alone(recording, name),
        lambda: through_the_program(recording, name, [], [0])[0], gap_between_outputs)
    rows.append(added_row(f"Enter to first sound, {name}", ours, alone, spread))
    if not windows:
        (alone, cold), (spread, _) = bests(lambda: player_alone(recording, name),
                                           not_measured_yet)
        rows.append(added_row(f"Enter to first sound, no clip measured yet, {name}", cold,
                              alone, spread))
    if not windows:
        # --play, with no soundboard and through one that runs.
        (alone, by_itself), (spread, _) = bests(lambda: player_alone(recording, name),
                                                lambda: play_command(recording, name))
        rows.append(added_row(f"--play to first sound, alone, {name}", by_itself, alone, spread))
        soundboard = Listening(name)
        (alone, through), (spread, _) = bests(lambda: player_alone(recording, name),
                                              lambda: play_command(recording, name))
        soundboard.end()
        rows.append(added_row(f"--play to first sound, through a soundboard, {name}", through,
                              alone, spread))
    rows.append(Row(f"--monitor, gap between outputs, {name}", f"{gap * 1000:.0f} ms",
                    "at most 50 ms", gap <= 0.05, "between the first sounds on the two"))
recording.end()
if not rows:
    raise SystemExit("no player installed")
sys.exit(0 if publish("make bench-windows: first sound" if windows else "make bench: first sound",
                      rows) else 1)
