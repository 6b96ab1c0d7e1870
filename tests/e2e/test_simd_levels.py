"""The mixer's instruction-set levels: the Windows builds (x86_64 and i686,
under Wine) render every module of the tests at every level the processor
offers to the same bytes as the native portable code, in the default dialect
and in FT2 mode."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import E2E_DIR, NATIVE_BUILD, ROOT, TRAINER_BUILD, Session

RENDER_LEVELS = os.path.join(NATIVE_BUILD, "render_levels")
BUILDS = {
    "x86_64": TRAINER_BUILD,
    "i686": os.environ.get("TRAINER_BUILD_I686", os.path.join(os.path.dirname(TRAINER_BUILD), "windows-i686")),
}
SECONDS = "30"


def modules():
    return [os.path.join(ROOT, "resources", "music.xm")] + sorted(glob.glob(os.path.join(ROOT, "tests", "fixtures", "*.xm")))


def parse(text):
    """The supported level and, per module, the levels reported the same as the portable render."""
    text = text.replace("\r\n", "\n")  # Windows console lines
    supported = int(re.search(r"^supported (\d+)$", text, re.M).group(1))
    same = {}
    for name, level, verdict in re.findall(r"^(\S+) (\d+) (same|differs at byte \d+)$", text, re.M):
        same.setdefault(name, {})[int(level)] = verdict
    return supported, same


class Levels(unittest.TestCase):
    def setUp(self):
        os.makedirs(E2E_DIR, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="simd-levels-", dir=E2E_DIR)
        self.names = [os.path.basename(m) for m in modules()]
        # render_levels reports and writes FT2 mode's renders as NAME.ft2.
        self.renders = self.names + [n + ".ft2" for n in self.names]
        for m in modules():
            shutil.copy(m, self.dir)
        r = subprocess.run([RENDER_LEVELS, SECONDS, self.dir] + self.names, cwd=self.dir,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        self.native_text = r.stdout.decode()
        self.assertEqual(r.returncode, 0, self.native_text + r.stderr.decode())

    def tearDown(self):
        shutil.rmtree(self.dir)

    def reference(self, name):
        with open(os.path.join(self.dir, name + ".raw"), "rb") as f:
            return f.read()

    def check_levels(self, text, build):
        supported, same = parse(text)
        native_supported, _ = parse(self.native_text)
        self.assertEqual(supported, native_supported, "%s sees other processor features" % build)
        self.assertGreaterEqual(supported, 1, "no vector level to compare")
        for name in self.renders:
            verdicts = same.get(name, {})
            self.assertEqual(sorted(verdicts), list(range(1, supported + 1)), "%s %s: %s" % (build, name, text))
            for level, verdict in verdicts.items():
                self.assertEqual(verdict, "same", "%s %s at level %d" % (build, name, level))

    def test_native_levels_match_the_portable_code(self):
        self.check_levels(self.native_text, "native")
        for name in self.renders:
            self.assertEqual(len(self.reference(name)), 4 * 48000 * int(SECONDS), name)
        self.assertTrue(any(self.reference("music.xm")[:192000 * 5]), "the first 5 s of music.xm are silence")

    def test_windows_builds_render_the_native_bytes_at_every_level(self):
        for build, folder in BUILDS.items():
            exe = os.path.join(folder, "render_levels.exe")
            with self.subTest(build=build):
                if not os.path.exists(exe):
                    self.skipTest("no %s build at %s" % (build, folder))
                with Session("simd-" + build, audio=False) as s:
                    for m in modules():
                        shutil.copy(m, s.dir)
                    code, text = s.run(exe, [SECONDS, "."] + self.names, timeout=300)
                    self.assertEqual(code, 0, text)
                    self.check_levels(text, build)
                    for name in self.renders:
                        with open(os.path.join(s.dir, name + ".raw"), "rb") as f:
                            self.assertTrue(f.read() == self.reference(name), "%s renders %s otherwise" % (build, name))


if __name__ == "__main__":
    unittest.main()
