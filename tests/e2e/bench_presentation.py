"""What the running trainer costs under Wine: the CPU time of the trainer's process,
of the session's wineserver and of its X server over a fixed span of wall-clock
time, with the title screen animating, frozen (after INSERT) and on the info screen.
The info screen is measured frozen and animating (its stars move while the
music plays). A benchmark that prints figures, not a test.

    python3 tests/e2e/bench_presentation.py [--seconds 60] [--exe PATH] [--no-audio]
                                            [--phases animating,frozen,info-frozen,info]

Run from the native build's environment (TRAINER_BUILD, NATIVE_BUILD, E2E_DIR as
ctest sets them; the defaults are the worktree's build folders)."""

import argparse
import os
import time

from harness import TRAINER_EXE, Session, wait_until

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """User and system ticks of a Linux process (fields 14 and 15 of its stat)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def environ(pid):
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return dict(entry.split(b"=", 1) for entry in f.read().split(b"\0") if b"=" in entry)
    except OSError:
        return {}


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read()
    except OSError:
        return b""


def session_process(session, exe=None):
    """The Linux pid of the session's process running the Windows program exe
    (by its command line), or of the session's wineserver when exe is None."""
    wanted = {b"WINEPREFIX": session.prefix.encode(), b"DISPLAY": session.display.encode()}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        if exe is None and not comm(pid).startswith("wineserver"):
            continue
        # Wine's launcher (start.exe /exec PATH) waits beside the program with its name in its command line.
        if exe is not None and (exe.encode() not in cmdline(pid) or cmdline(pid).startswith(b"start.exe")):
            continue
        env = environ(pid)
        if all(env.get(k) == v for k, v in wanted.items()):
            return pid
    return None


def measure(pids, seconds):
    """Per name, the share of one core its process used over the next seconds."""
    start = {name: cpu_ticks(pid) for name, pid in pids.items()}
    began = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - began
    return {name: 100.0 * (cpu_ticks(pid) - start[name]) / TICKS / wall for name, pid in pids.items()}


def steady(s, wid):
    """A predicate: the window's picture is the same as at its previous call."""
    previous = [None]

    def same():
        image = s.screenshot(wid)
        unchanged = image == previous[0]
        previous[0] = image
        return unchanged
    return same


def info_screen_shown(image):
    return image.count(lambda p: p == (0, 0, 255), (50, 242, 498, 243)) > 200


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--exe", default=TRAINER_EXE)
    parser.add_argument("--phases", default="animating,frozen,info-frozen,info")
    parser.add_argument("--no-audio", action="store_true",
                        help="without a sound server: the music does not start, its thread is not counted")
    args = parser.parse_args()
    phases = args.phases.split(",")

    with Session("bench-presentation", audio=not args.no_audio) as s:
        trainer = s.start_trainer(args.exe)
        wid = s.wait_window("Orvalis Trainer")
        wait_until(lambda: s.screenshot(wid).pixel(1, 1) == (0, 0, 255), 10, "the first frame")
        pids = {"trainer": session_process(s, os.path.basename(args.exe)), "wineserver": session_process(s),
                "Xvfb": s.helpers[0].pid}
        for name, pid in pids.items():
            if not pid:
                raise SystemExit("the session's %s was not found" % name)
        print("%s, %.0f s per phase" % (os.path.abspath(args.exe), args.seconds))
        print("%-12s %9s %11s %7s %7s" % ("phase", "trainer", "wineserver", "Xvfb", "total"))
        # Title screen animating; frozen (INSERT); info screen frozen; info screen animating (INSERT again).
        for phase in ("animating", "frozen", "info-frozen", "info"):
            if phase == "frozen" or phase == "info":
                s.key("Insert", wid)
            elif phase == "info-frozen":
                s.key("Home", wid, hold=0.15)
                wait_until(lambda: info_screen_shown(s.screenshot(wid)), 5, "the info screen")
            if phase in ("frozen", "info-frozen"):
                wait_until(steady(s, wid), 5, "the frozen picture")
            if phase not in phases:
                continue
            # The moves of the pointer and the focus above are not what is measured.
            time.sleep(2)
            figures = measure(pids, args.seconds)
            print("%-12s %8.2f%% %10.2f%% %6.2f%% %6.2f%%" % (phase, figures["trainer"], figures["wineserver"],
                                                         figures["Xvfb"], sum(figures.values())), flush=True)
        s.key("Delete", wid)
        trainer.wait_exit(15)


if __name__ == "__main__":
    main()
