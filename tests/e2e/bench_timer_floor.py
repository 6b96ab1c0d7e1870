"""What the trainer's three timers cost under Wine by themselves: a stand-in
program (tests/windows/timer_floor.cpp) with timers of 10, 20 and 10 ms and
nothing else, then with the key polls, then with the repaint requests and empty
repaints, beside the session with no program at all. The CPU time of the
program's process, of the wineserver and of the X server, as bench_presentation.py
counts them. A benchmark that prints figures, not a test.

    python3 tests/e2e/bench_timer_floor.py [--seconds 60] [--modes none,timers,keys,paint]

Run from the native build's environment (TRAINER_BUILD, NATIVE_BUILD, E2E_DIR as
ctest sets them; the defaults are the worktree's build folders)."""

import argparse
import os
import time

from bench_presentation import measure, session_process
from harness import TRAINER_BUILD, Session

STAND_IN = os.path.join(TRAINER_BUILD, "timer_floor.exe")
MODES = {"none": None, "timers": [], "keys": ["keys"], "paint": ["keys", "paint"],
         "paint-check": ["keys", "paint", "check"], "validate": ["keys", "paint", "validate"],
         "paint-blit": ["keys", "paint", "blit"], "one-timer": ["one"], "staggered": ["staggered"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--modes", default="none,timers,keys,paint")
    args = parser.parse_args()
    print("%s, %.0f s per mode" % (STAND_IN, args.seconds))
    print("%-12s %9s %11s %7s %7s" % ("mode", "program", "wineserver", "Xvfb", "total"))
    for mode in args.modes.split(","):
        with Session("bench-timer-floor", audio=False) as s:
            pids = {"wineserver": session_process(s), "Xvfb": s.helpers[0].pid}
            # The session ends the program with its wineserver.
            if MODES[mode] is not None:
                s.start(STAND_IN, MODES[mode])
                s.wait_window("Timer Floor")
                pids["program"] = session_process(s, os.path.basename(STAND_IN))
            for name, pid in pids.items():
                if not pid:
                    raise SystemExit("the session's %s was not found" % name)
            time.sleep(2)
            figures = measure(pids, args.seconds)
            print("%-12s %8.2f%% %10.2f%% %6.2f%% %6.2f%%" % (mode, figures.get("program", 0.0),
                                                         figures["wineserver"], figures["Xvfb"],
                                                         sum(figures.values())), flush=True)


if __name__ == "__main__":
    main()
