"""The time around the kernel: the trainer's tune through level_render at the
highest level, against the same program built from a copy of the sources
whose frame loops return at once (the kernel table's entries made empty;
everything else runs as before, the voices move as before, the output is
silence). The second's CPU time is the work around the frame loops; its
share of the first's is the figure.

    python3 around_kernel.py NATIVE_BUILD SCRATCH [SECONDS] [ROUNDS] [--reads]

SCRATCH receives the copies and their builds (made again each time). In each
mode (default, FT2) at each rate (48000, 44100, 96000) the two programs take
turns, pinned to one core, ROUNDS times (default 20) over SECONDS of the
tune (default 2400); the median of the rounds' ratios is printed, and the
minimum and the median of each program's times. Only the SSE4.1 and AVX2
levels take their loops from that table, so below SSE4.1 nothing is
measured.

Without the loops no sample data streams through the cache, so the work
around them may find its records there more often than in the real program.
--reads measures what that is worth: two more builds whose stand-ins read
one byte of every cache line of frames the real loop would read, from the
sample data or from one small buffer instead; their difference is the cost
of the lines the loops bring in to the rest, and of those reads' misses."""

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


# The stand-ins for the frame loops: template <int BYTES (per frame read),
# bool BACKWARD>, GLOBALS and READS filled in by kind: an empty body, or one
# load per cache line of the frames the real loop reads, from the sample data
# or from one small buffer instead, as often.
EMPTY = """
GLOBALS
template <int BYTES, bool BACKWARD>
inline void EmptyLoop(const int16_t* data, uint64_t position, uint64_t step, uint32_t*, uint32_t n, int32_t, int32_t,
                      int32_t, int32_t) {
    (void)data, (void)position, (void)step, (void)n;
    READS
}
template <int BYTES, bool BACKWARD>
inline void EmptyRampThen(const int16_t* data, uint64_t position, uint64_t step, uint32_t* out, uint32_t n, int32_t a,
                          int32_t b, int32_t c, int32_t d, uint32_t) {
    EmptyLoop<BYTES, BACKWARD>(data, position, step, out, n, a, b, c, d);
}

"""

READS = """
    if (n == 0) return;
    // Frames low .. high + 1: the last step's frame and the one after it.
    uint64_t last = BACKWARD ? position - step * (n - 1) : position + step * (n - 1);
    uint64_t low = (BACKWARD ? last : position) >> 32, high = (BACKWARD ? position : last) >> 32;
    const uint8_t* base = FROM;
    uint32_t sum = 0;
    for (uint64_t at = 0; at < (high - low + 2) * BYTES; at += 64) sum += base[INDEX];
    emptyLoopSink += sum;
"""


def reads(source, index):
    """READS from source at index (both masked alike, so that the two kinds run the same instructions)."""
    return READS.replace("FROM", source).replace("INDEX", index)


SINK = "[[maybe_unused]] uint32_t emptyLoopSink;\n"
# name: (globals, body)
STAND_INS = {
    "empty": ("", ""),
    "reads": (SINK, reads("reinterpret_cast<const uint8_t*>(data) + BYTES * low", "at & 0x7fffffffffffffff")),
    "reads elsewhere": (SINK + "[[maybe_unused]] uint8_t emptyLoopLines[8192];\n",
                        reads("emptyLoopLines", "at & 8191")),
}


def stand_ins(kind):
    globals_, body = STAND_INS[kind]
    return EMPTY.replace("GLOBALS\n", globals_).replace("    READS\n", body.lstrip("\n"))


def without_frame_loops(text, kind="empty"):
    """kernel_table.h with every table entry a stand-in of that kind."""
    anchor = "template <class Loops>\nconstexpr MixKernels KernelsOf()"
    if anchor not in text:
        raise SystemExit("around_kernel: kernel_table.h has no KernelsOf to empty")
    text = text.replace(anchor, stand_ins(kind) + anchor, 1)
    for table in ("constexpr MixKernels KernelsOf()", "constexpr MixKernels PairKernelsOf()"):
        start = text.index(table)
        end = text.index("\n}\n", start)
        body = text[start:end]
        body = re.sub(r"MixRampThenByStep<Loops, (true|false), KERNEL_\w+>", r"EmptyRampThen<2, \1>", body)
        body = re.sub(r"MixPairsRampThen<Loops, KERNEL_\w+>", "EmptyRampThen<4, false>", body)
        body = re.sub(r"MixByStep<Loops, (true|false), KERNEL_\w+>", r"EmptyLoop<2, \1>", body)
        body = re.sub(r"MixPairs<Loops, KERNEL_\w+>", "EmptyLoop<4, false>", body)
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


def build_loops_off(scratch, kind="empty"):
    source = os.path.join(scratch, "src")
    shutil.rmtree(scratch, ignore_errors=True)
    copy_sources(source)
    table = os.path.join(source, "music", "mix", "kernel_table.h")
    with open(table) as f:
        text = without_frame_loops(f.read(), kind)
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


def take_turns(programs, arguments, rounds, core):
    """Each program's user CPU times, the programs taking turns."""
    times = {program: [] for program in programs}
    for _ in range(rounds):
        for program in programs:
            times[program].append(user_time([program, "9", TUNE] + arguments, core))
    return times


def measure_share(whole, loops_off, seconds, rounds, core):
    print("around the kernel: %s, %s s, highest level, user CPU ms of the whole render / with the frame loops "
          "empty, %d rounds each (target: 25 %% of the cycles):" % (os.path.basename(TUNE), seconds, rounds))
    for ft2, rate in CASES:
        times = take_turns((whole, loops_off), [seconds] + case_arguments(ft2, rate), rounds, core)
        low = [min(times[p]) for p in (whole, loops_off)]
        mid = [statistics.median(times[p]) for p in (whole, loops_off)]
        # Each round's two runs lie seconds apart, so their ratio is the least
        # touched by the host's load drifting over the minutes.
        paired = statistics.median(off / on for on, off in zip(times[whole], times[loops_off]))
        print("  %-7s %5d Hz: %.1f %% (median of the rounds' ratios); minimum %.1f / %.1f = %.1f %%, "
              "median %.1f / %.1f = %.1f %%"
              % ("FT2" if ft2 else "default", rate, 100 * paired, 1000 * low[0], 1000 * low[1],
                 100 * low[1] / low[0], 1000 * mid[0], 1000 * mid[1], 100 * mid[1] / mid[0]))


def measure_reads(scratch, seconds, rounds, core):
    """What the cache the real loops leave behind costs the work around them:
    stand-ins reading the sample lines the loops read, against stand-ins
    reading one small buffer as often."""
    reads = build_loops_off(os.path.join(scratch, "reads"), "reads")
    elsewhere = build_loops_off(os.path.join(scratch, "reads-elsewhere"), "reads elsewhere")
    times = take_turns((reads, elsewhere), [seconds], rounds, core)
    low = [1000 * min(times[p]) for p in (reads, elsewhere)]
    mid = [1000 * statistics.median(times[p]) for p in (reads, elsewhere)]
    print("  loops reading the sample lines they would read / the same reads of one small buffer, default 48000 Hz: "
          "minimum %.1f / %.1f ms, median %.1f / %.1f ms" % (low[0], low[1], mid[0], mid[1]))


def main():
    arguments = [a for a in sys.argv[1:] if a != "--reads"]
    if len(arguments) < 2:
        raise SystemExit(__doc__)
    whole = os.path.join(os.path.abspath(arguments[0]), "level_render")
    scratch = os.path.abspath(arguments[1])
    seconds = arguments[2] if len(arguments) > 2 else "2400"
    rounds = int(arguments[3]) if len(arguments) > 3 else 20
    probe = subprocess.run([whole, "9", TUNE, "0.1"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    level = int(probe.stderr.split()[1].rstrip(b","))
    if level < 2:
        print("around the kernel: not measured (the highest level here, %d, has no kernel table)" % level)
        return
    core = min(os.sched_getaffinity(0))
    measure_share(whole, build_loops_off(os.path.join(scratch, "empty")), seconds, rounds, core)
    if "--reads" in sys.argv[1:]:
        measure_reads(scratch, seconds, rounds, core)


if __name__ == "__main__":
    main()
