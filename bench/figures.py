"""The figure table that every benchmark prints and keeps in bench/README.md.

A row is one figure against its target. publish() prints the table, writes it
between the section's two marker lines of the README that BENCH_FIGURES names
(a copy of bench/README.md, made where it is missing; bench/README.md itself
where the variable is unset), with the date and the machine it was measured
on, and tells whether every target was met.
"""
import datetime
import os
import platform
import shutil


class Row:
    """A figure against its target; one that is not `judged` is shown beside
    the others but cannot miss (what a player does by itself, say)."""

    def __init__(self, what, figure, target, met, detail="", judged=True):
        self.what, self.figure, self.target, self.detail = what, figure, target, detail
        self.met, self.judged = met or not judged, judged


def machine():
    """The machine in a few words: CPU model, cores, memory, system."""
    model = "unknown CPU"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as meminfo:
        memory = int(meminfo.readline().split()[1]) / 1024 / 1024
    system = platform.system()
    if os.path.exists("/etc/os-release"):
        with open("/etc/os-release") as release:
            for line in release:
                if line.startswith("PRETTY_NAME="):
                    system = line.split("=", 1)[1].strip().strip('"')
    return f"{model}, {os.cpu_count()} cores, {memory:.0f} GiB, {system}"


def table(rows):
    width = max(len(r.what) for r in rows)
    lines = [f"{'measure':<{width}}  {'figure':<13} {'target':<14} {'':<6} detail"]
    for r in rows:
        lines.append(f"{r.what:<{width}}  {r.figure:<13} {r.target:<14} "
                     f"{'shown' if not r.judged else 'met' if r.met else 'MISSED':<6} "
                     f"{r.detail}".rstrip())
    return "\n".join(lines) + "\n"


def publish(section, rows):
    """Prints the rows, puts them in the README's section; False if a target was missed."""
    text = table(rows)
    print(text, end="")
    tracked = os.path.join(os.path.dirname(os.path.abspath(__file__)), "README.md")
    readme = os.environ.get("BENCH_FIGURES") or tracked
    if not os.path.exists(readme):
        shutil.copy(tracked, readme)
    with open(readme) as f:
        content = f.read()
    begin, end = f"<!-- figures of {section} -->\n", f"<!-- end of {section} -->\n"
    if begin not in content or end not in content:
        raise SystemExit(f"bench/README.md has no markers for {section}")
    head, rest = content.split(begin, 1)
    _, tail = rest.split(end, 1)
    stamp = f"Measured {datetime.date.today()} on {machine()}.\n\n"
    with open(readme, "w") as f:
        f.write(head + begin + stamp + "```\n" + text + "```\n" + end + tail)
    missed = [r.what for r in rows if not r.met]
    if missed:
        print("missed: " + "; ".join(missed))
    return not missed
