"""Side-by-side speed of the renderer against Debian's xmp player (linear
interpolation), whole processes, both writing 120 s of audio to /dev/null, on
the project's own modules. xmp is a timing reference only: its output is
never read.

    python3 speed.py NATIVE_BUILD [SECONDS] [--callgrind]

For every module, in the default dialect and in FT2 mode, at 48000, 44100 and
96000 frames per second (48000 through the default engine's song, the other
rates through a song handle of their own), at every instruction-set level the
processor offers and through xmrender: the best of several rounds (the
machine may be shared) of CPU time (user + system) and of wall time, and the
speed relative to xmp at the same rate. --callgrind adds the instruction
counts of one run of each under valgrind (a gather counts as one instruction
there, so they flatter the AVX2 level), and for the trainer's tune at the
highest level the share of them outside the kernels' frame loops (the
planning, the sequencer, the final stage and the rest)."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LEVELS = ["scalar", "SSE2", "SSE4.1", "AVX2"]
MODES = ["default", "FT2"]
RATES = [48000, 44100, 96000]
RUNS = int(os.environ.get("SPEED_RUNS", "11"))


def run_once(argv):
    """CPU seconds (user + system) and wall seconds of one run, output to /dev/null."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        p = subprocess.Popen(argv, stdout=null, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
    if status != 0:
        raise SystemExit("%s failed (%d)" % (" ".join(argv), status))
    return usage.ru_utime + usage.ru_stime, wall


def timed(commands):
    """Best CPU and best wall seconds of each command over RUNS rounds. The
    commands take turns within a round, so a spell of load on a shared
    machine falls on all of them alike rather than on one."""
    best = [[float("inf"), float("inf")] for _ in commands]
    for _ in range(RUNS):
        for i, argv in enumerate(commands):
            cpu, wall = run_once(argv)
            best[i][0] = min(best[i][0], cpu)
            best[i][1] = min(best[i][1], wall)
    return [tuple(b) for b in best]


def instructions(argv, scratch, tag):
    out = os.path.join(scratch, "callgrind.%s.out" % tag)
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + argv,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise SystemExit("no instruction count from callgrind")


# The frame loops of every level, by their template names.
KERNEL = re.compile(r"\b(MixByStep|MixPairs|MixRampThenByStep|MixPairsRampThen)<")


def around_kernel(scratch, tag):
    """The share of a callgrind run's instructions outside the frame loops."""
    out = subprocess.run(["callgrind_annotate", "--threshold=100", "--auto=no", os.path.join(scratch, "callgrind.%s.out" % tag)],
                         capture_output=True, text=True, check=True).stdout
    kernel = other = 0
    for line in out.splitlines():
        m = re.match(r"\s*([\d,]+) \([ \d.]+%\)\s+(\S.*)$", line)
        if not m or "PROGRAM TOTALS" in line or "events annotated" in line:
            continue
        n = int(m.group(1).replace(",", ""))
        if KERNEL.search(m.group(2)):
            kernel += n
        else:
            other += n
    return 100.0 * other / (kernel + other)


def counted(commands, scratch):
    """Instruction counts of the commands, several under valgrind at once
    (the counts do not depend on the load)."""
    with ThreadPoolExecutor(max_workers=max(1, min(6, (os.cpu_count() or 2) // 2))) as pool:
        return list(pool.map(lambda a: instructions(a[1], scratch, a[0]), enumerate(commands)))


def xm_for_xmp(path, scratch):
    """xmp wants the format's identification text, which the trainer's own
    module leaves blank (the engine does not read it): a copy with it filled in."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if data[:17] == b"Extended Module: ":
        return path
    data[0:17] = b"Extended Module: "
    data[58:60] = (0x0104).to_bytes(2, "little")
    copy = os.path.join(scratch, os.path.basename(path))
    with open(copy, "wb") as f:
        f.write(data)
    return copy


def supported_level(native):
    r = subprocess.run([os.path.join(native, "level_render"), "9", modules()[0], "0.1"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(r.stderr.split()[1].rstrip(b","))


def modules():
    return [os.path.join(ROOT, "resources", "music.xm")] + sorted(glob.glob(os.path.join(ROOT, "tests", "fixtures", "*.xm")))


def ours(native, module, seconds, mode, rate, top):
    """xmrender, then level_render at each level: the song at 48000 Hz is the
    default engine's, at other rates a handle's (as xmrender's always is)."""
    ft2 = mode == "FT2"
    commands = [[os.path.join(native, "xmrender"), module, "--seconds", seconds, "--rate", str(rate), "-o", "/dev/null"]
                + (["--ft2"] if ft2 else [])]
    for k in range(top + 1):
        argv = [os.path.join(native, "level_render"), str(k), module, seconds]
        argv += (["ft2"] if ft2 else []) + ([str(rate)] if rate != 48000 else [])
        commands.append(argv)
    return commands


def cell(ms, ratio, count):
    text = "%7.1f %5.2fx" % (ms, ratio)
    if count is not None:
        text += " %7.1fM" % (count / 1e6)
    return text


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    callgrind = "--callgrind" in sys.argv
    native = os.path.abspath(args[0])
    seconds = args[1] if len(args) > 1 else "120"
    if not shutil.which("xmp"):
        print("speed: xmp is not installed; no comparison")
        return
    top = supported_level(native)
    scratch = tempfile.mkdtemp(prefix="speed-")
    width = 24 if callgrind else 15
    try:
        names = ["xmrender"] + LEVELS[:top + 1]
        print("speed: %s s of audio per module, best of %d rounds, taking turns; each cell: our CPU ms, xmp's CPU "
              "time / ours%s" % (seconds, RUNS, ", our instructions" if callgrind else ""))
        print("speed: %-22s %-7s %-6s %-10s" % ("module", "mode", "rate", "xmp CPU ms")
              + "".join(" %-*s" % (width, n) for n in names))
        # totals[(mode, rate)] = [xmp cpu, xmp instructions, [cpu per column], [instructions per column]]
        totals = {}
        shares = []  # around the kernel on the trainer's tune, highest level
        for module in modules():
            xmp_copy = xm_for_xmp(module, scratch)
            for rate in RATES:
                xmp = ["xmp", "-i", "linear", "-f", str(rate), "-d", "file", "-o", "/dev/null", "--nocmd", "--norc",
                       "-l", "-t", seconds, "-q", xmp_copy]
                commands = [xmp] + ours(native, module, seconds, "default", rate, top) + \
                    ours(native, module, seconds, "FT2", rate, top)
                figures = timed(commands)
                counts = counted(commands, scratch) if callgrind else [None] * len(commands)
                if callgrind and module == modules()[0]:
                    for j, mode in enumerate(MODES):
                        shares.append("%s %d %.1f %%" % (mode, rate, around_kernel(scratch, (1 + j) * len(names))))
                for j, mode in enumerate(MODES):
                    at = 1 + j * len(names)
                    row = "speed: %-22s %-7s %-6d %-10.1f" % (os.path.basename(module), mode, rate,
                                                              1000 * figures[0][0])
                    t = totals.setdefault((mode, rate), [0.0, 0, [0.0] * len(names), [0] * len(names)])
                    t[0] += figures[0][0]
                    t[1] += counts[0] or 0
                    for i in range(len(names)):
                        cpu = figures[at + i][0]
                        row += " %-*s" % (width, cell(1000 * cpu, figures[0][0] / cpu, counts[at + i]))
                        t[2][i] += cpu
                        t[3][i] += counts[at + i] or 0
                    print(row)
        for mode in MODES:
            for rate in RATES:
                t = totals[(mode, rate)]
                row = "speed: %-22s %-7s %-6d %-10.1f" % ("all modules", mode, rate, 1000 * t[0])
                for i in range(len(names)):
                    row += " %-*s" % (width, cell(1000 * t[2][i], t[0] / t[2][i], t[3][i] if callgrind else None))
                print(row)
        # Cost per output frame at each rate against 48000 Hz, all modules.
        for mode in MODES:
            for rate in RATES[1:]:
                t, base = totals[(mode, rate)], totals[(mode, 48000)]
                row = "speed: per frame, %-7s %d / 48000:" % (mode, rate)
                for i, n in enumerate(names):
                    row += " %s %.3fx" % (n, t[2][i] / base[2][i] * 48000 / rate)
                    if callgrind:
                        row += " (instructions %.3fx)" % (t[3][i] / base[3][i] * 48000 / rate)
                print(row)
        # FT2 mode against the default at each level, all modules' CPU time.
        for rate in RATES:
            ft2, default = totals[("FT2", rate)], totals[("default", rate)]
            row = "speed: FT2 mode's time / default's at %d:" % rate
            for i, n in enumerate(names):
                row += " %s %.3fx" % (n, ft2[2][i] / default[2][i])
                if callgrind:
                    row += " (instructions %.3fx)" % (ft2[3][i] / default[3][i])
            print(row)
        if shares:
            print("speed: instructions around the kernel, %s, %s: %s (target: 25 %% of the cycles)"
                  % (os.path.basename(modules()[0]), names[-1], ", ".join(shares)))
        print("speed: targets: >= 4x with AVX2, >= 2.8x with SSE4.1, >= 1.2x scalar; FT2 mode within 10 % of the "
              "default; other rates about the cost per frame of 48000")
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
