"""A Wine session: runs the real Windows programs under Wine on a private
virtual X display, with a private real-time-paced PulseAudio sink whose monitor
is recorded, and drives them as a person would (keys, mouse, screenshots). The
end-to-end tests use it (through tests/e2e/harness.py), and so does `make run`
on a machine without a display (tools/run_headless.py).

    with Session("window") as s:
        trainer = s.start_trainer()
        wid = s.wait_window("Orvalis Trainer")
        s.key("Delete")
        assert trainer.wait_exit(10) == 0

Everything it starts it ends on exit (its Xvfb, its PulseAudio daemon and
recorder, the Windows processes of its prefix through its own wineserver), and
nothing else. Sessions can run at once: each has its own display, sink, scratch
folder and Wine prefix (a copy of one made once, kept in a slot that one session
at a time holds), so ctest runs the suites in parallel. Every wait is a poll with a deadline for the state the next step
needs (a window mapped and viewable before it is focused or read, the focus
held before a key goes down); a failed wait says what it awaited and what it saw.

Environment (set by ctest): TRAINER_BUILD (Windows build folder), NATIVE_BUILD
(native build folder), E2E_DIR (scratch folder; the Wine prefixes live there and
are reused between sessions), E2E_SLOW (how many times the written deadlines a
wait may take, 4 unless set).
"""

import array
import fcntl
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TRAINER_BUILD = os.environ.get("TRAINER_BUILD", os.path.join(ROOT, "build", "windows"))
NATIVE_BUILD = os.environ.get("NATIVE_BUILD", os.path.join(ROOT, "build", "native"))
E2E_DIR = os.environ.get("E2E_DIR", os.path.join(NATIVE_BUILD, "e2e"))
TRAINER_EXE = os.path.join(TRAINER_BUILD, "orvalis-trainer.exe")
WININFO_EXE = os.path.join(TRAINER_BUILD, "wininfo.exe")

RATE = 48000          # frames per second of the capture
FRAME_BYTES = 4       # 16-bit stereo

# Every deadline is this many times the one written in a test: the deadlines
# are sized for a quiet machine, and a busy or small one may be several times
# slower. Only a failing wait ever lasts that long.
SLOW = float(os.environ.get("E2E_SLOW", "4"))


def deadline_for(timeout):
    """Seconds a wait written as timeout seconds may last on this machine."""
    return timeout * SLOW


def wait_until(predicate, timeout, what, interval=0.05):
    """Polls predicate() until it returns a true value, which is returned.
    Fails after timeout seconds (scaled by SLOW), naming what was awaited and
    the last value seen."""
    timeout = deadline_for(timeout)
    deadline = time.monotonic() + timeout
    value = None
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.1f s waiting for %s (last: %r)" % (timeout, what, value))
        time.sleep(interval)


class Image:
    """A screenshot: width, height and RGB bytes, row-major."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def __eq__(self, other):
        return isinstance(other, Image) and (self.width, self.height, self.rgb) == (other.width, other.height, other.rgb)

    def count(self, predicate, box=None):
        """Number of pixels (in box = (x0, y0, x1, y1), exclusive ends) whose (r, g, b) satisfies predicate."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        n = 0
        for y in range(y0, y1):
            row = self.rgb[3 * (y * self.width + x0):3 * (y * self.width + x1)]
            for i in range(0, len(row), 3):
                if predicate((row[i], row[i + 1], row[i + 2])):
                    n += 1
        return n

    def save(self, path):
        header = b"P6\n%d %d\n255\n" % (self.width, self.height)
        if path.endswith(".ppm"):
            with open(path, "wb") as f:
                f.write(header + self.rgb)
            return path
        subprocess.run(["convert", "ppm:-", path], input=header + self.rgb, check=True)
        return path


def parse_ppm(data):
    # P6, with the header's three numbers separated by white space.
    fields = []
    i = 2
    while len(fields) < 3:
        while data[i:i + 1].isspace():
            i += 1
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(int(data[i:j]))
        i = j
    width, height, maxval = fields
    if maxval > 255:
        # Two bytes a channel, most significant first: keep the high byte.
        rgb = data[i + 1:i + 1 + 6 * width * height][0::2]
    else:
        rgb = data[i + 1:i + 1 + 3 * width * height]
    return Image(width, height, bytes(rgb))


def samples(raw):
    """16-bit little-endian interleaved samples of a capture, as an array('h')."""
    a = array.array("h")
    a.frombytes(raw[:len(raw) - len(raw) % 2])
    return a


def compare_played(heard, want, start=0):
    """Compares a capture with what the program played, sample for sample.

    heard and want are interleaved stereo samples; the comparison begins at sample
    start of heard and at the first sample of want. On a busy machine Wine's
    wave-out can fall behind the sink, which then plays frames of silence of its
    own in between and goes on where the stream was: such all-zero frames in heard
    are skipped and reported. Every frame the program played must still be there,
    in order and exact (a frame lost or changed, or silence in place of what was
    played, is a difference).

    Returns (difference, compared, gaps): difference is None when all of want
    was heard, else the index in heard of the first difference, or len(heard)
    when heard ends first; compared is the number of frames of want matched;
    gaps lists (frame in heard, frames) of the skipped silence."""
    i, j = start - start % 2, 0
    gaps = []
    step = 4096
    while j < len(want) - 1:
        if i + 1 >= len(heard):
            return len(heard), j // 2, gaps
        # Long equal stretches at once; frame by frame only where they differ.
        n = min(step, len(want) - j, len(heard) - i) & ~1
        if n >= 2 and heard[i:i + n] == want[j:j + n]:
            i += n
            j += n
        elif heard[i] == want[j] and heard[i + 1] == want[j + 1]:
            i += 2
            j += 2
        elif heard[i] == 0 and heard[i + 1] == 0:
            k = i
            while k + 1 < len(heard) and heard[k] == 0 and heard[k + 1] == 0:
                k += 2
            gaps.append((i // 2, (k - i) // 2))
            i = k
        else:
            return i, j // 2, gaps
    return None, j // 2, gaps


def wait_heard(session, want, start, timeout, what):
    """Waits until the capture from sample start on holds all of want, or
    differs from it, frames of the sink's own silence aside (see
    compare_played): each gap of silence holds the rest back by its length, so
    the capture must grow by that much more. Returns compare_played's
    (difference, compared, gaps) and the capture it last looked at."""
    outcome = []
    needed = [start // 2 + len(want) // 2]  # frames the capture must hold before the next look

    def decided():
        if session.audio_frames() < needed[0]:
            return False
        heard = samples(session.audio_bytes())
        outcome[:] = [compare_played(heard, want, start), heard]
        at, compared, _ = outcome[0]
        if at == len(heard):
            needed[0] = len(heard) // 2 + len(want) // 2 - compared
            return False
        return True
    wait_until(decided, timeout, what)
    (at, compared, gaps), heard = outcome
    return at, compared, gaps, heard


def rms(values):
    if not values:
        return 0.0
    return (sum(v * v for v in values) / len(values)) ** 0.5


# Wine's own wave-out buffer towards the sink. Smaller ones underrun on a busy
# machine and insert gaps of silence (measured at 100 ms under a load of 15 to
# 19 on 15 cores: gaps of 40-70 ms, more often in Wine's 32-bit part).
PULSE_LATENCY_MS = 200


def wine_identity():
    """The Wine version and whether its 32-bit part is there, as a prefix records it."""
    version = subprocess.run(["wine", "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             timeout=deadline_for(60)).stdout.decode().strip()
    return "%s\nwine32 %s\n" % (version, "yes" if has_wine32() else "no")


def has_wine32():
    """Whether this Wine runs 32-bit programs (Debian's wine32 loader, or a build with both parts)."""
    return any(os.path.exists(p) for p in ("/usr/lib/wine/wine", "/usr/lib/i386-linux-gnu/wine/wine"))


class WindowsProcess:
    """A Windows program started under the session's Wine."""

    def __init__(self, popen, name):
        self.popen, self.name = popen, name

    def wait_exit(self, timeout):
        """The program's exit code; fails if it has not exited within timeout seconds (scaled)."""
        try:
            return self.popen.wait(deadline_for(timeout))
        except subprocess.TimeoutExpired:
            raise AssertionError("%s did not exit within %.1f s" % (self.name, deadline_for(timeout)))

    def running(self):
        return self.popen.poll() is None


# Wine prefixes that sessions may hold at once: more sessions than that wait for a free one.
PREFIX_SLOTS = 32

# A prefix is 1.3 GB, nearly all of it the system's programs and libraries,
# which Wine only reads: a copy links those to the template's and copies the
# rest (the registry, which wineserver rewrites, and every other file).
SHARED_SUFFIXES = (".dll", ".exe", ".nls", ".drv", ".sys", ".vxd", ".ocx", ".cpl", ".acm", ".tlb", ".ds", ".ax",
                   ".com")


def copy_prefix(template, prefix):
    """A copy of the template prefix whose read-only files are hard links."""
    partial = prefix + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    for folder, dirs, files in os.walk(template):
        target = os.path.join(partial, os.path.relpath(folder, template))
        os.makedirs(target, exist_ok=True)
        for name in dirs + files:
            source = os.path.join(folder, name)
            if os.path.islink(source):
                os.symlink(os.readlink(source), os.path.join(target, name))
                if name in dirs:
                    dirs.remove(name)  # a link to a folder (dosdevices) is kept as a link
            elif name in files:
                if name.lower().endswith(SHARED_SUFFIXES):
                    os.link(source, os.path.join(target, name))
                else:
                    shutil.copy2(source, os.path.join(target, name))
    os.rename(partial, prefix)


class Session:
    """One virtual display, one audio sink, one Wine prefix of its own.
    wininfo is the helper program that reads the desktop's windows (the one
    beside the trainer in TRAINER_BUILD unless given)."""

    def __init__(self, name, audio=True, screen=(1024, 768), wininfo=None):
        self.name = name
        self.audio = audio
        self.screen = screen
        self.wininfo_exe = wininfo or WININFO_EXE
        self.processes = []
        self.helpers = []
        self.dir = None
        self.display = None
        self.capture_path = None
        self.recorder = None
        self.prefix = None
        self.slot_lock = None
        self.wininfo = None

    # ---- setup and teardown ----

    def __enter__(self):
        os.makedirs(E2E_DIR, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="run-%s-" % self.name, dir=E2E_DIR)
        try:
            self._start_display()
            if self.audio:
                self._start_audio()
            self._prepare_prefix()
            self._start_desktop()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for p in self.processes:
            if p.popen.poll() is None:
                p.popen.terminate()
        if self.wininfo is not None:
            try:
                self.wininfo.stdin.close()  # its end of input: it exits
            except BrokenPipeError:
                pass
        if self.display is not None and self.prefix is not None:
            # The server goes too (-w waits for it), so the next session in this
            # prefix starts its own on its own display.
            self._stop_wineserver()
        for p in [p.popen for p in self.processes] + ([self.wininfo] if self.wininfo else []):
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        if self.wininfo is not None:
            self.wininfo.stdout.close()
        if self.slot_lock is not None:
            self.slot_lock.close()
        if getattr(self, "audio_server", None) and self.audio_server.poll() is None:
            os.kill(self.audio_server.pid, signal.SIGCONT)  # a stopped server would not take the terminate
        for h in reversed(self.helpers):
            if h.poll() is None:
                h.terminate()
                try:
                    h.wait(10)
                except subprocess.TimeoutExpired:
                    h.kill()
        if getattr(self, "pulse_log", None):
            self.pulse_log.close()
        # The session's scratch (captures can be large) goes with it; E2E_KEEP=1 keeps it.
        if self.dir and not os.environ.get("E2E_KEEP"):
            shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def _start_display(self):
        # The server picks a free display number itself and writes it to the
        # pipe once it listens: several sessions starting at once cannot race
        # for the same number.
        read_end, write_end = os.pipe()
        try:
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % self.screen,
                                     "-nolisten", "tcp"], pass_fds=(write_end,),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.helpers.append(xvfb)
            os.close(write_end)
            write_end = None
            text = b""
            deadline = time.monotonic() + deadline_for(20)
            while not text.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("Xvfb wrote no display number within %.1f s (got %r)" %
                                         (deadline_for(20), text))
                if select.select([read_end], [], [], left)[0]:
                    chunk = os.read(read_end, 64)
                    if not chunk:
                        raise AssertionError("Xvfb exited with %s before naming its display" % xvfb.wait(10))
                    text += chunk
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.display = ":%d" % int(text)

        def answers():
            if xvfb.poll() is not None:
                raise AssertionError("Xvfb %s exited with %s" % (self.display, xvfb.returncode))
            return subprocess.run(["xdpyinfo", "-display", self.display], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0
        wait_until(answers, 20, "Xvfb on %s" % self.display, 0.1)

    def _audio_env(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.update(HOME=self.dir, XDG_RUNTIME_DIR=self.dir, PULSE_RUNTIME_PATH=self.dir,
                   PULSE_STATE_PATH=self.dir, PULSE_SERVER="unix:" + os.path.join(self.dir, "native"),
                   PULSE_COOKIE=os.path.join(self.dir, "cookie"),
                   PULSE_CLIENTCONFIG=os.path.join(self.dir, "client.conf"))
        return env

    def _start_audio(self):
        with open(os.path.join(self.dir, "pulse.pa"), "w") as f:
            f.write("load-module module-null-sink sink_name=capture rate=48000 channels=2 format=s16le norewinds=1\n"
                    "load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n"
                    "set-default-sink capture\n" % os.path.join(self.dir, "native"))
        with open(os.path.join(self.dir, "client.conf"), "w") as f:
            f.write("autospawn = no\n")
        self.pulse_log = open(os.path.join(self.dir, "pulse.log"), "w")
        daemon = subprocess.Popen(["pulseaudio", "-n", "-F", os.path.join(self.dir, "pulse.pa"), "--daemonize=no",
                                   "--exit-idle-time=-1", "--use-pid-file=no", "--system=no", "--realtime=no",
                                   "--high-priority=no", "--disallow-exit"],
                                  env=self._audio_env(), stdout=subprocess.DEVNULL,
                                  stderr=self.pulse_log)
        self.helpers.append(daemon)
        self.audio_server = daemon

        def ready():
            if daemon.poll() is not None:
                raise AssertionError("pulseaudio exited with %s: %s" % (
                    daemon.returncode, open(os.path.join(self.dir, "pulse.log")).read()[-2000:]))
            return subprocess.run(["pactl", "info"], env=self._audio_env(), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0
        wait_until(ready, 20, "the PulseAudio daemon", 0.1)
        self.capture_path = os.path.join(self.dir, "capture.raw")
        self.recorder = subprocess.Popen(["parec", "--device=capture.monitor", "--format=s16le", "--rate=48000",
                                          "--channels=2", "--raw", "--latency-msec=50", self.capture_path],
                                         env=self._audio_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.helpers.append(self.recorder)
        wait_until(lambda: os.path.exists(self.capture_path), 10, "the recorder's file")

    def stop_audio_server(self, stopped=True):
        """Stops the session's sound server where it stands, as a stuck one is
        (SIGSTOP), or with stopped=False lets it go on."""
        os.kill(self.audio_server.pid, signal.SIGSTOP if stopped else signal.SIGCONT)

    def _prepare_prefix(self):
        # The prefix is made once (about 10 s) as a template; each session takes
        # a free slot and a copy of the template in it (made once per slot and
        # reused), so sessions running at once have their own wineserver. A
        # prefix made by another Wine, or before Wine's 32-bit part was
        # installed, cannot run the 32-bit programs: it is made again.
        template = os.path.join(E2E_DIR, "wineprefix")
        slots = os.path.join(E2E_DIR, "prefixes")
        os.makedirs(slots, exist_ok=True)
        with open(os.path.join(E2E_DIR, "wineprefix.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            stamp = self._make_template(template)
            # Taken under the template's lock, so no copy is made from a template being remade.
            self.slot_lock, self.prefix = self._take_slot(slots)
        made_by = os.path.join(self.prefix, "made-by.txt")
        if _read(made_by) != stamp:
            if os.path.exists(self.prefix):
                self._stop_wineserver()
                shutil.rmtree(self.prefix)
            copy_prefix(template, self.prefix)

    def _make_template(self, template):
        """Makes the template prefix if it is missing or was made by another Wine; returns its stamp."""
        made_by = os.path.join(template, "made-by.txt")
        wanted = wine_identity()
        stamp = _read(made_by)
        if stamp is not None and stamp.startswith(wanted) and os.path.exists(os.path.join(template, "system.reg")):
            return stamp
        env = self.env(dict(WINEPREFIX=template))
        if os.path.exists(template):
            subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=deadline_for(30))
            subprocess.run(["wineserver", "-w"], env=env, timeout=deadline_for(30))
            shutil.rmtree(template)
        r = subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=deadline_for(300))
        subprocess.run(["wineserver", "-w"], env=env, timeout=deadline_for(300))
        if not os.path.exists(os.path.join(template, "system.reg")):
            raise AssertionError("wineboot made no prefix in %s (exit %s): %s" % (
                template, r.returncode, r.stdout.decode("latin-1")[-2000:]))
        # The time tells the copies of this template from those of an earlier one.
        stamp = "%smade %.6f\n" % (wanted, time.time())
        with open(made_by, "w") as f:
            f.write(stamp)
        return stamp

    def _take_slot(self, slots):
        """(lock file held for the session, prefix folder) of the first free slot."""
        def free():
            for i in range(PREFIX_SLOTS):
                lock = open(os.path.join(slots, "%d.lock" % i), "w")
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    lock.close()
                    continue
                return lock, os.path.join(slots, str(i))
            return None
        return wait_until(free, 600, "a free Wine prefix slot of %d" % PREFIX_SLOTS, 0.2)

    def _stop_wineserver(self):
        subprocess.run(["wineserver", "-k"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=deadline_for(30))
        subprocess.run(["wineserver", "-w"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=deadline_for(30))

    def _start_desktop(self):
        # A program's first window waits for Wine's desktop, which the session's
        # new wineserver starts on demand along with its services; on a busy
        # machine that start can outlast the wait, and the window is never made.
        # Listing the windows once brings the desktop up before any test program.
        # The helper that lists them stays for the session and answers every
        # later question about the windows.
        if not os.path.exists(self.wininfo_exe):
            raise AssertionError("the session's helper %s is missing (it is built with the Windows programs)" %
                                 self.wininfo_exe)
        self.wininfo_log = os.path.join(self.dir, "wininfo.log")
        with open(self.wininfo_log, "wb") as log:
            self.wininfo = subprocess.Popen(["wine", self.wininfo_exe, "serve"], env=self.env(), cwd=self.dir,
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log)
        self.wininfo_buffer = b""
        self.ask("windows", 120, "Wine's desktop did not come up on %s" % self.display)

    def ask(self, command, timeout=60, failure="the session's wininfo did not answer"):
        """The lines of wininfo's answer to command (windows or foreground)."""
        self.wininfo.stdin.write(command.encode() + b"\n")
        try:
            self.wininfo.stdin.flush()
        except BrokenPipeError:
            pass
        fd = self.wininfo.stdout.fileno()
        deadline = time.monotonic() + deadline_for(timeout)
        while True:
            # Its lines end in CR LF (the C runtime's text mode).
            lines = self.wininfo_buffer.replace(b"\r\n", b"\n").split(b"\n")
            if b"end" in lines[:-1]:
                at = lines.index(b"end")
                self.wininfo_buffer = b"\n".join(lines[at + 1:])
                return [line.decode("latin-1") for line in lines[:at]]
            left = deadline - time.monotonic()
            if left > 0 and select.select([fd], [], [], left)[0]:
                chunk = os.read(fd, 65536)
                if chunk:
                    self.wininfo_buffer += chunk
                    continue
                try:
                    state = "wininfo exited with %s" % self.wininfo.wait(deadline_for(10))
                except subprocess.TimeoutExpired:
                    state = "wininfo closed its output"
            else:
                state = "no answer to %r within %.1f s" % (command, deadline_for(timeout))
            # Ended or silent: say what Wine said.
            # Wine's launcher writes some of its failures to the program's output.
            with open(self.wininfo_log, "rb") as f:
                said = (self.wininfo_buffer + f.read()).decode("latin-1").strip()[-1500:]
            raise AssertionError("%s: %s; Wine said: %s" % (failure, state, said or "nothing"))

    def env(self, extra=None):
        """The environment of the session's Windows programs."""
        env = dict(os.environ)
        env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", DISPLAY=self.display,
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        if self.audio:
            env.update(self._audio_env())
            env["DISPLAY"] = self.display
            env["HOME"] = os.environ.get("HOME", self.dir)
            env["PULSE_LATENCY_MSEC"] = str(PULSE_LATENCY_MS)
            # Without the daemon, wave-out fails clearly instead of falling back to ALSA.
            env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winealsa.drv,wineoss.drv=d"
        if extra:
            env.update(extra)
        return env

    # ---- programs ----

    def start(self, exe, args=(), env=None, cwd=None):
        """Starts a Windows program under the session's Wine."""
        popen = subprocess.Popen(["wine", exe] + list(args), env=self.env(env), cwd=cwd or self.dir,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        process = WindowsProcess(popen, os.path.basename(exe))
        self.processes.append(process)
        return process

    def program_states(self):
        """What became of the programs the session started, for failure messages."""
        return ", ".join("%s %s" % (p.name, "running" if p.running() else "exited with %s" % p.popen.returncode)
                         for p in self.processes) or "none"

    def start_trainer(self, exe=None, env=None):
        return self.start(exe or TRAINER_EXE, env=env)

    def run(self, exe, args=(), timeout=60):
        """Runs a Windows console program to its end; returns (exit code, stdout text).
        What it and Wine wrote to standard error is kept in last_stderr."""
        r = subprocess.run(["wine", exe] + list(args), env=self.env(), cwd=self.dir, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=deadline_for(timeout))
        self.last_stderr = r.stderr.decode("latin-1")
        return r.returncode, r.stdout.decode("latin-1")

    def xdotool(self, *args, check=True):
        r = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env(), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=deadline_for(30))
        if check and r.returncode != 0:
            raise AssertionError("xdotool %s failed: %s" % (" ".join(map(str, args)), r.stderr.decode()))
        return r.stdout.decode()

    # ---- windows ----

    def windows(self):
        """Visible top-level Windows windows: dicts with hwnd, pid, owner, style, cls, title,
        rect (x, y, w, h) and children (list of (class, text))."""
        found = []
        for line in self.ask("windows"):
            m = re.match(r'window (0x[0-9a-f]+) pid=(\d+) owner=(0x[0-9a-f]+) style=(0x[0-9a-f]+) class="(.*)" '
                         r'title="(.*)" rect=(-?\d+),(-?\d+),(-?\d+),(-?\d+)', line)
            if m:
                found.append(dict(hwnd=int(m.group(1), 16), pid=int(m.group(2)), owner=int(m.group(3), 16),
                                  style=int(m.group(4), 16), cls=m.group(5), title=m.group(6),
                                  rect=tuple(int(m.group(i)) for i in range(7, 11)), children=[]))
                continue
            m = re.match(r'  child class="(.*)" text="(.*)"', line)
            if m and found:
                found[-1]["children"].append((m.group(1), m.group(2)))
        return found

    def foreground(self):
        """The desktop's foreground window (Windows handle), 0 if none."""
        lines = self.ask("foreground")
        m = re.match(r"foreground (0x[0-9a-f]+)", lines[0] if lines else "")
        if not m:
            raise AssertionError("cannot read the foreground window: %r" % lines)
        return int(m.group(1), 16)

    def find_windows(self, title, cls=None):
        return [w for w in self.windows() if w["title"] == title and (cls is None or w["cls"] == cls)]

    def wait_windows_gone(self, title, timeout):
        wait_until(lambda: not self.find_windows(title), timeout, "no window titled %r" % title, 0.2)

    def map_state(self, wid):
        """X's map state of a window: "IsViewable", "IsUnMapped", "IsUnviewable", or
        "gone" when the window no longer exists."""
        r = subprocess.run(["xwininfo", "-id", str(wid)], env=self.env(), stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=deadline_for(30))
        m = re.search(r"Map State: (\w+)", r.stdout.decode("latin-1"))
        return m.group(1) if r.returncode == 0 and m else "gone"

    def wait_viewable(self, wid, timeout=20):
        """Waits until the X window wid is mapped and viewable (it can then be focused and read)."""
        seen = []

        def viewable():
            seen[:] = [self.map_state(wid)]
            return seen[0] == "IsViewable"
        try:
            wait_until(viewable, timeout, "X window %s mapped and viewable" % wid, 0.05)
        except AssertionError as e:
            raise AssertionError("%s; its map state: %s" % (e, seen[0] if seen else "not read"))
        return wid

    def x_window(self, title, timeout=20):
        """The X window id of the top-level window named exactly title, once it is
        mapped and viewable (a window is created unmapped and mapped a moment later)."""
        seen = []

        def search():
            out = self.xdotool("search", "--name", "^%s$" % re.escape(title), check=False).split()
            states = [(w, self.map_state(w)) for w in out]
            seen[:] = states
            return next((w for w, state in states if state == "IsViewable"), None)
        try:
            return wait_until(search, timeout, "a viewable X window named %r" % title, 0.1)
        except AssertionError as e:
            raise AssertionError("%s; windows of that name and their map states: %r; the session's programs: %s" % (
                e, seen, self.program_states()))

    def wait_window(self, title, timeout=30):
        """The X window id of the top-level window named title, mapped and viewable."""
        return self.x_window(title, timeout)

    def message_box(self, title, timeout=20):
        """The Windows record of a message box titled title (with its texts in children)."""
        return wait_until(lambda: (self.find_windows(title) or [None])[0], timeout, "a message box %r" % title, 0.2)

    def message_box_text(self, box):
        """The message text of a message box record (its static text control)."""
        texts = [t for c, t in box["children"] if c.lower() == "static" and t]
        return texts[0] if texts else ""

    def geometry(self, wid):
        """(x, y, width, height) of an X window on the screen."""
        out = self.xdotool("getwindowgeometry", "--shell", wid)
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    # ---- input ----

    def focus(self, wid):
        """Gives the X window wid the input focus and waits until it holds it.
        Xvfb has no window manager, so focus rather than activate."""
        self.wait_viewable(wid)
        self.xdotool("windowfocus", wid)

        def held():
            return self.xdotool("getwindowfocus", check=False).strip() == str(wid)
        try:
            wait_until(held, 10, "the input focus on X window %s" % wid, 0.02)
        except AssertionError as e:
            raise AssertionError("%s; the focus is on %s, the window is %s" % (
                e, self.xdotool("getwindowfocus", check=False).strip() or "nothing", self.map_state(wid)))

    def key(self, name, wid=None, hold=0.1):
        """Presses and releases a key as real X events (the program polls the key state).
        One xdotool run sends both, so the key is held for hold seconds however busy
        the machine is."""
        if wid is not None:
            self.focus(wid)
        self.xdotool("keydown", name, "sleep", hold, "keyup", name)

    def keydown(self, name, wid=None):
        if wid is not None:
            self.focus(wid)
        self.xdotool("keydown", name)

    def keyup(self, name):
        self.xdotool("keyup", name)

    def drag(self, start, end, steps=10):
        """A left-button drag from screen point start to end, moving in steps."""
        (x0, y0), (x1, y1) = start, end
        self.move_pointer(x0, y0)
        self.xdotool("mousedown", 1)
        for i in range(1, steps + 1):
            self.move_pointer(x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
            time.sleep(0.03)
        self.xdotool("mouseup", 1)

    def move_pointer(self, x, y):
        # xdotool's own --sync waits for a motion event, which never comes when
        # the pointer is already there: poll the position instead.
        self.xdotool("mousemove", x, y)

        def arrived():
            out = self.xdotool("getmouselocation", "--shell")
            values = dict(line.split("=", 1) for line in out.split())
            return (int(values["X"]), int(values["Y"])) == (x, y)
        wait_until(arrived, 5, "the pointer at %d,%d" % (x, y), 0.01)

    # ---- pictures ----

    def screenshot(self, wid, save=None):
        """The window's pixels now, as an Image; also saved to save (png or ppm) when given.
        Waits first until the window is viewable, since an unmapped one cannot be read."""
        self.wait_viewable(wid)
        r = subprocess.run(["import", "-window", str(wid), "-depth", "8", "ppm:-"], env=self.env(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=deadline_for(30))
        if r.returncode != 0:
            raise AssertionError("cannot read X window %s (map state now %s): %s" % (
                wid, self.map_state(wid), r.stderr.decode().strip()))
        image = parse_ppm(r.stdout)
        if save:
            image.save(save)
        return image

    # ---- sound ----

    def audio_bytes(self):
        """Everything recorded from the sink since the session began."""
        with open(self.capture_path, "rb") as f:
            return f.read()

    def audio_frames(self):
        """Frames recorded so far."""
        return os.path.getsize(self.capture_path) // FRAME_BYTES

    def wait_audio_frames(self, frames, timeout):
        """Waits until at least frames frames have been recorded."""
        wait_until(lambda: self.audio_frames() >= frames, timeout, "%d recorded frames" % frames, 0.05)

    def save_audio(self, path, start_frame=0):
        """Writes the capture from start_frame on as a 48 kHz 16-bit stereo WAV file."""
        raw = self.audio_bytes()[start_frame * FRAME_BYTES:]
        raw = raw[:len(raw) - len(raw) % FRAME_BYTES]
        import struct
        header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(raw), b"WAVE", b"fmt ", 16, 1, 2, RATE,
                             RATE * FRAME_BYTES, FRAME_BYTES, 16, b"data", len(raw))
        with open(path, "wb") as f:
            f.write(header + raw)
        return path


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def artifact_dir():
    """Folder for pictures and sounds the tests leave for people to look at: one
    per ctest test (E2E_ARTIFACTS), since tests running at once may write the same names."""
    path = os.environ.get("E2E_ARTIFACTS") or os.path.join(NATIVE_BUILD, "e2e-artifacts")
    os.makedirs(path, exist_ok=True)
    return path

