"""The command-line renderer: the native build and the Windows build (under
Wine) render the embedded module to the same bytes, and the command line does
what its help says."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from harness import NATIVE_BUILD, TRAINER_BUILD, Session, samples

XMRENDER = os.path.join(NATIVE_BUILD, "xmrender")
XMRENDER_EXE = os.path.join(TRAINER_BUILD, "xmrender.exe")
RATE = 48000


def wav_frames(data):
    """Frames of a 16-bit stereo 48 kHz WAV image, after checking its header."""
    fields = struct.unpack("<4sI4s4sIHHIIHH4sI", data[:44])
    assert fields[0] == b"RIFF" and fields[2] == b"WAVE" and fields[3] == b"fmt " and fields[11] == b"data", fields
    assert fields[5:11] == (1, 2, RATE, 4 * RATE, 4, 16), fields
    assert fields[12] == len(data) - 44 and fields[1] == len(data) - 8, (fields, len(data))
    return (len(data) - 44) // 4


def looping_module():
    """A two-channel module of one row whose B00 jumps back to order 0: it never ends."""
    header = bytearray(60)
    header[0:17] = b"Extended Module: "
    header[17:21] = b"loop"
    header[37] = 0x1A
    header[58:60] = struct.pack("<H", 0x0104)
    fields = struct.pack("<IHHHHHHHH", 276, 1, 0, 2, 1, 0, 1, 6, 125) + bytes([0]) + bytes(255)
    cells = bytes([0x80 | 0x08 | 0x10, 0x0B, 0x00, 0x80])
    pattern = struct.pack("<IBHH", 9, 0, 1, len(cells)) + cells
    return bytes(header) + fields + pattern


class Renderer(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="xmrender-", dir=os.environ.get("E2E_DIR"))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def render(self, *args):
        r = subprocess.run([XMRENDER] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return r.returncode, r.stdout.decode(), r.stderr.decode()

    def out(self, name):
        return os.path.join(self.dir, name)

    def test_native_and_windows_builds_render_the_same_bytes(self):
        native = self.out("native.wav")
        code, _, err = self.render("--seconds", "30", "-o", native)
        self.assertEqual(code, 0, err)
        with Session("xmrender", audio=False) as s:
            code, text = s.run(XMRENDER_EXE, ["--seconds", "30", "-o", "windows.wav"], timeout=120)
            self.assertEqual(code, 0, text)
            with open(os.path.join(s.dir, "windows.wav"), "rb") as f:
                windows = f.read()
        with open(native, "rb") as f:
            data = f.read()
        self.assertEqual(wav_frames(data), 30 * RATE)
        self.assertTrue(any(samples(data[44:44 + 4 * RATE * 5])), "the first 5 s are not silence")
        self.assertEqual(len(windows), len(data))
        self.assertTrue(windows == data, "the builds' renders differ")

    def test_windows_play_mode_plays_the_render(self):
        native = self.out("native.wav")
        code, _, err = self.render("--seconds", "5", "-o", native)
        self.assertEqual(code, 0, err)
        with open(native, "rb") as f:
            rendered = samples(f.read()[44:])
        start = next(i for i in range(0, len(rendered), 2) if rendered[i] or rendered[i + 1])
        with Session("xmrender-play") as s:
            code, text = s.run(XMRENDER_EXE, ["--play", "--seconds", "4"], timeout=60)
            self.assertEqual(code, 0, text)
            heard = samples(s.audio_bytes())
        begin = next((i for i in range(0, len(heard), 2) if heard[i] or heard[i + 1]), None)
        self.assertIsNotNone(begin, "nothing was heard")
        n = 2 * RATE * 3
        self.assertGreaterEqual(len(heard) - begin, n, "less than 3 s were heard")
        self.assertTrue(heard[begin:begin + n] == rendered[start:start + n], "the device did not play the render")

    def test_failures_name_the_file_and_leave_no_output(self):
        empty = self.out("empty.xm")
        open(empty, "wb").close()
        cases = [
            (self.out("missing.xm"), "cannot open"),
            (empty, "does not load"),
        ]
        for module, reason in cases:
            with self.subTest(module=module):
                target = self.out("failed.wav")
                code, out, err = self.render(module, "-o", target)
                self.assertNotEqual(code, 0)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertIn(module, err)
                self.assertIn(reason, err)
                self.assertFalse(os.path.exists(target))

    def test_help_and_usage(self):
        code, out, _ = self.render("--help")
        self.assertEqual(code, 0)
        for option in ("-o", "--seconds", "--to-end", "--volume", "--bench", "--play", "--help"):
            self.assertIn(option, out)
        code, _, err = self.render("--volume", "26", "-o", self.out("x.wav"))
        self.assertNotEqual(code, 0)
        self.assertFalse(os.path.exists(self.out("x.wav")))
        code, _, err = self.render()
        self.assertNotEqual(code, 0)
        self.assertIn("usage", err)

    def test_lengths_volume_and_the_song_end(self):
        # --seconds renders exactly that many frames, decimals included.
        code, _, err = self.render("--seconds", "2.5", "-o", self.out("short.wav"))
        self.assertEqual(code, 0, err)
        with open(self.out("short.wav"), "rb") as f:
            short = f.read()
        self.assertEqual(wav_frames(short), int(2.5 * RATE))

        # --to-end (the default) stops where the song ends: the ending render is
        # the start of the looping one, and shorter than 20 minutes.
        code, _, err = self.render("-o", self.out("end.wav"))
        self.assertEqual(code, 0, err)
        with open(self.out("end.wav"), "rb") as f:
            ended = f.read()
        frames = wav_frames(ended)
        self.assertLess(frames, 20 * 60 * RATE)
        self.assertNotIn("20 minutes", err)
        seconds = frames / RATE + 2
        code, _, err = self.render("--seconds", "%.3f" % seconds, "-o", self.out("loop.wav"))
        self.assertEqual(code, 0, err)
        with open(self.out("loop.wav"), "rb") as f:
            looping = f.read()
        self.assertEqual(wav_frames(looping), int(seconds * RATE + 0.5))
        self.assertTrue(looping[44:len(ended)] == ended[44:], "the ending render is not the looping one's start")
        self.assertTrue(any(samples(looping[len(ended):])), "the looping render goes on playing")

        # --volume 10 is 1036 / 32768 of unity, rounded down in magnitude.
        code, _, err = self.render("--seconds", "2.5", "--volume", "10", "-o", self.out("quiet.wav"))
        self.assertEqual(code, 0, err)
        with open(self.out("quiet.wav"), "rb") as f:
            quiet = samples(f.read()[44:])
        unity = samples(short[44:])
        self.assertEqual(len(quiet), len(unity))
        expected = [(abs(u) * 1036 >> 15) * (1 if u >= 0 else -1) for u in unity]
        self.assertTrue(list(quiet) == expected, "volume 10 does not scale the render")
        self.assertTrue(any(quiet))

        # A song that loops by a jump never ends: 20 minutes, and it says so.
        module = self.out("loop.xm")
        with open(module, "wb") as f:
            f.write(looping_module())
        code, out, err = self.render(module, "--bench")
        self.assertEqual(code, 0, err)
        self.assertIn("20 minutes", err)
        self.assertIn("rendered 1200.0 s", out)


if __name__ == "__main__":
    unittest.main()
