"""The display's frames, drawn from kept layers and only when they change, are
the pixels of a painter that draws every frame afresh: the whole intro cycle, the
info screen scrolled through its wrap, freezes, with every logo and with one
missing (tests/windows/frames.cpp)."""

import os
import subprocess
import unittest

from harness import ROOT, TRAINER_BUILD, Session

FRAMES_EXE = os.path.join(TRAINER_BUILD, "frames.exe")


class Frames(unittest.TestCase):
    def test_kept_layers_draw_the_pixels_of_fresh_drawing(self):
        with Session("frames", audio=False) as s:
            folder = subprocess.run(["winepath", "-w", os.path.join(ROOT, "resources")], env=s.env(),
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    check=True).stdout.decode().strip()
            for extra in ([], ["--without", "logo_b.bmp"]):
                code, out = s.run(FRAMES_EXE, [folder] + extra, timeout=300)
                self.assertEqual((code, out.strip()), (0, "frames 7000 identical"), extra)


if __name__ == "__main__":
    unittest.main()
