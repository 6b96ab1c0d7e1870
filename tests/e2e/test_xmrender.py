"""The command-line renderer: the native build and the Windows build (under
Wine) render the embedded module to the same bytes, and the command line keeps
its contract on every input: what it renders, what it refuses with which exit
code and message, and that it never leaves or destroys a file it should not."""

import os
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import unittest

from harness import HERE, NATIVE_BUILD, TRAINER_BUILD, Session, samples, wait_heard, wait_until

XMRENDER = os.path.join(NATIVE_BUILD, "xmrender")
XMRENDER_EXE = os.path.join(TRAINER_BUILD, "xmrender.exe")
RENDER_PCM = os.path.join(NATIVE_BUILD, "tests", "capi", "render_pcm")
RATE = 48000


def wav_frames(data):
    """Frames of a 16-bit stereo 48 kHz WAV image, after checking its header."""
    fields = struct.unpack("<4sI4s4sIHHIIHH4sI", data[:44])
    assert fields[0] == b"RIFF" and fields[2] == b"WAVE" and fields[3] == b"fmt " and fields[11] == b"data", fields
    assert fields[5:11] == (1, 2, RATE, 4 * RATE, 4, 16), fields
    assert fields[12] == len(data) - 44 and fields[1] == len(data) - 8, (fields, len(data))
    return (len(data) - 44) // 4


def xm_module(patterns, orders=None, restart=0, tempo=6, bpm=125, name=b"song", sample_frames=64):
    """A two-channel XM image. patterns: (rows, {(row, channel): (note, instrument, volume, effect, parameter)});
    one instrument, a looping square wave of sample_frames 8-bit frames."""
    orders = list(range(len(patterns))) if orders is None else orders
    header = bytearray(60)
    header[0:17] = b"Extended Module: "
    header[17:17 + len(name)] = name
    header[37] = 0x1A
    header[58:60] = struct.pack("<H", 0x0104)
    fields = struct.pack("<IHHHHHHHH", 276, len(orders), restart, 2, len(patterns), 1, 1, tempo, bpm)
    fields += bytes(orders) + bytes(256 - len(orders))
    data = bytes(header) + fields
    for rows, cells in patterns:
        packed = bytearray()
        for row in range(rows):
            for channel in range(2):
                cell = cells.get((row, channel), (0, 0, 0, 0, 0))
                mask = sum(1 << i for i, v in enumerate(cell) if v)
                packed.append(0x80 | mask)
                packed.extend(v for v in cell if v)
        data += struct.pack("<IBHH", 9, 0, rows, len(packed)) + bytes(packed)
    instrument = bytearray(263)
    instrument[0:4] = struct.pack("<I", 263)
    instrument[27:29] = struct.pack("<H", 1)
    instrument[29:33] = struct.pack("<I", 40)
    sample = bytearray(40)
    sample[0:12] = struct.pack("<III", sample_frames, 0, sample_frames)
    sample[12] = 64   # volume
    sample[14] = 1    # forward loop
    sample[15] = 128  # panning
    square = [90 if i < sample_frames // 2 else -90 for i in range(sample_frames)]
    deltas, last = bytearray(), 0
    for v in square:
        deltas.append((v - last) & 0xFF)
        last = v
    return data + bytes(instrument) + bytes(sample) + bytes(deltas)


ROW = 6 * 960  # frames of a row at speed 6, 125 BPM
TONE = {(0, 0): (49, 1, 0, 0, 0)}


def tone(rows, extra=None):
    cells = dict(TONE)
    cells.update(extra or {})
    return (rows, cells)


def looping_module():
    """One row whose B00 jumps back to order 0."""
    return xm_module([tone(1, {(0, 1): (0, 0, 0, 0x0B, 0)})])


class Renderer(unittest.TestCase):
    def setUp(self):
        scratch = os.environ.get("E2E_DIR")
        if scratch:
            os.makedirs(scratch, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="xmrender-", dir=scratch)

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
            # The second render replaces the first (Windows renames only onto a free name).
            for seconds in ("2", "30"):
                code, text = s.run(XMRENDER_EXE, ["--seconds", seconds, "-o", "windows.wav"], timeout=120)
                self.assertEqual(code, 0, text)
            with open(os.path.join(s.dir, "windows.wav"), "rb") as f:
                windows = f.read()
            self.assertEqual([n for n in os.listdir(s.dir) if n.endswith(".tmp")], [])
            # A module file once through, and one the Windows build refuses as the native one does.
            fixture = os.path.join(HERE, "..", "fixtures", "fx_flow.xm")
            shutil.copy(fixture, os.path.join(s.dir, "flow.xm"))
            code, text = s.run(XMRENDER_EXE, ["flow.xm", "-o", "flow.wav"], timeout=120)
            self.assertEqual(code, 0, text)
            with open(os.path.join(s.dir, "flow.wav"), "rb") as f:
                windows_flow = f.read()
            shutil.copy("/bin/ls", os.path.join(s.dir, "ls.xm"))
            code, text = s.run(XMRENDER_EXE, ["ls.xm", "-o", "ls.wav"], timeout=60)
            self.assertEqual(code, 1, text)
            self.assertFalse(os.path.exists(os.path.join(s.dir, "ls.wav")))
        code, _, err = self.render(fixture, "-o", self.out("flow.wav"))
        self.assertEqual(code, 0, err)
        with open(self.out("flow.wav"), "rb") as f:
            self.assertTrue(f.read() == windows_flow, "the builds' renders of a module file differ")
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
            # Its first 3 s, every frame exact and in order (the sink's own silence aside).
            at, compared, _, _ = wait_heard(s, rendered[start:start + 2 * RATE * 3], begin, 20, "3 s of the render")
        self.assertIsNone(at, "the device did not play the render: it differs after %d of %d frames" % (
            compared, RATE * 3))



    def module(self, name, image):
        path = self.out(name)
        with open(path, "wb") as f:
            f.write(image)
        return path

    def read(self, name):
        with open(self.out(name), "rb") as f:
            return f.read()

    def test_a_render_leaves_the_sound_library_and_the_cpp_runtime_unloaded(self):
        # Loading them took longer than rendering a short module; the sound
        # library is the device's, opened only to play.
        env = dict(os.environ, LD_DEBUG="libs")
        r = subprocess.run([XMRENDER, "--seconds", "1", "-o", self.out("a.wav")], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120, env=env)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        loaded = [line for line in r.stderr.decode().splitlines() if "calling init:" in line]
        self.assertTrue(any("libc.so" in line for line in loaded), "LD_DEBUG reported no libraries")
        for library in ("libasound", "libstdc++"):
            self.assertFalse(any(library in line for line in loaded), "%s was loaded: %s" % (library, loaded))

    def test_without_the_sound_library_a_render_works_and_play_fails_cleanly(self):
        # The library hidden in a mount namespace of the test's own: what a
        # machine without ALSA installed gives the renderer.
        found = [line.split("=>")[-1].strip() for line in
                 subprocess.run(["ldconfig", "-p"], stdout=subprocess.PIPE).stdout.decode().splitlines()
                 if line.strip().startswith("libasound.so.2 ") and "x86-64" in line]
        if os.geteuid() != 0 or not shutil.which("unshare") or not found:
            self.skipTest("needs root, unshare and the x86-64 libasound.so.2")
        hide = 'mount --bind /dev/null "$1" || exit 99; shift; exec "$@"'
        def without_alsa(*args):
            r = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", hide, "sh", found[0],
                                XMRENDER] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            if r.returncode == 99:
                self.skipTest("this machine does not let the test mount over a file")
            return r.returncode, r.stderr.decode()
        code, err = without_alsa("--seconds", "1", "-o", self.out("a.wav"))
        self.assertEqual(code, 0, err)
        self.assertEqual(os.path.getsize(self.out("a.wav")), 44 + 4 * 48000)
        code, err = without_alsa("--play", "--seconds", "1")
        self.assertEqual(code, 1)
        self.assertIn("no output device could be opened", err)

    def test_help_usage_and_version(self):
        code, out, _ = self.render("--help")
        self.assertEqual(code, 0)
        for option in ("-o", "--seconds", "--to-end", "--loops", "--order", "--volume", "--bench", "--play",
                       "--info", "--version", "--help"):
            self.assertIn(option, out)
        code, out, _ = self.render("--version")
        self.assertEqual(code, 0)
        self.assertRegex(out, r"^xmrender \d+\.\d+\.\d+\n$")
        code, _, err = self.render()
        self.assertEqual(code, 2)
        self.assertIn("usage", err)

    def test_a_wrong_command_line_is_refused_before_anything_is_written(self):
        target = self.out("x.wav")
        cases = [
            (["--play", "-o", target], "only one of"),
            (["--bench", "--play"], "only one of"),
            (["--info", "--bench"], "only one of"),
            (["-o", target, "-o", target], "given twice"),
            (["--bench", "--bench"], "given twice"),
            (["--seconds", "2", "--seconds", "3", "-o", target], "given twice"),
            (["--seconds", "2", "--to-end", "-o", target], "only one of"),
            (["--loops", "1", "--seconds", "2", "-o", target], "only one of"),
            (["--volume", "3", "--volume", "4", "-o", target], "given twice"),
            (["--play", "--loops", "1"], "--play"),
            (["--info", "--seconds", "1"], "--info"),
            (["--bench", "--volume", "3"], "--bench"),
            (["--seconds", "0x10", "-o", target], "--seconds"),
            (["--seconds", "1e3", "-o", target], "--seconds"),
            (["--seconds", " 5", "-o", target], "--seconds"),
            (["--seconds", "-5", "-o", target], "--seconds"),
            (["--seconds", "5s", "-o", target], "--seconds"),
            (["--seconds", "", "-o", target], "--seconds"),
            (["--volume", "26", "-o", target], "--volume"),
            (["--volume", "+3", "-o", target], "--volume"),
            (["--loops", "1.5", "-o", target], "--loops"),
            (["--order", "256", "-o", target], "--order"),
            (["--seconds"], "needs a value"),
            (["--frobnicate", "-o", target], "unknown option"),
            (["a.xm", "b.xm", "-o", target], "several modules are written into a folder"),
            # 22400 s is 4.3 GB of audio: more than the WAV sizes can say.
            (["--seconds", "22400", "-o", target], "fit a WAV file"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                code, out, err = self.render(*args)
                self.assertEqual(code, 2, err)
                self.assertIn(message, err)
                self.assertEqual(out, "")
                self.assertFalse(os.path.exists(target))
                self.assertEqual(os.listdir(self.dir), [])

    def test_failures_name_the_file_and_leave_no_output(self):
        empty = self.module("empty.xm", b"")
        with open("/bin/ls", "rb") as f:
            elf = self.module("ls", f.read())
        text = self.module("text.xm", b"Extended module: but not quite\n" * 40)
        fifo = self.out("fifo.xm")
        os.mkfifo(fifo)
        cases = [
            (self.out("missing.xm"), "cannot open the file"),
            (empty, "does not load as a module"),
            (elf, "not an XM module"),
            (text, "not an XM module"),
            (fifo, "not a regular file"),  # opened without blocking on the missing writer
            (self.dir, "not a regular file"),
        ]
        for module, reason in cases:
            with self.subTest(module=module):
                target = self.out("failed.wav")
                code, out, err = self.render(module, "-o", target)
                self.assertEqual(code, 1, err)
                self.assertEqual(err, "xmrender: %s: %s\n" % (module, reason))
                self.assertFalse(os.path.exists(target))
                self.assertEqual(sorted(os.listdir(self.dir)), sorted(["empty.xm", "ls", "text.xm", "fifo.xm"]))

    def test_a_failed_render_keeps_the_file_it_would_have_replaced(self):
        target = self.out("kept.wav")
        with open(target, "wb") as f:
            f.write(b"precious")
        empty = self.module("empty.xm", b"")
        code, _, err = self.render(empty, "-o", target)
        self.assertEqual(code, 1, err)
        self.assertEqual(self.read("kept.wav"), b"precious")
        # A successful one replaces it, keeping its permissions.
        os.chmod(target, 0o640)
        code, _, err = self.render("--seconds", "1", "-o", target)
        self.assertEqual(code, 0, err)
        self.assertEqual(wav_frames(self.read("kept.wav")), RATE)
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o640)
        self.assertEqual(sorted(os.listdir(self.dir)), ["empty.xm", "kept.wav"])

    def test_once_through_ends_after_the_last_row(self):
        d00 = {(7, 1): (0, 0, 0, 0x0D, 0)}
        e6x = {(4, 1): (0, 0, 0, 0x0E, 0x60), (7, 1): (0, 0, 0, 0x0E, 0x62)}
        cases = [
            ("one row", xm_module([tone(1)]), ROW),
            ("sixteen rows", xm_module([tone(16)]), 16 * ROW),
            ("pattern delay on the last row", xm_module([tone(16, {(15, 1): (0, 0, 0, 0x0E, 0xE2)})]), 18 * ROW),
            ("D00 on the last order", xm_module([tone(16), tone(16, d00)]), 24 * ROW),
            ("E6x loop on the last pattern", xm_module([tone(16), tone(16, e6x)]), 40 * ROW),
        ]
        for name, image, frames in cases:
            with self.subTest(name):
                module = self.module("song.xm", image)
                code, _, err = self.render(module, "--to-end", "-o", self.out("end.wav"))
                self.assertEqual(code, 0, err)
                self.assertEqual(err, "")
                data = self.read("end.wav")
                self.assertEqual(wav_frames(data), frames)
                self.assertTrue(any(samples(data[-4 * 800:])), "the last row is heard")
                # The same frames begin the looping render.
                code, _, err = self.render(module, "--seconds", "%.6f" % (frames / RATE + 1), "-o", self.out("l.wav"))
                self.assertEqual(code, 0, err)
                self.assertTrue(self.read("l.wav")[44:len(data)] == data[44:])

    def test_a_song_that_jumps_back_stops_at_its_loop_point(self):
        # B00 on row 7 of order 1: each pass is 24 rows; order 2 never plays.
        image = xm_module([tone(16), tone(16, {(7, 1): (0, 0, 0, 0x0B, 0)}), tone(16)])
        module = self.module("jump.xm", image)
        code, _, err = self.render(module, "-o", self.out("once.wav"))
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "xmrender: the song loops to order 0, row 0; stopped there\n")
        once = self.read("once.wav")
        self.assertEqual(wav_frames(once), 24 * ROW)
        code, _, err = self.render(module, "--loops", "2", "-o", self.out("three.wav"))
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "xmrender: the song loops to order 0, row 0; stopped there after 2 more passes\n")
        three = self.read("three.wav")
        self.assertEqual(wav_frames(three), 3 * 24 * ROW)
        code, _, err = self.render(module, "--seconds", "20", "-o", self.out("long.wav"))
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")
        self.assertTrue(self.read("long.wav")[44:len(three)] == three[44:], "the passes are the song looping")
        # --bench stops there too.
        code, out, err = self.render(self.module("loop.xm", looping_module()), "--bench")
        self.assertEqual(code, 0, err)
        self.assertIn("loops to order 0, row 0", err)
        self.assertIn("rendered 0.1 s", out)

    def test_the_20_minute_guard(self):
        # Two orders of a 256-row pattern at speed 31 and 32 BPM: 1240 s before it repeats.
        slow = tone(256, {(0, 1): (0, 0, 0, 0x0F, 0x1F), (1, 1): (0, 0, 0, 0x0F, 0x20)})
        module = self.module("slow.xm", xm_module([slow], orders=[0, 0]))
        code, out, err = self.render(module, "--bench")
        self.assertEqual(code, 0, err)
        self.assertIn("stopped after 20 minutes", err)
        self.assertIn("rendered 1200.0 s", out)
        self.assertRegex(out, r"ns per voice-frame \(\d+ voice-frames")
        # Passes of 2.88 s: the first and 415 more fit 20 minutes.
        jump = xm_module([tone(16), tone(16, {(7, 1): (0, 0, 0, 0x0B, 0)}), tone(16)])
        code, out, err = self.render(self.module("jump.xm", jump), "--loops", "500", "--bench")
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "xmrender: the song loops to order 0, row 0; stopped after 20 minutes of audio, "
                              "415 more passes in\n")
        self.assertIn("rendered 1200.0 s", out)

    def test_order_starts_there(self):
        image = xm_module([tone(4), tone(8), tone(2)])
        module = self.module("orders.xm", image)
        code, _, err = self.render(module, "--order", "1", "-o", self.out("o.wav"))
        self.assertEqual(code, 0, err)
        self.assertEqual(wav_frames(self.read("o.wav")), 10 * ROW)
        code, _, err = self.render(module, "--order", "3", "-o", self.out("bad.wav"))
        self.assertEqual(code, 1)
        self.assertEqual(err, "xmrender: --order 3: the song has 3 orders\n")
        self.assertFalse(os.path.exists(self.out("bad.wav")))

    def test_info(self):
        image = xm_module([tone(16), tone(16, {(7, 1): (0, 0, 0, 0x0B, 1)})], name=b"Info song", bpm=150)
        code, out, err = self.render(self.module("info.xm", image), "--info")
        self.assertEqual(code, 0, err)
        self.assertEqual(os.listdir(self.dir), ["info.xm"])
        self.assertEqual(out, "title        Info song\n"
                              "tracker      \"\", version 1.04\n"
                              "channels     2\n"
                              "orders       2 (restart position 0)\n"
                              "patterns     2\n"
                              "instruments  1\n"
                              "samples      1\n"
                              "frequencies  linear\n"
                              "tempo        6 ticks per row, 150 BPM\n"
                              "length       2.400 s for one pass\n"
                              "end          loops to order 1, row 0\n"
                              "instrument   1 \"\"\n"
                              "  sample     1.1 \"\"\n")
        # The program's own tune goes on after its last order at its restart position.
        code, out, err = self.render("--info")
        self.assertEqual(code, 0, err)
        self.assertIn("length       190.920 s for one pass\nend          loops to order 4, row 0\n", out)

    def test_a_module_cut_short_renders_with_a_warning(self):
        image = xm_module([tone(16)], sample_frames=4000)
        cut = self.module("cut.xm", image[:len(image) - 1500])
        code, _, err = self.render(cut, "-o", self.out("cut.wav"))
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "xmrender: %s: the module's data ends 1500 bytes before its headers say; "
                              "that part plays as silence\n" % cut)
        self.assertEqual(wav_frames(self.read("cut.wav")), 16 * ROW)
        code, _, err = self.render(self.module("whole.xm", image), "-o", self.out("whole.wav"))
        self.assertEqual((code, err), (0, ""))
        # The program's own module cut to its first 1000 bytes: what is there plays.
        with open(os.path.join(HERE, "..", "..", "resources", "music.xm"), "rb") as f:
            first = self.module("first1000.xm", f.read(1000))
        code, _, err = self.render(first, "-o", self.out("first.wav"))
        self.assertEqual(code, 0, err)
        self.assertRegex(err, r"^xmrender: .*first1000\.xm: the module's data ends \d+ bytes before its headers say; "
                              r"that part plays as silence\n$")
        self.assertGreater(wav_frames(self.read("first.wav")), RATE)

    def test_standard_output_and_standard_input(self):
        module = self.module("song.xm", xm_module([tone(16)]))
        with open(self.out("ref.wav"), "wb"):
            pass
        code, _, err = self.render(module, "-o", self.out("ref.wav"))
        self.assertEqual(code, 0, err)
        ref = self.read("ref.wav")
        # Through a pipe: the unknown sizes, then the same audio.
        r = subprocess.run([XMRENDER, module, "-o", "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(struct.unpack("<I", r.stdout[4:8])[0], 0xFFFFFFFF)
        self.assertEqual(struct.unpack("<I", r.stdout[40:44])[0], 0xFFFFFFFF)
        self.assertTrue(r.stdout[44:] == ref[44:] and r.stdout[8:40] == ref[8:40])
        # A known length has its sizes from the start.
        r = subprocess.run([XMRENDER, module, "--seconds", "1", "-o", "-"], stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(wav_frames(r.stdout), RATE)
        # Into a file it can rewind: the sizes filled in. The module from standard input.
        with open(module, "rb") as source, open(self.out("redirected.wav"), "wb") as sink:
            r = subprocess.run([XMRENDER, "-", "-o", "-"], stdin=source, stdout=sink, stderr=subprocess.PIPE,
                               timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(self.read("redirected.wav") == ref)
        # After other bytes in the same file, and appending: the bytes before stay as they were.
        for mode, size in (("wb", len(ref) - 8), ("ab", 0xFFFFFFFF)):
            with open(self.out("after.bin"), "wb") as sink:
                sink.write(b"head")
            with open(self.out("after.bin"), mode) as sink:
                if mode == "wb":
                    sink.write(b"head")
                    sink.flush()
                r = subprocess.run([XMRENDER, module, "-o", "-"], stdout=sink, stderr=subprocess.PIPE, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            after = self.read("after.bin")
            self.assertEqual(after[:4], b"head")
            self.assertEqual(struct.unpack("<I", after[8:12])[0], size, mode)
            self.assertEqual(after[4:8], b"RIFF")
            self.assertTrue(after[48:] == ref[44:])
            os.unlink(self.out("after.bin"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["redirected.wav", "ref.wav", "song.xm"])

    def test_links_and_devices_as_output_stay_in_place(self):
        # A link to a file: the file gets the render, the link stays a link.
        real = self.out("real.wav")
        link = self.out("link.wav")
        with open(real, "wb") as f:
            f.write(b"old")
        os.symlink(real, link)
        code, _, err = self.render("--seconds", "1", "-o", link)
        self.assertEqual(code, 0, err)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(wav_frames(self.read("real.wav")), RATE)
        # A link to /dev/stdout is written as a stream.
        out_link = self.out("stdout.wav")
        os.symlink("/dev/stdout", out_link)
        r = subprocess.run([XMRENDER, "--seconds", "1", "-o", out_link], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(wav_frames(r.stdout), RATE)
        self.assertTrue(os.path.islink(out_link))
        # Device nodes of its own: the null device takes the stream; the full
        # device fails the write, and the node is left where it is.
        null, full = self.out("null"), self.out("full")
        try:
            os.mknod(null, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            os.mknod(full, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        except PermissionError:
            self.skipTest("device nodes need the right to make them")
        code, _, err = self.render("--seconds", "1", "-o", null)
        self.assertEqual(code, 0, err)
        code, _, err = self.render("--seconds", "1", "-o", full)
        self.assertEqual(code, 1)
        self.assertEqual(err, "xmrender: %s: cannot write the file\n" % full)
        for node in (null, full):
            self.assertTrue(stat.S_ISCHR(os.lstat(node).st_mode), node)
        self.assertEqual(sorted(os.listdir(self.dir)), ["full", "link.wav", "null", "real.wav", "stdout.wav"])

    def test_a_killed_render_leaves_no_output_file(self):
        target = self.out("killed.wav")
        for sig in (signal.SIGKILL, signal.SIGTERM):
            with self.subTest(signal=sig):
                p = subprocess.Popen([XMRENDER, "--seconds", "20000", "-o", target], stderr=subprocess.DEVNULL)
                try:
                    # Killed once the render is under way in its temporary file.
                    temporary = wait_until(lambda: [n for n in os.listdir(self.dir) if n.endswith(".tmp")
                                                    and os.path.getsize(self.out(n)) > 1 << 20],
                                           30, "the render's temporary file")
                    p.send_signal(sig)
                    p.wait(30)
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                self.assertEqual(p.returncode, -sig)
                self.assertFalse(os.path.exists(target))
                left = os.listdir(self.dir)
                if sig == signal.SIGKILL:
                    self.assertEqual(left, temporary, "only the temporary file stays")
                    # The next render of the same output clears it away.
                    code, _, err = self.render("--seconds", "1", "-o", target)
                    self.assertEqual(code, 0, err)
                    self.assertEqual(os.listdir(self.dir), ["killed.wav"])
                    os.unlink(target)
                else:
                    self.assertEqual(left, [], "a terminated render takes its temporary file along")

    def test_the_public_interface_renders_what_xmrender_does(self):
        code, _, err = self.render("-o", self.out("x.wav"), os.path.join(HERE, "..", "..", "resources", "music.xm"))
        self.assertEqual(code, 0, err)
        r = subprocess.run([RENDER_PCM, os.path.join(HERE, "..", "..", "resources", "music.xm"), self.out("c.pcm")],
                           stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(self.read("c.pcm") == self.read("x.wav")[44:], "the C program renders other bytes")

    def test_volume(self):
        code, _, err = self.render("--seconds", "2.5", "-o", self.out("short.wav"))
        self.assertEqual(code, 0, err)
        short = self.read("short.wav")
        self.assertEqual(wav_frames(short), int(2.5 * RATE))
        # --volume 10 is 1036 / 32768 of unity, rounded down in magnitude.
        code, _, err = self.render("--seconds", "2.5", "--volume", "10", "-o", self.out("quiet.wav"))
        self.assertEqual(code, 0, err)
        quiet = samples(self.read("quiet.wav")[44:])
        unity = samples(short[44:])
        self.assertEqual(len(quiet), len(unity))
        expected = [(abs(u) * 1036 >> 15) * (1 if u >= 0 else -1) for u in unity]
        self.assertTrue(list(quiet) == expected, "volume 10 does not scale the render")
        self.assertTrue(any(quiet))


if __name__ == "__main__":
    unittest.main()
