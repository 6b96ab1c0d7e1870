"""xmrender and files that belong to others, on both builds: another user's
link in a shared folder, a read-only file, the module itself as the output,
the data on the disk before the name, and under Wine the Windows side: NUL,
Ctrl+C, the leftovers of killed renders, one call to replace the old file.
Each case checks the exit code, the message, what is left on disk and that no
one else's data changed."""

import os
import pwd
import shutil
import signal
import stat
import subprocess
import tempfile
import unittest

from harness import HERE, NATIVE_BUILD, TRAINER_BUILD, Session, wait_until

XMRENDER = os.path.join(NATIVE_BUILD, "xmrender")
XMRENDER_EXE = os.path.join(TRAINER_BUILD, "xmrender.exe")
FLOW = os.path.join(HERE, "..", "fixtures", "fx_flow.xm")
SECOND = 44 + 4 * 48000  # a one-second WAV
LONG = "22000"           # seconds: a render still running when the test ends it


def protected_symlinks():
    try:
        with open("/proc/sys/fs/protected_symlinks") as f:
            return int(f.read())
    except (OSError, ValueError):
        return None


class Scratch(unittest.TestCase):
    def setUp(self):
        scratch = os.environ.get("E2E_DIR")
        if scratch:
            os.makedirs(scratch, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="xmrender-files-", dir=scratch)
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def put(self, name, data, mode=None):
        with open(self.path(name), "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(self.path(name), mode)
        return self.path(name)

    def content(self, path):
        with open(path, "rb") as f:
            return f.read()

    def run_native(self, *args):
        r = subprocess.run([XMRENDER] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120, cwd=self.dir)
        return r.returncode, r.stderr.decode()


class NativeFiles(Scratch):
    def stranger(self):
        """A throwaway user of the test's own, removed when the test ends."""
        if os.geteuid() != 0:
            self.skipTest("a second user is needed, and only root can make one for the test")
        if not shutil.which("useradd") or not shutil.which("userdel"):
            self.skipTest("useradd and userdel are needed to make a second user")
        name = "xmrtest%d" % os.getpid()
        r = subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            self.skipTest("useradd failed: %s" % r.stdout.decode().strip())
        self.addCleanup(subprocess.run, ["userdel", name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        entry = pwd.getpwnam(name)
        return name, entry.pw_uid, entry.pw_gid

    def test_a_strangers_link_in_a_shared_folder_is_not_followed(self):
        name, uid, gid = self.stranger()
        os.mkdir(self.path("victim"))
        victim = self.put("victim/precious.wav", b"precious")
        shared = self.path("shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)  # as /tmp: sticky, world-writable, root's
        trap = os.path.join(shared, "x.wav")
        os.symlink(victim, trap)
        os.lchown(trap, uid, gid)
        code, err = self.run_native("--seconds", "1", "-o", trap)
        self.assertEqual(code, 1, err)
        self.assertEqual(err, "xmrender: %s: is another user's link in a shared folder; not written\n" % trap)
        self.assertEqual(self.content(victim), b"precious")
        self.assertEqual(os.readlink(trap), victim)
        self.assertEqual(os.lstat(trap).st_uid, uid)
        self.assertEqual(os.listdir(shared), ["x.wav"])
        self.assertEqual(os.listdir(self.path("victim")), ["precious.wav"])
        if protected_symlinks() == 1:
            # The kernel's own rule, which the shell's > meets.
            r = subprocess.run(["sh", "-c", 'echo x > "$1"', "sh", trap], stderr=subprocess.PIPE)
            self.assertNotEqual(r.returncode, 0)
            self.assertEqual(self.content(victim), b"precious")
        # Where the kernel follows a link, so does the renderer: a link of our
        # own there, a link in a folder that is not sticky, and a link owned by
        # the shared folder's owner.
        own = os.path.join(shared, "own.wav")
        os.symlink(self.put("victim/own.wav", b"mine"), own)
        open_folder = self.path("open")
        os.mkdir(open_folder)
        os.chmod(open_folder, 0o777)
        theirs = os.path.join(open_folder, "theirs.wav")
        os.symlink(self.put("victim/open.wav", b"open"), theirs)
        os.lchown(theirs, uid, gid)
        owned = self.path("owned")
        os.mkdir(owned)
        os.chown(owned, uid, gid)
        os.chmod(owned, 0o1777)
        owners = os.path.join(owned, "owners.wav")
        os.symlink(self.put("victim/owners.wav", b"owners"), owners)
        os.lchown(owners, uid, gid)
        for link, target in ((own, "own.wav"), (theirs, "open.wav"), (owners, "owners.wav")):
            with self.subTest(link=link):
                code, err = self.run_native("--seconds", "1", "-o", link)
                self.assertEqual(code, 0, err)
                self.assertTrue(os.path.islink(link))
                self.assertEqual(os.path.getsize(self.path("victim", target)), SECOND)
        self.assertEqual(self.content(victim), b"precious")

    def test_a_read_only_file_is_kept_unless_forced(self):
        target = self.put("ro.wav", b"old", 0o444)
        code, err = self.run_native("--seconds", "1", "-o", target)
        self.assertEqual(code, 1)
        self.assertEqual(err, "xmrender: %s: is read-only; not written\n" % target)
        self.assertEqual(self.content(target), b"old")
        self.assertEqual(os.listdir(self.dir), ["ro.wav"])
        code, err = self.run_native("--seconds", "1", "-o", target, "--force")
        self.assertEqual(code, 0, err)
        self.assertEqual(os.path.getsize(target), SECOND)
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o444, "the replacement keeps the mode")
        self.assertEqual(os.listdir(self.dir), ["ro.wav"])

    def test_the_module_itself_is_not_the_output(self):
        module = self.path("m.xm")
        shutil.copy(FLOW, module)
        original = self.content(module)
        os.link(module, self.path("hard.wav"))
        os.symlink(module, self.path("soft.wav"))
        os.mkdir(self.path("sub"))
        spellings = [module, self.path("hard.wav"), self.path("soft.wav"), self.path("sub", "..", "m.xm")]
        for output in spellings:
            for args in ([module, "--format", "wav", "-o", output], [module, "--export-xm", output]):
                with self.subTest(args=args):
                    code, err = self.run_native(*args)
                    self.assertEqual(code, 1, err)
                    self.assertEqual(err, "xmrender: %s: is the module being read; not written\n" % output)
                    self.assertEqual(self.content(module), original)
                    self.assertEqual(sorted(os.listdir(self.dir)), ["hard.wav", "m.xm", "soft.wav", "sub"])
        # A copy is another file.
        shutil.copy(module, self.path("copy.xm"))
        code, err = self.run_native(module, "--format", "wav", "-o", self.path("copy.xm"))
        self.assertEqual(code, 0, err)
        self.assertEqual(self.content(module), original)

    def test_the_data_reaches_the_disk_before_the_name(self):
        if not shutil.which("strace"):
            self.skipTest("strace is needed to see the calls")
        log = self.path("calls")
        target = self.path("out.wav")
        self.put("out.wav", b"old")
        r = subprocess.run(["strace", "-f", "-o", log, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2,openat",
                            XMRENDER, "--seconds", "1", "-o", target], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=120)
        if r.returncode != 0 and b"ptrace" in r.stderr:
            self.skipTest("this machine does not let strace trace: %s" % r.stderr.decode().strip())
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(log) as f:
            calls = [line.split(None, 1)[1] for line in f if line.split(None, 1)[1:]]
        rename = next(i for i, c in enumerate(calls) if c.startswith("rename") and '"%s"' % target in c)
        temporary = calls[rename].split('"')[1]
        opened = next(c for c in calls if c.startswith("openat") and '"%s"' % temporary in c)
        fd = opened.rsplit("=", 1)[1].strip()
        synced = [i for i, c in enumerate(calls) if c.startswith(("fsync(%s)" % fd, "fdatasync(%s)" % fd))]
        self.assertTrue(synced and synced[0] < rename, "the temporary file is not flushed before the rename:\n%s"
                        % "\n".join(calls))
        folder = [i for i, c in enumerate(calls) if c.startswith("openat") and "O_DIRECTORY" in c and
                  ('"%s"' % self.dir in c or '"%s/"' % self.dir in c)]
        self.assertTrue(folder and folder[-1] > rename, "the folder is not opened after the rename")
        folder_fd = calls[folder[-1]].rsplit("=", 1)[1].strip()
        self.assertTrue(any(c.startswith("fsync(%s)" % folder_fd) for c in calls[folder[-1]:]),
                        "the folder is not flushed after the rename")
        self.assertEqual(os.path.getsize(target), SECOND)


def windows_processes(prefix, program, folder):
    """Unix ids of the session's Windows processes running program in folder
    (Wine keeps a process's Unix working folder its Windows one)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().split(b"\0")
            with open("/proc/%s/environ" % pid, "rb") as f:
                environment = f.read().split(b"\0")
            cwd = os.readlink("/proc/%s/cwd" % pid)
        except OSError:
            continue
        if (("WINEPREFIX=" + prefix).encode() in environment and command[0].lower().endswith(program.encode())
                and cwd == folder):
            found.append(int(pid))
    return found


class WindowsFiles(Scratch):
    """The Windows build under Wine; one session for every case."""

    @classmethod
    def setUpClass(cls):
        cls.session = Session("xmrender-files", audio=False)
        cls.session.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="files-", dir=self.session.dir)
        self.addCleanup(shutil.rmtree, self.dir)

    def start(self, *args, env=None):
        return subprocess.Popen(["wine", XMRENDER_EXE] + list(args), env=self.session.env(env), cwd=self.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run_windows(self, *args, env=None):
        r = subprocess.run(["wine", XMRENDER_EXE] + list(args), env=self.session.env(env), cwd=self.dir,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return r.returncode, r.stderr.decode("latin-1").replace("\r\n", "\n")

    def temporaries(self):
        return [n for n in os.listdir(self.dir) if n.endswith(".tmp")]

    def long_render(self, target):
        """A render under way in its temporary file, and its Windows process."""
        before = set(windows_processes(self.session.prefix, "xmrender.exe", self.dir))
        existing = set(self.temporaries())
        p = self.start("--seconds", LONG, "-o", target)
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        wait_until(lambda: [n for n in self.temporaries() if n not in existing and
                            os.path.getsize(self.path(n)) > 1 << 20], 30, "the render's temporary file")
        ids = set(windows_processes(self.session.prefix, "xmrender.exe", self.dir)) - before
        self.assertEqual(len(ids), 1, ids)
        return p, ids.pop()

    def test_nul_is_the_null_device(self):
        for name in ("NUL", "nul"):
            with self.subTest(name):
                code, err = self.run_windows("--seconds", "1", "-o", name)
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(os.listdir(self.dir), [])

    def test_a_read_only_file_is_kept_unless_forced(self):
        target = self.put("ro.wav", b"old", 0o444)
        code, err = self.run_windows("--seconds", "1", "-o", "ro.wav")
        self.assertEqual((code, err), (1, "xmrender: ro.wav: is read-only; not written\n"))
        self.assertEqual(self.content(target), b"old")
        self.assertEqual(os.listdir(self.dir), ["ro.wav"])
        code, err = self.run_windows("--seconds", "1", "-o", "ro.wav", "--force")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(os.path.getsize(target), SECOND)
        self.assertEqual(os.stat(target).st_mode & 0o222, 0, "the replacement is read-only again")
        self.assertEqual(os.listdir(self.dir), ["ro.wav"])

    def test_the_module_itself_is_not_the_output(self):
        shutil.copy(FLOW, self.path("flow.xm"))
        original = self.content(self.path("flow.xm"))
        for output in ("flow.xm", "FLOW.XM", ".\\flow.xm"):
            with self.subTest(output):
                code, err = self.run_windows("flow.xm", "--format", "wav", "-o", output)
                self.assertEqual((code, err), (1, "xmrender: %s: is the module being read; not written\n" % output))
                self.assertEqual(self.content(self.path("flow.xm")), original)
                self.assertEqual(os.listdir(self.dir), ["flow.xm"])

    def test_ctrl_c_takes_the_temporary_file_along(self):
        p, windows_id = self.long_render("k.wav")
        os.kill(windows_id, signal.SIGINT)  # Wine's console sends it on as Ctrl+C
        p.wait(60)
        self.assertEqual(os.listdir(self.dir), [], "the render left its temporary file (or finished)")

    def test_the_next_render_removes_what_killed_renders_left(self):
        p, windows_id = self.long_render("k.wav")
        os.kill(windows_id, signal.SIGKILL)
        p.wait(60)
        left = self.temporaries()
        self.assertEqual(len(left), 1, os.listdir(self.dir))
        wait_until(lambda: not windows_processes(self.session.prefix, "xmrender.exe", self.dir), 30,
                   "the killed render gone")
        # What earlier versions left over a read-only file: read-only itself.
        self.put(".k.wav.xmrender-999999-0.tmp", b"old leftover", 0o444)
        # Another output's leftovers stay.
        self.put(".other.wav.xmrender-999999-0.tmp", b"not ours")
        code, err = self.run_windows("--seconds", "1", "-o", "k.wav")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(sorted(os.listdir(self.dir)), [".other.wav.xmrender-999999-0.tmp", "k.wav"])
        self.assertEqual(os.path.getsize(self.path("k.wav")), SECOND)
        # So does the temporary file of a render of the same output still running.
        running, running_id = self.long_render("k.wav")
        live = self.temporaries()
        code, err = self.run_windows("--seconds", "1", "-o", "k.wav")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(self.temporaries(), live)
        os.kill(running_id, signal.SIGKILL)
        running.wait(60)

    def test_the_old_file_is_replaced_in_one_call_after_the_flush(self):
        self.put("old.wav", b"old")
        code, err = self.run_windows("--seconds", "0.1", "-o", "old.wav", env={"WINEDEBUG": "-all,+relay"})
        self.assertEqual(code, 0)
        calls = [line.split("Call ", 1)[1] for line in err.splitlines() if "Call KERNEL32." in line or
                 "Call KERNELBASE." in line]
        names = [c for c in calls if '"old.wav"' in c or "xmrender-" in c]
        self.assertFalse([c for c in names if "DeleteFile" in c and '"old.wav"' in c], "the old file is deleted")
        moves = [i for i, c in enumerate(calls) if c.startswith(("KERNEL32.MoveFileEx", "KERNEL32.ReplaceFile"))
                 and '"old.wav"' in c]
        self.assertEqual(len(moves), 1, "\n".join(names))
        # MOVEFILE_REPLACE_EXISTING in the flags
        self.assertTrue(calls[moves[0]].startswith("KERNEL32.ReplaceFile") or
                        int(calls[moves[0]].split(",")[-1].split(")")[0], 16) & 1)
        flushed = [i for i, c in enumerate(calls) if c.startswith("KERNEL32.FlushFileBuffers")]
        self.assertTrue(flushed and flushed[0] < moves[0], "no flush before the replacement")
        self.assertEqual(os.path.getsize(self.path("old.wav")), 44 + 4 * 4800)
        self.assertEqual(os.listdir(self.dir), ["old.wav"])


if __name__ == "__main__":
    unittest.main()
