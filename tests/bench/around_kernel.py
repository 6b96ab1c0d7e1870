"""The time around the kernel: the trainer's tune through level_render at the
highest level, against the same program built from a copy of the sources
whose frame loops return at once (the kernel table's entries made empty;
everything else runs as before, the voices move as before, the output is
silence). The second's CPU time is the work around the frame loops; its
share of the first's is the figure. That build runs with warmer caches than
the real one (no sample data streams through them), so the share leans low.

    python3 around_kernel.py NATIVE_BUILD SCRATCH [SECONDS] [ROUNDS]

SCRATCH receives the copy and its build (made again each time). In each mode
(default, FT2) at each rate (48000, 44100, 96000) the two programs take
turns, pinned to one core, ROUNDS times (default 20) over SECONDS of the
tune (default 2400); the minimum and the median of each are printed. Only
the SSE4.1 and AVX2 levels take their loops from that table, so below SSE4.1
nothing is measured."""

import os
import re
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TUNE = os.path.join(ROOT, "resources", "music.xm")

# (FT2 mode, rate) of each measurement.
CASES = [(False, 48000), (True, 48000), (False, 44100), (True, 44100), (False, 96000), (True, 96000)]


def case_arguments(ft2, rate):
    """level_render's arguments after SECONDS: the mode, then the rate (none for 48000)."""
    return (["ft2"] if ft2 else []) + ([str(rate)] if rate != 48000 else [])

EMPTY = """
inline void EmptyLoop(const int16_t*, uint64_t, uint64_t, uint32_t*, uint32_t, int32_t, int32_t, int32_t, int32_t) {}
inline void EmptyRampThen(const int16_t*, uint64_t, uint64_t, uint32_t*, uint32_t, int32_t, int32_t, int32_t, int32_t,
                          uint32_t) {}

"""


def without_frame_loops(text):
    """kernel_table.h with every table entry an empty function."""
    anchor = "template <class Loops>\nconstexpr MixKernels KernelsOf()"
    if anchor not in text:
        raise SystemExit("around_kernel: kernel_table.h has no KernelsOf to empty")
    text = text.replace(anchor, EMPTY + anchor, 1)
    for table in ("constexpr MixKernels KernelsOf()", "constexpr MixKernels PairKernelsOf()"):
        start = text.index(table)
        end = text.index("\n}\n", start)
        body = text[start:end]
        body = re.sub(r"MixRampThenByStep<Loops, (true|false), KERNEL_\w+>", "EmptyRampThen", body)
        body = re.sub(r"MixPairsRampThen<Loops, KERNEL_\w+>", "EmptyRampThen", body)
        body = re.sub(r"MixByStep<Loops, (true|false), KERNEL_\w+>", "EmptyLoop", body)
        body = re.sub(r"MixPairs<Loops, KERNEL_\w+>", "EmptyLoop", body)
        if re.search(r"Mix\w+<Loops", body):
            raise SystemExit("around_kernel: a kernel of %s is left" % table)
        text = text[:start] + body + text[end:]
    return text


def copy_sources(source):
    """The project's files into source: those git tracks, or, outside a
    checkout, everything but the build folders."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True)
    if listed.returncode != 0:
        shutil.copytree(ROOT, source, ignore=shutil.ignore_patterns("build", ".git"))
        return
    for name in listed.stdout.decode().split("\0"):
        if name and os.path.isfile(os.path.join(ROOT, name)):
            os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
            shutil.copy2(os.path.join(ROOT, name), os.path.join(source, name))


def build_loops_off(scratch):
    source = os.path.join(scratch, "src")
    shutil.rmtree(scratch, ignore_errors=True)
    copy_sources(source)
    table = os.path.join(source, "music", "mix", "kernel_table.h")
    with open(table) as f:
        text = without_frame_loops(f.read())
    with open(table, "w") as f:
        f.write(text)
    tree = os.path.join(scratch, "build")
    subprocess.run(["cmake", "-S", source, "-B", tree, "-DORVALIS_TESTS=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", tree, "--target", "level_render", "-j", str(os.cpu_count() or 2)], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(tree, "level_render")


def user_time(argv, core):
    pid = os.fork()
    if pid == 0:
        os.sched_setaffinity(0, {core})
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.dup2(null, 2)
        os.execv(argv[0], argv)
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        raise SystemExit("around_kernel: %s failed (%d)" % (" ".join(argv), status))
    return usage.ru_utime


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    whole = os.path.join(os.path.abspath(sys.argv[1]), "level_render")
    seconds = sys.argv[3] if len(sys.argv) > 3 else "2400"
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    probe = subprocess.run([whole, "9", TUNE, "0.1"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    level = int(probe.stderr.split()[1].rstrip(b","))
    if level < 2:
        print("around the kernel: not measured (the highest level here, %d, has no kernel table)" % level)
        return
    loops_off = build_loops_off(os.path.abspath(sys.argv[2]))
    core = min(os.sched_getaffinity(0))
    print("around the kernel: %s, highest level, user CPU ms of the whole render / with the frame loops empty, "
          "%d rounds each (target: 25 %% of the cycles):" % (os.path.basename(TUNE), rounds))
    for ft2, rate in CASES:
        extra = case_arguments(ft2, rate)
        times = {whole: [], loops_off: []}
        for _ in range(rounds):
            for program in (whole, loops_off):
                times[program].append(user_time([program, "9", TUNE, seconds] + extra, core))
        low = [min(times[p]) for p in (whole, loops_off)]
        mid = [statistics.median(times[p]) for p in (whole, loops_off)]
        print("  %-7s %5d Hz: minimum %.1f / %.1f = %.1f %%, median %.1f / %.1f = %.1f %%"
              % ("FT2" if ft2 else "default", rate, 1000 * low[0], 1000 * low[1],
                 100 * low[1] / low[0], 1000 * mid[0], 1000 * mid[1], 100 * mid[1] / mid[0]))


if __name__ == "__main__":
    main()
