"""The benchmarks' own PulseAudio server, with two outputs that are the
halves of one stereo null sink, and a recording of that sink as it comes,
which tells when each output first sounded (and, for a stop, last)."""
import array
import fcntl
import os
import pty
import re
import shutil
import select
import struct
import subprocess
import termios
import threading
import tty
import time

RATE = 48000


def pactl(environment, *arguments):
    return subprocess.run(["pactl", *arguments], env=environment, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def start(folder, environment):
    with open(os.path.join(folder, "server.pa"), "w") as script:
        script.write("load-module module-native-protocol-unix\n")
    subprocess.run(["pulseaudio", "-n", "-F", os.path.join(folder, "server.pa"),
                    "--daemonize=yes", "--exit-idle-time=-1"], env=environment, check=True)
    for _ in range(100):
        if pactl(environment, "info"):
            break
        time.sleep(0.05)
    pactl(environment, "load-module", "module-null-sink", "sink_name=tap", "channels=2",
          "channel_map=front-left,front-right", "sink_properties=device.description=Tap")
    # Described as well as named: Windows knows its devices by description.
    for sink, channel in (("speakers", "front-left"), ("cable", "front-right")):
        pactl(environment, "load-module", "module-remap-sink", f"sink_name={sink}", "master=tap",
              "channels=1", "channel_map=mono", f"master_channel_map={channel}", "remix=no",
              f"sink_properties=device.description={sink.capitalize()}")
    pactl(environment, "set-default-sink", "speakers")


class Wine:
    """The Windows build under Wine (WINE WIRBULAK_EXE PLAY_EXE): the two
    programs in a folder of their own, and a wineserver for the prefix that
    the environment names."""

    def __init__(self, folder, arguments, environment):
        self.wine, self.environment = os.path.abspath(arguments[0]), environment
        self.wineserver = os.path.join(os.path.dirname(self.wine), "wineserver64")
        if not os.path.exists(self.wineserver):
            self.wineserver = os.path.join(os.path.dirname(self.wine), "wineserver")
        self.folder = os.path.join(folder, "program")
        os.makedirs(os.path.join(self.folder, "aud"))
        for exe in arguments[1:3]:
            shutil.copy(exe, self.folder)

    def start(self):
        """A wineserver that stays, so that no run pays for starting one."""
        os.mkdir(self.environment["WINEPREFIX"])
        # The first program in the new prefix makes it and starts Wine's
        # services once ("wineboot -i" would start a second service manager).
        for line in ([self.wineserver, "-p"], [self.wine, "cmd", "/c", "exit"]):
            subprocess.run(line, env=self.environment, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

    def await_sound(self, recording, clip):
        """Plays the clip with play.exe until the recording hears it on its
        first channel: in a new prefix Wine may lose the whole sound of a
        short clip, on the first plays or a few more."""
        for _ in range(30):
            recording.arm()
            subprocess.run([self.wine, os.path.join(self.folder, "play.exe"), clip],
                           env=self.environment, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            if recording.first_sounds([0], 3) is not None:
                return
        raise SystemExit("Wine's sound was not heard in 30 plays")

    def end(self):
        subprocess.run([self.wineserver, "-k"], env=self.environment)


class Recording:
    """A source (the tap's monitor, whose two channels are the two sinks),
    read as it comes: when each channel first sounded since arm(), and when
    it last did."""

    def __init__(self, environment, source="tap.monitor", channels=2, loud=328):
        self.loud, self.channels = loud, channels
        self.lock = threading.Lock()
        self.armed_at = self.first_from = self.last_until = None
        self.first = [None] * channels
        self.last = [None] * channels
        self.recorder = subprocess.Popen(
            ["parec", "--raw", "--format=s16le", f"--channels={channels}", f"--rate={RATE}",
             "--latency-msec=10", "-d", source],
            env=environment, stdout=subprocess.PIPE)
        threading.Thread(target=self.listen, daemon=True).start()

    def listen(self):
        width = 2 * self.channels
        while True:
            piece = self.recorder.stdout.read1(65536)
            arrived = time.monotonic()
            if not piece:
                return
            samples = array.array("h", piece[:len(piece) // width * width])
            frames = len(samples) // self.channels
            with self.lock:
                if self.armed_at is None:
                    continue
                for channel in range(self.channels):
                    heard = samples[channel::self.channels]
                    # max and min look at every sample without a loop in Python,
                    # which would take a core of its own from the players.
                    if max(max(heard), -min(heard)) <= self.loud:
                        continue
                    loud = [i for i, sample in enumerate(heard) if abs(sample) > self.loud]
                    first, last = (arrived - (frames - 1 - loud[i]) / RATE for i in (0, -1))
                    if last > self.armed_at and (self.last_until is None or first < self.last_until):
                        self.last[channel] = max(
                            arrived - (frames - 1 - i) / RATE for i in loud
                            if self.last_until is None or arrived - (frames - 1 - i) / RATE < self.last_until)
                    if self.first[channel] is None and last > self.first_from:
                        self.first[channel] = next(
                            arrived - (frames - 1 - i) / RATE for i in loud
                            if arrived - (frames - 1 - i) / RATE > self.first_from)

    def arm(self, first_after=0.0):
        """From now on the sound on each channel counts; its first sound only
        from `first_after` seconds on."""
        with self.lock:
            self.last_until = None
            self.first = [None] * self.channels
            self.last = [None] * self.channels
            self.armed_at = time.monotonic()
            self.first_from = self.armed_at + first_after
            return self.armed_at

    def wait(self, channels):
        """When each of the channels first sounded since arm(). Wine may take
        long to open its first sound device."""
        firsts = self.first_sounds(channels, 120)
        if firsts is None:
            raise SystemExit(f"no sound on channel(s) {channels} within 120 s")
        return firsts

    def first_sounds(self, channels, seconds):
        """When each of the channels first sounded since arm(), or None where
        one stays silent for `seconds`."""
        for _ in range(seconds * 100):
            with self.lock:
                if all(self.first[c] is not None for c in channels):
                    return [self.first[c] for c in channels]
            time.sleep(0.01)
        return None

    def last_only_before(self, until):
        """From now on the last sound counts only before the time `until`."""
        with self.lock:
            self.last_until = until

    def last_sound(self, channel, quiet_for=0.3):
        """When the channel last sounded, once it has been quiet for a while."""
        while True:
            with self.lock:
                last = self.last[channel]
            if last is not None and time.monotonic() - last > quiet_for:
                return last
            time.sleep(0.01)

    def end(self):
        self.recorder.kill()


# What a console writes besides the text: Wine's draws its screen with
# escape sequences, and ends lines with a carriage return more.
CONSOLE_CODES = re.compile(rb"\x1b(\[[0-9;?]*[A-Za-z]|\][^\x07]*\x07)|\r")


class Listening:
    """A soundboard on a terminal of its own, which takes the commands from
    outside, at its main menu; what it writes is read and dropped. The text
    awaited is looked for without the console's escape sequences and
    carriage returns."""

    def __init__(self, command, folder, environment, wine_console=False):
        master, terminal = pty.openpty()
        # A terminal has a size; Wine's console draws a screen of thousands
        # of lines on one without.
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        # Wine's console takes the keys raw, Enter as a carriage return, once
        # it has set the terminal so; keys typed before would be taken by
        # the terminal's own line editing. Ctrl-C stays a signal, which Wine
        # turns into the console's Ctrl-C.
        self.enter = b"\r" if wine_console else b"\n"
        if wine_console:
            tty.setraw(terminal)
            modes = termios.tcgetattr(terminal)
            modes[3] |= termios.ISIG
            termios.tcsetattr(terminal, termios.TCSANOW, modes)
        self.master = master
        # The terminal is the soundboard's own, as a terminal window's is:
        # its Ctrl-C reaches it.
        self.process = subprocess.Popen(command, cwd=folder, env=dict(environment, TERM="dumb"),
                                        stdin=terminal, stdout=terminal, stderr=terminal,
                                        start_new_session=True,
                                        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(terminal)
        self.lock = threading.Lock()
        self.shown = threading.Event()
        self.expect(b"3 - KONIEC\r\n\r\n? ")
        self.open = True
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        self.wait("its menu")

    def read(self):
        while self.open:
            if not select.select([self.master], [], [], 0.05)[0]:
                continue
            try:
                piece = os.read(self.master, 4096)
            except OSError:
                return
            if not piece:
                return
            with self.lock:
                self.seen = (self.seen + piece)[-4096:]
                if self.awaited in CONSOLE_CODES.sub(b"", self.seen):
                    self.shown.set()

    def expect(self, text):
        """wait() returns once `text` has been written from now on."""
        # Wine's console moves the cursor past a prompt's last space
        # rather than write it.
        with self.lock:
            self.awaited, self.seen = CONSOLE_CODES.sub(b"", text).rstrip(b" "), b""
            self.shown.clear()

    def wait(self, what):
        if not self.shown.wait(30):
            raise SystemExit(f"the soundboard on a terminal never showed {what}")

    def type(self, keys):
        """Types the keys, each line feed as the terminal's Enter."""
        os.write(self.master, keys.replace(b"\n", self.enter))

    def close(self):
        """Closes the terminal, as its window is closed; once only."""
        if self.open:
            self.open = False
            self.reader.join()
            os.close(self.master)

    def end(self):
        self.type(b"3\nq")
        self.process.wait()
        self.close()
