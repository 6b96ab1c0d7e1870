"""The game link's end-to-end helpers: the stand-in game Orvalis.exe (its status
file lists the executable blocks of its address space) and audio level checks."""

import os
import re
import shutil
import tempfile

from harness import FRAME_BYTES, RATE, TRAINER_BUILD, samples, wait_until

# The stand-in game may come from the other build (a 32-bit game beside a 64-bit trainer).
GAME_BUILD = os.environ.get("GAME_BUILD", TRAINER_BUILD)
STANDIN_EXE = os.path.join(GAME_BUILD, "standin", "Orvalis.exe")
HANDLES_EXE = os.path.join(TRAINER_BUILD, "standin", "handles.exe")
PROBE_VALUE = 0x0FF3F18A


class StandIn:
    """One stand-in game started in its own folder of the session, under the file
    name given (the trainer looks for it by that name); standin_exe picks another
    build of it; with window, it shows a window of that title."""

    def __init__(self, session, probe=PROBE_VALUE, name="Orvalis.exe", standin_exe=None, window=None):
        self.session = session
        self.dir = tempfile.mkdtemp(prefix="standin-", dir=session.dir)
        exe = os.path.join(self.dir, name)
        shutil.copyfile(standin_exe or STANDIN_EXE, exe)
        self.status_path = os.path.join(self.dir, "status.txt")
        args = ["--probe", "0x%08X" % probe, "--status", "status.txt"] + (["--window", window] if window else [])
        self.process = session.start(exe, args, cwd=self.dir)
        self.first = self.fresh_status(30)

    def status(self):
        """The last complete status: dict with pid, probe, seq and blocks
        ({address: (bytes, all zero)}), or None before the first one."""
        try:
            with open(self.status_path) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return None
        if not lines or lines[-1] != "end":
            return None
        status = {"blocks": {}}
        for line in lines[:-1]:
            words = line.split()
            if words[0] == "block":
                status["blocks"][int(words[1], 16)] = (int(words[2]), words[3] == "zero")
            else:
                status[words[0]] = int(words[1], 0)
        return status

    def fresh_status(self, timeout=10):
        """A status whose walk of the address space began after this call did."""
        now = self.status()
        # The rewrite after the current one may already have walked the memory.
        wanted = now["seq"] + 2 if now else 0

        def newer():
            if not self.process.running():
                raise AssertionError("the stand-in exited with %s" % self.process.popen.returncode)
            s = self.status()
            return s if s and s["seq"] >= wanted else None
        return wait_until(newer, timeout, "a fresh stand-in status")

    def wait_blocks(self, predicate, timeout, what):
        """Polls fresh statuses until predicate(blocks) holds; returns that status."""
        def check():
            s = self.fresh_status(timeout)
            return s if predicate(s["blocks"]) else None
        return wait_until(check, timeout, what, 0.05)

    def quit(self, timeout=15):
        """Asks the stand-in to exit; returns its exit code."""
        open(self.status_path + ".quit", "w").close()
        return self.process.wait_exit(timeout)


def peak(session, seconds, start_frame=None):
    """Largest sample magnitude of the last seconds of the capture, or of the
    capture from start_frame on when it is given."""
    raw = session.audio_bytes()
    if start_frame is None:
        start_frame = max(0, len(raw) // FRAME_BYTES - int(seconds * RATE))
    values = samples(raw[start_frame * FRAME_BYTES:])
    return max((abs(v) for v in values), default=0)


def wait_audible(session, timeout, level=64):
    wait_until(lambda: peak(session, 0.5) > level, timeout, "audible music in the last 0.5 s")


def wait_silent(session, timeout):
    """Waits until the last 0.3 s of the capture are silent; returns the frame where they begin."""
    wait_until(lambda: session.audio_frames() > 0.3 * RATE and peak(session, 0.3) <= 1, timeout,
               "0.3 s of silence")
    return session.audio_frames() - int(0.3 * RATE)


def press(session, wid, key, hold=0.08):
    """Presses and releases key with one xdotool run, so the hold time is exact.
    The attach asks for F1 twice (the second time after finding and opening the
    game, which takes longer on a busy machine), and a box it opens runs its own
    polls no sooner than 90 ms after the first: a release shortly before those 90 ms
    is the latest that opens one box only, and leaves the second ask the most time."""
    session.focus(wid)
    session.xdotool("keydown", key, "sleep", hold, "keyup", key)


def press_until(session, wid, key, predicate, timeout, what):
    """Holds key down until predicate() gives a true value (the program's own sign
    that it has acted on the key), then releases it; returns that value."""
    session.focus(wid)
    session.xdotool("keydown", key)
    try:
        return wait_until(predicate, timeout, "%s while %s is held" % (what, key), 0.02)
    finally:
        session.xdotool("keyup", key)


def press_for_box(session, wid, title):
    """Holds F1 until the link's box titled title is up, then releases it: one
    press, however long, opens one box, and holding it until then leaves the
    attempt's second look at F1 no race against a busy machine."""
    return press_until(session, wid, "F1", lambda: session.find_windows(title), 10, "the box '%s'" % title)


def foreground(session):
    """The desktop's foreground window (Windows handle), 0 if none."""
    return session.foreground()


def handles(session, pid):
    """(number of handles, list of the process ids its process handles refer to) of
    the Windows process pid. Wine's own handle count of a process is always 0, so
    the helper finds the handles one by one."""
    code, out = session.run(HANDLES_EXE, [str(pid)])
    m = re.match(r"handles (\d+)", out)
    if code != 0 or not m:
        raise AssertionError("cannot list the handles of process %d: %r" % (pid, out))
    return int(m.group(1)), [int(p) for p in re.findall(r"^process (\d+)\s*$", out, re.M)]


def reactivate(session, wid, hwnd):
    """Clicks the middle of the window (X id wid, Windows handle hwnd) and waits until
    it is the foreground window, as a window manager would make it when a message box
    it owns closes. Without that (Xvfb has no window manager) Wine keeps the closed
    box as the foreground window and sees the next key press only once it is
    released, and the attach's second F1 check then finds F1 up."""
    if foreground(session) == hwnd:
        return
    x, y, width, height = session.geometry(wid)
    # Without --sync: it waits for a motion, and there is none when the pointer is already there.
    session.xdotool("mousemove", x + width // 2, y + height // 2, "click", 1)
    wait_until(lambda: foreground(session) == hwnd, 10, "the window 0x%x in the foreground" % hwnd, 0.1)
