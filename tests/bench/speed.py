"""Side-by-side speed of the renderer against Debian's xmp player (linear
interpolation), whole processes, both writing 120 s of audio to /dev/null, on
the project's own modules. xmp is a timing reference only: its output is
never read.

    python3 speed.py NATIVE_BUILD [SECONDS] [--callgrind]

For every module and every instruction-set level the processor offers, in the
default dialect and in FT2 mode, the best of several rounds (the machine may be shared) of CPU time (user + system)
and of wall time, and the speed relative to xmp by each. --callgrind adds
the instruction counts of one run of each under valgrind (a gather counts as
one instruction there, so they flatter the AVX2 level)."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LEVELS = ["scalar", "SSE2", "SSE4.1", "AVX2"]
RUNS = 11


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


def instructions(argv, scratch):
    out = os.path.join(scratch, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + argv,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise SystemExit("no instruction count from callgrind")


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
    try:
        names = ["xmrender"] + ["level %s" % LEVELS[k] for k in range(top + 1)]
        names += ["FT2 %s" % LEVELS[k] for k in range(top + 1)]
        print("speed: %s s of audio per module, best of %d rounds, taking turns; figures are xmp's time / ours "
              "(CPU time, wall time%s)" % (seconds, RUNS, ", instructions" if callgrind else ""))
        print("speed: %-22s %-10s" % ("module", "xmp CPU s") + "".join(" %-22s" % n for n in names))
        totals = [[0.0, 0.0, 0] for _ in range(len(names) + 1)]
        for module in modules():
            xmp = ["xmp", "-i", "linear", "-f", "48000", "-d", "file", "-o", "/dev/null", "--nocmd", "--norc",
                   "-l", "-t", seconds, "-q", xm_for_xmp(module, scratch)]
            ours = [[os.path.join(native, "xmrender"), module, "--seconds", seconds, "-o", "/dev/null"]]
            ours += [[os.path.join(native, "level_render"), str(k), module, seconds] for k in range(top + 1)]
            ours += [[os.path.join(native, "level_render"), str(k), module, seconds, "ft2"] for k in range(top + 1)]
            figures = timed([xmp] + ours)
            counts = [instructions(a, scratch) for a in [xmp] + ours] if callgrind else None
            row = "speed: %-22s %-10.4f" % (os.path.basename(module), figures[0][0])
            for i in range(len(ours)):
                cell = "%.2fx %.2fx" % (figures[0][0] / figures[i + 1][0], figures[0][1] / figures[i + 1][1])
                if counts:
                    cell += " %.2fx" % (counts[0] / counts[i + 1])
                row += " %-22s" % cell
            for i, f in enumerate(figures):
                totals[i][0] += f[0]
                totals[i][1] += f[1]
                if counts:
                    totals[i][2] += counts[i]
            print(row)
        row = "speed: %-22s %-10.4f" % ("all modules", totals[0][0])
        for i in range(len(names)):
            t = totals[i + 1]
            cell = "%.2fx %.2fx" % (totals[0][0] / t[0], totals[0][1] / t[1])
            if callgrind:
                cell += " %.2fx" % (totals[0][2] / t[2])
            row += " %-22s" % cell
        print(row)
        # FT2 mode against the default at each level, all modules' CPU time.
        row = "speed: %-33s" % "FT2 mode's time / default's"
        for k in range(top + 1):
            ft2, default = totals[2 + top + 1 + k], totals[2 + k]
            row += " %s %.3fx" % (LEVELS[k], ft2[0] / default[0])
            if callgrind:
                row += " (instructions %.3fx)" % (ft2[2] / default[2])
        print(row)
        print("speed: targets: >= 4x with AVX2, >= 2.8x with SSE4.1, >= 1.2x scalar; FT2 mode within 10 % of the default")
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
