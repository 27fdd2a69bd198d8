#!/usr/bin/env python3
"""The soundboard's figures against their targets; exits 1 when one is missed.

measure.py PROGRAM BASELINE READ_NUMBER_BENCH

Each figure comes from runs made here and now, on this machine: the number
reader's throughput, the ratio of 100,000 main-menu passes against the
minimal C program, the system calls and processes per pass, peak memory for
ten-million-byte lines, and the CPU time spent while the program waits at a
prompt and while a clip plays. The table goes into bench/README.md.
"""
import json
import os
import pty
import subprocess
import sys
import tempfile
import time

from figures import Row, publish

program, baseline, reader_bench = (os.path.abspath(a) for a in sys.argv[1:4])
folder = tempfile.mkdtemp(prefix="wirbulak-bench-")
bin_folder = os.path.join(folder, "bin")
os.mkdir(bin_folder)


def fake_player(body):
    path = os.path.join(bin_folder, "play")
    with open(path, "w") as script:
        script.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)


def best_time(times, command, input_bytes):
    """The shortest wall-clock time of a few runs of a command on the input."""
    input_path = os.path.join(folder, "input")
    with open(input_path, "wb") as f:
        f.write(input_bytes)
    best = float("inf")
    for _ in range(times):
        with open(input_path, "rb") as typed:
            start = time.perf_counter()
            subprocess.run(command, stdin=typed, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, cwd=folder,
                           env={"PATH": bin_folder + ":/usr/bin:/bin"}, check=True)
            best = min(best, time.perf_counter() - start)
    return best


rows = []
fake_player("exit 0")

# The number reader's throughput, counted in the bytes that it consumed.
report = json.loads(subprocess.run([reader_bench, "--benchmark_format=json"], check=True,
                                   capture_output=True, text=True).stdout)
for result in report["benchmarks"]:
    speed = result["bytes_per_second"] / 1e6
    rows.append(Row(f"read number, {result['name']}", f"{speed:.0f} MB/s", "at least 200",
                    speed >= 200))

# Passes of the main menu: "4" draws the main screen again; "3" then leaves.
passes = 100000
menu_input = b"4\n" * passes + b"3\n"
ours = best_time(3, [program], menu_input)
theirs = best_time(3, [baseline], menu_input)
rows.append(Row("100,000 main-menu passes", f"ratio {ours / theirs:.2f}", "at most 1.5",
                ours / theirs <= 1.5, f"{ours:.3f} s against {theirs:.3f} s"))

# System calls per pass, with standard output into a pipe: the difference
# between runs of 2,000 and 1,000 passes, so that start-up does not count.
def system_calls(passes):
    trace = os.path.join(folder, "trace")
    with open(os.path.join(folder, "input"), "wb") as f:
        f.write(b"4\n" * passes + b"3\n")
    subprocess.run(f"strace -c -o {trace} {program} < input | cat > /dev/null", shell=True,
                   cwd=folder, env={"PATH": bin_folder + ":/usr/bin:/bin"}, check=True)
    calls = {}
    with open(trace) as report:
        for line in report:
            fields = line.split()
            if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
                calls[fields[-1]] = int(fields[3])
    return calls


few, many = system_calls(1000), system_calls(2000)
def per_pass(names, calls_few=few, calls_many=many):
    return sum(calls_many.get(n, 0) - calls_few.get(n, 0) for n in names) / 1000


everything = set(few) | set(many)
# A call that the program makes each pass counts 1 per pass; the C library
# or the kernel may add one now and then (a signal's retry, the intro's end
# a moment later), which counts a thousandth. So a figure is met below the
# next whole call.
writes = per_pass(["write"])
rows.append(Row("write calls per pass", f"{writes:.3f}", "1 per screen", writes < 1.5,
                f"{many.get('write', 0)} in 2,002 screens"))
others = per_pass(everything - {"write", "read"})
rows.append(Row("other calls per pass, besides read", f"{others:.3f}", "0", others < 0.5,
                f"{sum(many.values())} calls in all"))
processes = ["clone", "clone3", "fork", "vfork"]
started = per_pass(processes)
rows.append(Row("processes started per pass", f"{started:.3f}", "0", started < 0.5,
                f"{sum(many.get(n, 0) for n in processes)} in all (the intro's player)"))

# Peak memory for lines of ten million bytes, read from the program's own
# high-water mark while it waits at the prompt after the line: the peak that
# wait4 reports would also count this script, whose memory the child had
# before its exec.
def start_typing(typed):
    """Starts the program, types into it, and gives it a moment to take it."""
    child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, cwd=folder,
                             env={"PATH": bin_folder + ":/usr/bin:/bin"})
    child.stdin.write(typed)
    child.stdin.flush()
    time.sleep(0.5)
    return child


def peak_kilobytes(line):
    child = start_typing(line)
    with open(f"/proc/{child.pid}/status") as status:
        peak = next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))
    child.stdin.write(b"3\n")
    child.stdin.close()
    child.wait()
    return peak


for name, byte in (("digits", b"9"), ("letters", b"x"), ("spaces", b" ")):
    peak = peak_kilobytes(byte * 10000000 + b"\n")
    rows.append(Row(f"peak memory, 10 MB line of {name}", f"{peak / 1024:.2f} MB", "under 4 MB",
                    peak < 4096, f"{peak} KiB"))
short = peak_kilobytes(b"4\n")
rows.append(Row("peak memory, a short line", f"{short / 1024:.2f} MB", "under 4 MB", short < 4096,
                f"{short} KiB"))

# CPU spent by the program alone over five seconds while it waits at a prompt,
# and while a clip plays: the kernel's count of its time on a CPU, read from
# /proc/PID/schedstat in nanoseconds at the start and the end of the wait.
def cpu_nanoseconds(pid):
    with open(f"/proc/{pid}/schedstat") as schedstat:
        return int(schedstat.read().split()[0])


def cpu_over_five_seconds(typed):
    child = start_typing(typed)
    before = cpu_nanoseconds(child.pid)
    time.sleep(5)
    used = cpu_nanoseconds(child.pid) - before
    child.stdin.write(b"3\n3\n3\n")
    child.stdin.close()
    child.wait()
    return used / 1e6


def cpu_listening_five_seconds():
    """The same at the main prompt of a soundboard on a terminal, which
    listens for commands from outside as it waits."""
    runtime = os.path.join(folder, "run")
    os.mkdir(runtime, 0o700)
    # An intro that is there: one found nowhere would wait for a key.
    os.makedirs(os.path.join(folder, "aud"), exist_ok=True)
    open(os.path.join(folder, "aud", "intro.mp3"), "w").close()
    master, terminal = pty.openpty()
    child = subprocess.Popen([program], stdin=terminal, stdout=terminal, stderr=terminal,
                             cwd=folder, start_new_session=True,
                             env={"PATH": bin_folder + ":/usr/bin:/bin", "TERM": "dumb",
                                  "XDG_RUNTIME_DIR": runtime})
    os.close(terminal)
    socket = os.path.join(runtime, "wirbulak", "socket")
    for _ in range(1000):
        if os.path.exists(socket):
            break
        time.sleep(0.01)
    else:
        raise SystemExit("the soundboard on a terminal never listened")
    before = cpu_nanoseconds(child.pid)
    time.sleep(5)
    used = cpu_nanoseconds(child.pid) - before
    os.write(master, b"3\nq")
    child.wait()
    os.close(master)
    return used / 1e6


listening = cpu_listening_five_seconds()
rows.append(Row("CPU while listening 5 s at a prompt", f"{listening:.3f} ms", "under 1 ms",
                listening < 1, "the program alone, on a terminal"))

fake_player('[ "$2" = aud/dolary.mp3 ] && exec sleep 6; exit 0')
at_prompt, during_clip = cpu_over_five_seconds(b""), cpu_over_five_seconds(b"1\n2\n7\n")
rows.append(Row("CPU while waiting 5 s at a prompt", f"{at_prompt:.3f} ms", "under 1 ms",
                at_prompt < 1, "the program alone"))
rows.append(Row("CPU while a 5 s clip plays", f"{during_clip:.3f} ms", "under 1 ms",
                during_clip < 1, "the program alone, the player not counted"))

subprocess.run(["rm", "-rf", folder])
sys.exit(0 if publish("make bench", rows) else 1)
