"""xmrender's command line as its users meet it (native build): the option
conventions, the output format by name, several modules in one run, --info
and its JSON, the player's keys in a pseudo-terminal, and --export-xm read
back field by field against the standard layout."""

import fcntl
import json
import os
import select
import shutil
import subprocess
import tempfile
import termios
import time
import unittest

from harness import HERE, NATIVE_BUILD, TRAINER_BUILD, Session, samples, wait_until
from xm_image import COMPACT, STANDARD, Instrument, Sample, build_xm, pack_cells, read_xm

XMRENDER = os.path.join(NATIVE_BUILD, "xmrender")
ROOT = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
EMBEDDED = os.path.join(ROOT, "resources", "music.xm")
RATE = 48000
ROW = 6 * 960  # frames of a row at speed 6, 125 BPM
USAGE_LINES = 7  # the usage text: six forms, one of them on two lines


def tone_pattern(rows, channels=4, extra=None):
    cells = [(0, 0, 0, 0, 0)] * (rows * channels)
    cells[0] = (49, 1, 0, 0, 0)
    for (row, channel), cell in (extra or {}).items():
        cells[row * channels + channel] = cell
    return (rows, cells)


def square(frames, high=90):
    return [high if i < frames // 2 else -high for i in range(frames)]


def named_module(layout=STANDARD):
    """Three instruments: one of three samples (8-bit, 16-bit, 4-bit packed,
    of odd lengths, so that the walk to the next header depends on each data
    size), one without samples, one with names that need escaping."""
    first = Instrument([Sample(square(33), name=b"eight bit"),
                        Sample([v * 200 for v in square(41)], bits=16, loop=(1, 5, 30), name=b"sixteen bit"),
                        Sample([0, 3, 6, 9, 12, 9, 6, 3, 0, -3, -6], bits=4, loop=(2, 2, 7), name=b"four bit")],
                       name=b"Three samples", fadeout=300, volume_envelope=[(0, 64), (10, 32), (40, 0)],
                       sample_map=[0] * 40 + [1] * 20 + [2] * 36)
    empty = Instrument([], name=b"No samples")
    odd = Instrument([Sample(square(16), loop=(1, 0, 16), name=b'q"uote\\\x01')], name=b"Caf\xe9 \"menu\"")
    notes = {(1, 1): (61, 1, 0x40, 0, 0), (2, 2): (80, 1, 0, 0x0C, 0x20), (3, 3): (49, 3, 0, 0, 0),
             (7, 1): (97, 0, 0, 0, 0)}
    return build_xm([tone_pattern(16, extra=notes), tone_pattern(8)], [first, empty, odd], layout=layout,
                    name=b"Named song", restart=1)


class Base(unittest.TestCase):
    def setUp(self):
        scratch = os.environ.get("E2E_DIR")
        if scratch:
            os.makedirs(scratch, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="xmrender-cli-", dir=scratch)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_xmrender(self, *args, env=None, stdin=subprocess.DEVNULL):
        r = subprocess.run([XMRENDER] + list(args), stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           cwd=self.dir, timeout=120, env=env)
        return r.returncode, r.stdout, r.stderr.decode()


class CommandLine(Base):
    def test_command_lines(self):
        self.write("a.xm", build_xm([tone_pattern(4)], [Instrument([Sample(square(32), loop=(1, 0, 32))])]))
        self.write("-dash.xm", build_xm([tone_pattern(2)], [Instrument([Sample(square(32), loop=(1, 0, 32))])]))
        os.mkdir(self.path("sub"))
        shutil.copy(self.path("a.xm"), self.path("sub/a.xm"))
        half = 44 + 4 * RATE // 2
        # (arguments, exit code, first line of standard error, the file written and its size, or None)
        cases = [
            (["-o", "x.wav", "--seconds", "0.5"], 0, "", ("x.wav", half)),
            (["--seconds=0.5", "-ox.wav"], 0, "", ("x.wav", half)),
            (["-qo", "x.wav", "--seconds=0.5"], 0, "", ("x.wav", half)),
            (["-o", "X.WAV", "--seconds", "0.5"], 0, "", ("X.WAV", half)),
            (["-o", "x.raw", "--seconds", "0.5"], 0, "", ("x.raw", half - 44)),
            (["--output=x.pcm", "--seconds", "0.5"], 0, "", ("x.pcm", half - 44)),
            (["-o", "x.flac", "--format", "wav", "--seconds", "0.5"], 0, "", ("x.flac", half)),
            (["-o", "x.wav", "--format=raw", "--seconds", "0.5"], 0, "", ("x.wav", half - 44)),
            (["-o", "x.wav", "--", "-dash.xm"], 0, "", ("x.wav", 44 + 4 * 2 * ROW)),
            (["-v", "-o", "x.wav", "--seconds", "0.5"], 0,
             "xmrender: embedded module: x.wav written, 0.500 s (24000 frames)", ("x.wav", half)),
            (["a.xm", "-o", "x.wav"], 0, "", ("x.wav", 44 + 4 * 4 * ROW)),
            (["a.xm", "-o", "sub"], 0, "", ("sub/a.wav", 44 + 4 * 4 * ROW)),
            (["-o", "x.flac"], 2, "xmrender: x.flac: the extension names no format written: .wav, .raw or .pcm, "
                                  "or --format wav|raw", None),
            (["-o", "song"], 2, "xmrender: song: the extension names no format written: .wav, .raw or .pcm, "
                                "or --format wav|raw", None),
            (["-o", "x.wav", "--format", "flac"], 2, "xmrender: --format: takes wav or raw", None),
            (["--format", "raw", "--bench"], 2, "xmrender: --format: goes with -o only", None),
            (["--seconds=", "-o", "x.wav"], 2,
             "xmrender: --seconds: takes a number of seconds in decimal, such as 30 or 2.5", None),
            (["--bench=1"], 2, "xmrender: --bench: takes no value", None),
            (["--frobnicate=3", "-o", "x.wav"], 2, "xmrender: --frobnicate: unknown option", None),
            (["-x", "-o", "x.wav"], 2, "xmrender: -x: unknown option", None),
            (["-qx", "-o", "x.wav"], 2, "xmrender: -x: unknown option", None),
            (["-o"], 2, "xmrender: -o: needs a value", None),
            (["--volume"], 2, "xmrender: --volume: needs a value", None),
            (["-q", "-v", "--bench"], 2, "xmrender: only one of -q and -v", None),
            (["-q", "-q", "--bench"], 2, "xmrender: -q: given twice", None),
            (["a.xm", "-dash.xm", "-o", "x.wav"], 2, "xmrender: -d: unknown option", None),
            (["a.xm", "sub/a.xm", "-o", "x.wav"], 2, "xmrender: x.wav: several modules are written into a folder",
             None),
            (["a.xm", "sub/a.xm", "-o", "sub"], 2, "xmrender: sub/a.wav: two modules would both be written there",
             None),
            (["-", "-", "--info"], 2, "xmrender: -: standard input given as more than one module", None),
            (["-", "a.xm", "-o", "sub"], 2, "xmrender: -: standard input has no name to write into a folder", None),
            (["--json", "--bench"], 2, "xmrender: --json: goes with --info only", None),
            (["--force", "--play"], 2, "xmrender: --force: goes with -o and --export-xm only", None),
            (["--export-xm", "e.xm", "--seconds", "1"], 2,
             "xmrender: --export-xm: takes only the module and --force", None),
            (["a.xm", "sub/a.xm", "--export-xm", "e.xm"], 2, "xmrender: --export-xm: writes one module", None),
            (["--export-xm", "e.xm", "--ft2"], 2, "xmrender: --export-xm: takes only the module and --force", None),
            (["--ft2=always", "-o", "x.wav"], 2, "xmrender: --ft2: takes no value or =auto", None),
            (["--ft2", "--ft2=auto", "-o", "x.wav"], 2, "xmrender: --ft2: given twice", None),
            (["--ft2=auto", "-o", "x.wav", "--seconds", "0.5"], 0, "", ("x.wav", half)),
            (["--rate", "7999", "-o", "x.wav"], 2,
             "xmrender: --rate: takes a rate of 8000 to 192000 frames per second", None),
            (["--rate", "192001", "-o", "x.wav"], 2,
             "xmrender: --rate: takes a rate of 8000 to 192000 frames per second", None),
            (["--rate", "44100", "--play"], 2, "xmrender: --rate: goes with -o and --bench only", None),
            (["--solo", "2", "--info"], 2, "xmrender: --solo: goes with -o and --bench only", None),
            (["--mute", "0", "-o", "x.wav"], 2, "xmrender: --mute: takes channels 1..255 such as 1,3,5-8", None),
            (["--mute", "3-2", "-o", "x.wav"], 2, "xmrender: --mute: takes channels 1..255 such as 1,3,5-8", None),
            (["--mute", "1,", "-o", "x.wav"], 2, "xmrender: --mute: takes channels 1..255 such as 1,3,5-8", None),
            (["--mute", "1", "--solo", "2", "-o", "x.wav"], 2, "xmrender: --solo: only one of --mute and --solo",
             None),
            (["--export-xm", "e.xm", "-o", "x.wav"], 2,
             "xmrender: -o: only one of -o, --bench, --play, --info and --export-xm", None),
            (["missing.xm", "-o", "x.wav"], 1, "xmrender: missing.xm: cannot open the file", None),
            (["--info", "--json", "--help"], 0, "", None),
            (["-o", "x.wav", "--", "--help"], 1, "xmrender: --help: cannot open the file", None),
            (["--", "--help", "-o", "x.wav"], 2,
             "xmrender: nothing to do: give -o, --bench, --play, --info or --export-xm", None),
        ]
        for args, code, first, written in cases:
            with self.subTest(args=args):
                for name in ("x.wav", "X.WAV", "x.raw", "x.pcm", "x.flac", "song", "e.xm", "sub/a.wav"):
                    if os.path.exists(self.path(name)):
                        os.unlink(self.path(name))
                got, out, err = self.run_xmrender(*args)
                self.assertEqual(got, code, err)
                lines = err.splitlines()
                self.assertEqual(lines[0] if lines else "", first)
                if code == 2:
                    # The reason, the usage lines and the way to the rest: not the whole help.
                    self.assertEqual(len(lines), 1 + USAGE_LINES + 1, err)
                    self.assertTrue(lines[1].startswith("usage: xmrender"), err)
                    self.assertEqual(lines[-1], "try xmrender --help")
                    self.assertEqual(out, b"")
                left = sorted(n for n in os.listdir(self.dir) + ["sub/" + n for n in os.listdir(self.path("sub"))]
                              if not n.endswith(".xm") and n != "sub")
                self.assertEqual(left, [written[0]] if written else [])
                if written:
                    data = self.read(written[0])
                    self.assertEqual(len(data), written[1])
                    # A WAV's 44 bytes of header, or none.
                    self.assertEqual(data[:4] == b"RIFF", written[1] % (4 * ROW) == 44 or written[1] == half)

    def test_help_is_the_whole_text_and_usage_errors_are_short(self):
        code, out, _ = self.run_xmrender("--help")
        self.assertEqual(code, 0)
        for option in ("-o", "--format", "--force", "--seconds", "--to-end", "--loops", "--order", "--volume",
                       "--bench", "--play", "--info", "--json", "--export-xm", "--ft2", "-q", "-v", "--version",
                       "--help"):
            self.assertIn(option, out.decode())
        code, _, err = self.run_xmrender()
        self.assertEqual(code, 2)
        self.assertLess(len(err.splitlines()), 12)
        self.assertNotIn("--export-xm OUT write", err)

    def test_raw_output_is_the_wav_without_its_header(self):
        code, _, err = self.run_xmrender("-o", "a.wav", "--seconds", "1.5")
        self.assertEqual(code, 0, err)
        code, _, err = self.run_xmrender("-o", "a.raw", "--seconds", "1.5")
        self.assertEqual(code, 0, err)
        wav = self.read("a.wav")
        self.assertTrue(self.read("a.raw") == wav[44:])
        self.assertTrue(any(samples(wav[44:])))
        # Raw to standard output: no header either.
        r = subprocess.run([XMRENDER, "--seconds", "1.5", "--format", "raw", "-o", "-"], stdout=subprocess.PIPE,
                           timeout=60)
        self.assertTrue(r.stdout == wav[44:])

    def test_quiet_and_verbose(self):
        image = build_xm([tone_pattern(16)], [Instrument([Sample(square(4000), loop=(1, 0, 4000))])])
        cut = self.write("cut.xm", image[:-1500])
        jump = self.write("jump.xm", build_xm([tone_pattern(4, extra={(3, 1): (0, 0, 0, 0x0B, 0)})],
                                              [Instrument([Sample(square(32), loop=(1, 0, 32))])]))
        code, _, err = self.run_xmrender(cut, jump, "-o", ".")
        self.assertEqual(code, 0)
        self.assertEqual(len(err.splitlines()), 2, err)  # the missing bytes, the loop point
        code, _, err = self.run_xmrender("-q", cut, jump, "-o", ".")
        self.assertEqual((code, err), (0, ""))
        code, _, err = self.run_xmrender("-q", cut, "missing.xm", "-o", ".")
        self.assertEqual((code, err), (1, "xmrender: missing.xm: cannot open the file\n"))
        code, _, err = self.run_xmrender("-v", jump, "-o", ".")
        self.assertEqual(code, 0)
        self.assertEqual(err.splitlines(), ["xmrender: the song loops to order 0, row 0; stopped there",
                                            "xmrender: %s: ./jump.wav written, %.3f s (%d frames)"
                                            % (jump, 4 * ROW / RATE, 4 * ROW)])


class Dialect(Base):
    def render(self, module, *args):
        code, out, err = self.run_xmrender(module, "-o", "-", "--seconds", "4", *args)
        self.assertEqual(code, 0, err)
        return out

    def test_ft2_mode_and_its_automatic_choice(self):
        with open(os.path.join(FIXTURES, "fx_arpeggio_linear.xm"), "rb") as f:
            image = bytearray(f.read())
        own = self.write("own.xm", bytes(image))
        # The same module as FT2 would have saved it: its tracker field names it.
        image[38:58] = b"FastTracker v2.00   "
        ft2 = self.write("ft2.xm", bytes(image))
        default = self.render(own)
        self.assertNotEqual(self.render(own, "--ft2"), default)
        self.assertTrue(self.render(own, "--ft2=auto") == default)
        self.assertTrue(self.render(ft2, "--ft2=auto") == self.render(ft2, "--ft2"))
        self.assertTrue(self.render(ft2) == default)


class RateAndChannels(Base):
    def render(self, *args):
        code, out, err = self.run_xmrender(os.path.join(FIXTURES, "fx_notes.xm"), "-o", "-", "--seconds", "3", *args)
        self.assertEqual(code, 0, err)
        return out

    def test_the_rate_is_in_the_header_and_the_length(self):
        for rate in (8000, 22050, 44100, 96000):
            with self.subTest(rate=rate):
                wav = self.render("--rate", str(rate))
                self.assertEqual(int.from_bytes(wav[24:28], "little"), rate)
                self.assertEqual(int.from_bytes(wav[28:32], "little"), 4 * rate)
                self.assertEqual(len(wav), 44 + 4 * 3 * rate)
        self.assertTrue(self.render("--rate", "48000") == self.render())

    def test_mute_and_solo_split_the_channels(self):
        full = samples(self.render()[44:])
        alone = samples(self.render("--solo", "1")[44:])
        rest = samples(self.render("--mute", "1")[44:])
        self.assertTrue(any(alone) and any(rest))
        self.assertNotEqual(alone, full)
        # The mix is a sum: what channel 1 plays alone and what the others play
        # add up to the whole, but for the rounding of each part.
        self.assertLessEqual(max(abs(f - a - r) for f, a, r in zip(full, alone, rest)), 2)
        self.assertFalse(any(samples(self.render("--mute", "1-255")[44:])))
        self.assertTrue(self.render("--solo", "1-255") == self.render())


class SeveralModules(Base):
    def test_each_module_renders_into_the_folder_as_alone(self):
        ins = [Instrument([Sample(square(32), loop=(1, 0, 32))])]
        a = self.write("a.xm", build_xm([tone_pattern(4)], ins))
        b = self.write("b.song.xm", build_xm([tone_pattern(6)], ins, bpm=150))
        os.mkdir(self.path("out"))
        code, _, err = self.run_xmrender(a, b, "-o", self.path("out"))
        self.assertEqual(code, 0, err)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.wav", "b.song.wav"])
        for module, name in ((a, "a.wav"), (b, "b.song.wav")):
            code, _, err = self.run_xmrender(module, "-o", "alone.wav")
            self.assertEqual(code, 0, err)
            self.assertTrue(self.read("out/" + name) == self.read("alone.wav"), name)
        # One that fails does not stop the others; the run says it failed.
        shutil.rmtree(self.path("out"))
        os.mkdir(self.path("out"))
        code, _, err = self.run_xmrender(a, self.path("missing.xm"), b, "-o", "out/", "--format", "raw")
        self.assertEqual(code, 1)
        self.assertEqual(err, "xmrender: %s: cannot open the file\n" % self.path("missing.xm"))
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.raw", "b.song.raw"])
        # --bench and --info describe each in turn.
        code, out, err = self.run_xmrender(a, b, "--bench")
        self.assertEqual(code, 0, err)
        self.assertEqual([line for line in out.decode().splitlines() if not line.startswith(("rendered", "0", "1", "2",
                                                                                              "3", "4", "5", "6", "7",
                                                                                              "8", "9"))], [a, b])
        code, out, err = self.run_xmrender(a, b, "--info")
        self.assertEqual(code, 0, err)
        text = out.decode()
        self.assertTrue(text.startswith("file         %s\ntitle        song\n" % a), text)
        self.assertIn("\n\nfile         %s\ntitle        song\n" % b, text)
        code, out, err = self.run_xmrender(a, b, "--info", "--json")
        self.assertEqual(code, 0, err)
        both = json.loads(out)
        self.assertEqual([m["file"] for m in both], [a, b])
        self.assertEqual([m["bpm"] for m in both], [125, 150])


class Info(Base):
    def info_json(self, *modules):
        code, out, err = self.run_xmrender(*(list(modules) + ["--info", "--json"]))
        self.assertEqual(code, 0, err)
        return json.loads(out)

    def check_against_file(self, info, image, pass_frames):
        """Every field --info --json gives, from the file's own bytes."""
        m = read_xm(image)
        identified = m["id"] == b"Extended Module: "
        self.assertEqual(info["identified"], identified)
        self.assertEqual(info["title"], "".join(chr(c) for c in m["name"] if 0x20 <= c <= 0x7F))
        if identified:
            self.assertEqual(info["tracker"], m["tracker"].split(b"\0")[0].decode("latin-1"))
            self.assertEqual(info["version"], m["version"])
        else:
            self.assertIsNone(info["tracker"])
            self.assertIsNone(info["version"])
        self.assertEqual(info["channels"], m["channels"])
        self.assertEqual(info["orders"], m["song_length"])
        self.assertEqual(info["restartPosition"], m["restart"])
        self.assertEqual(info["patterns"], m["pattern_count"])
        self.assertEqual(info["instruments"], m["instrument_count"])
        self.assertEqual(info["samples"], sum(i["count"] for i in m["instruments"]))
        self.assertEqual(info["frequencies"], "linear" if m["flags"] & 1 else "amiga")
        self.assertEqual((info["tempo"], info["bpm"]), (m["tempo"], m["bpm"]))
        self.assertEqual(info["missingBytes"], 0)
        self.assertEqual(info["passSeconds"], round(pass_frames / RATE, 3))
        self.assertEqual(len(info["instrumentNames"]), len(m["instruments"]))
        for n, (shown, ins) in enumerate(zip(info["instrumentNames"], m["instruments"])):
            self.assertEqual(shown["number"], n + 1)
            self.assertEqual(shown["name"], ins["name"].split(b"\0")[0].decode("latin-1"))
            self.assertEqual(shown["samples"], [s["name"].split(b"\0")[0].decode("latin-1") for s in ins["samples"]])

    def once_through_frames(self, module):
        code, _, err = self.run_xmrender(module, "-o", "once.raw")
        self.assertEqual(code, 0, err)
        return os.path.getsize(self.path("once.raw")) // 4

    def test_the_fixtures_field_by_field(self):
        for name in sorted(os.listdir(FIXTURES)):
            with self.subTest(name):
                module = os.path.join(FIXTURES, name)
                info = self.info_json(module)
                with open(module, "rb") as f:
                    image = f.read()
                # Their songs end at the last order and go back to order 0.
                self.check_against_file(info, image, self.once_through_frames(module))
                self.assertEqual((info["end"], info["loopOrder"], info["loopRow"]), ("loops", 0, 0))
                self.assertEqual(info["file"], module)

    def test_the_embedded_module(self):
        info = self.info_json()
        with open(EMBEDDED, "rb") as f:
            image = f.read()
        self.assertIsNone(info["file"])
        self.check_against_file(info, image, self.once_through_frames(EMBEDDED))
        self.assertFalse(info["identified"])
        self.assertEqual((info["end"], info["loopOrder"], info["loopRow"]), ("loops", 4, 0))
        self.assertEqual(info["restartPosition"], 4)
        self.assertEqual(info["instrumentNames"][0]["name"], "lead pulse")
        code, out, _ = self.run_xmrender("--info")
        self.assertEqual(code, 0)
        text = out.decode()
        self.assertIn("tracker      none (no identification text, as in the compact form)\n", text)
        self.assertIn("length       190.920 s for one pass\nend          loops to order 4, row 0\n", text)
        # What --loops 1 renders: a second pass from order 4.
        code, _, err = self.run_xmrender("--loops", "1", "-o", "two.raw")
        self.assertEqual(err, "xmrender: the song loops to order 4, row 0; stopped there after 1 more pass\n")

    def test_names_in_both_layouts(self):
        for layout in (STANDARD, COMPACT):
            with self.subTest(layout=layout):
                image = named_module(layout)
                module = self.write("named.xm", image)
                info = self.info_json(module)
                self.check_against_file(info, image, self.once_through_frames(module))
                names = [(i["name"], i["samples"]) for i in info["instrumentNames"]]
                sample_names = ["eight bit", "sixteen bit", "four bit"] if layout == STANDARD else ["", "", ""]
                odd = ['q"uote\\\x01'] if layout == STANDARD else [""]
                self.assertEqual(names, [("Three samples", sample_names), ("No samples", []),
                                         ('Caf\xe9 "menu"', odd)])
                # Order 1 (restart position) is where the song goes after its end.
                self.assertEqual((info["end"], info["loopOrder"], info["loopRow"]), ("loops", 1, 0))
                code, out, _ = self.run_xmrender(module, "--info")
                text = out.decode()
                self.assertIn('instrument   3 "Caf? "menu""\n', text)
                self.assertIn("samples      4\n", text)
                if layout == STANDARD:
                    self.assertIn('tracker      "Python test writer", version 1.04\n', text)
                    self.assertIn('  sample     1.2 "sixteen bit"\n', text)

    def test_a_jump_back_inside_the_song(self):
        ins = [Instrument([Sample(square(32), loop=(1, 0, 32))])]
        # B01 on row 7 of order 2: each pass after the first runs orders 1 and 2.
        image = build_xm([tone_pattern(8), tone_pattern(8), tone_pattern(8, extra={(7, 1): (0, 0, 0, 0x0B, 1)})],
                         ins, restart=0)
        info = self.info_json(self.write("jump.xm", image))
        self.assertEqual((info["end"], info["loopOrder"], info["loopRow"]), ("loops", 1, 0))
        self.assertEqual(info["passSeconds"], round(24 * ROW / RATE, 3))


def read_available(fd, into, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.02)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                return False
            if not chunk:
                return False
            into.extend(chunk)
    return True


class Player(Base):
    """--play through ALSA's null device, chosen by a private ~/.asoundrc, in a
    pseudo-terminal of the test's own."""

    def setUp(self):
        super().setUp()
        libraries = subprocess.run(["ldconfig", "-p"], stdout=subprocess.PIPE).stdout.decode()
        if "libasound.so.2 " not in libraries:
            self.skipTest("the player's device needs ALSA's library (libasound.so.2), which is not installed")
        self.home = self.path("home")
        os.mkdir(self.home)
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write('pcm.!default { type file slave.pcm "null" file "%s" format "raw" }\n'
                    % os.path.join(self.home, "played.raw"))
        self.env = dict(os.environ, HOME=self.home)

    def start(self, *args, stdin_terminal=True, env=None):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        self.master, self.slave = master, slave
        self.before = termios.tcgetattr(slave)

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        p = subprocess.Popen([XMRENDER] + list(args), stdin=slave if stdin_terminal else subprocess.DEVNULL,
                             stdout=slave, stderr=slave, env=env or self.env, cwd=self.dir,
                             preexec_fn=controlling_terminal)
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        self.screen = bytearray()
        return p

    def status(self):
        """The last complete status line shown."""
        lines = [s for s in bytes(self.screen).split(b"\r") if s.endswith(b"\x1b[K")]
        return lines[-1][:-3].decode() if lines else None

    def wait_status(self, predicate, what, timeout=10):
        def seen():
            read_available(self.master, self.screen, 0.05)
            s = self.status()
            return s if s is not None and predicate(s) else None
        return wait_until(seen, timeout, what)

    def position(self, line):
        words = line.split()
        return words[1], words[3]  # order N/LENGTH, row R

    def key(self, data):
        os.write(self.master, data)

    def finish(self, p, code):
        def ended():
            read_available(self.master, self.screen, 0.05)
            return p.poll() is not None
        wait_until(ended, 10, "xmrender to exit")
        self.assertEqual(p.returncode, code, bytes(self.screen[-400:]))
        self.assertEqual(termios.tcgetattr(self.slave), self.before, "the terminal is not as it was")

    def test_keys_and_status_line(self):
        p = self.start("--play")
        first = self.wait_status(lambda s: s.startswith("order "), "a status line")
        self.assertRegex(first, r"^order \d+/54  row \d+  pattern \d+  \d+:\d\d / 3:10  volume 25$")
        # While it plays, the keys are not echoed and the line moves on.
        self.assertFalse(termios.tcgetattr(self.slave)[3] & termios.ECHO)
        self.wait_status(lambda s: s != first and not s.endswith("paused"), "the status line to change")
        self.key(b" ")
        held = self.wait_status(lambda s: s.endswith("  paused"), "the pause shown")
        read_available(self.master, self.screen, 1.0)
        self.assertEqual(self.position(self.status()), self.position(held), "the position moved while paused")
        self.assertTrue(self.status().endswith("  paused"))
        self.key(b" ")
        self.wait_status(lambda s: not s.endswith("paused") and self.position(s) != self.position(held),
                         "playing again from there")
        self.key(b"-")
        self.wait_status(lambda s: s.endswith("volume 24"), "the volume down")
        self.key(b"+")
        self.key(b"+")
        self.wait_status(lambda s: s.endswith("volume 25"), "the volume back up, and no further")
        order = int(self.position(self.status())[0].split("/")[0])
        self.key(b"\x1b[C")
        self.wait_status(lambda s: int(self.position(s)[0].split("/")[0]) == order + 1, "the next order")
        # The song plays on meanwhile (the null device is not paced), and the
        # key steps back from the order heard when it is read: wait for the
        # order to go down, which playing on never does.
        highest = [order + 1]

        def stepped_back(s):
            shown = int(self.position(s)[0].split("/")[0])
            highest[0] = max(highest[0], shown)
            return shown < highest[0]
        self.key(b"\x1b[D")
        self.wait_status(stepped_back, "the previous order")
        self.key(b"q")
        self.finish(p, 0)
        self.assertNotIn(b"q", self.screen.replace(b"xmrender", b""), "a key was echoed")

    def test_ctrl_c_and_the_songs_end_restore_the_terminal(self):
        p = self.start("--play")
        self.wait_status(lambda s: s.startswith("order "), "a status line")
        self.key(b"\x03")
        self.finish(p, -2)
        # Two one-row modules, played in turn to their ends.
        ins = [Instrument([Sample(square(32), loop=(1, 0, 32))])]
        a = self.write("a.xm", build_xm([tone_pattern(1)], ins))
        b = self.write("b.xm", build_xm([tone_pattern(1)], ins))
        p = self.start("-v", "--play", a, b)
        self.finish(p, 0)
        text = bytes(self.screen).decode()
        self.assertLess(text.index("playing %s" % a), text.index("playing %s" % b))

    def test_without_a_terminal_no_keys_and_no_status(self):
        p = self.start("--play", "--seconds", "1", stdin_terminal=False)
        self.finish(p, 0)
        self.assertEqual(bytes(self.screen), b"")

    def test_a_device_that_does_not_open(self):
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write('pcm.!default { type hw card 63 }\n')
        p = self.start("--play")
        self.finish(p, 1)
        self.assertIn(b"xmrender: no output device could be opened", self.screen)


class Export(Base):
    def export(self, module=None, name="e.xm", quiet=False):
        args = ([module] if module else []) + ["--export-xm", name] + (["-q"] if quiet else [])
        code, out, err = self.run_xmrender(*args)
        self.assertEqual((code, err), (0, ""))
        return self.read(name)

    def render(self, module, *args):
        code, _, err = self.run_xmrender(module, "-o", "r.raw", *args)
        self.assertEqual(code, 0, err)
        return self.read("r.raw")

    def check_layout(self, original, exported):
        """The exported file in the standard layout, holding what the original holds."""
        a, e = read_xm(original), read_xm(exported)
        self.assertEqual(e["id"], b"Extended Module: ")
        self.assertEqual(e["marker"], 0x1A)
        self.assertEqual(e["tracker"], b"Orvalis xmrender".ljust(20, b"\0"))
        self.assertEqual(e["version"], 0x0104)
        self.assertEqual(e["header_size"], 276)
        self.assertEqual(e["name"], a["name"])
        for field in ("song_length", "restart", "channels", "pattern_count", "instrument_count", "flags", "tempo",
                      "bpm"):
            self.assertEqual(e[field], a[field], field)
        length = a["song_length"]
        self.assertEqual(e["orders"][:length], a["orders"][:length])
        self.assertEqual(e["orders"][length:], bytes(256 - length), "orders past the song's length")
        for n, (pa, pe) in enumerate(zip(a["patterns"], e["patterns"])):
            self.assertEqual((pe["header_length"], pe["packing"], pe["rows"]), (9, 0, pa["rows"]), n)
            self.assertEqual(pe["cells"], pa["cells"], "pattern %d" % n)
            # Every cell masked: its flag byte and its non-zero fields.
            self.assertEqual(pe["packed_size"], sum(1 + sum(1 for v in c if v) for c in pe["cells"]), n)
        self.assertEqual(e["end"], len(exported), "the file's blocks do not add up to its size")
        for n, (ia, ie) in enumerate(zip(a["instruments"], e["instruments"])):
            self.assertEqual((ie["size"], ie["sample_header_size"]), (263, 40), n)
            self.assertEqual((ie["name"], ie["count"], ie["fields"]), (ia["name"], ia["count"], ia["fields"]), n)
            for k, (sa, se) in enumerate(zip(ia["samples"], ie["samples"])):
                where = "instrument %d sample %d" % (n + 1, k + 1)
                self.assertEqual(se["packing"], 0, where)
                self.assertEqual(se["bits16"], sa["bits16"], where)
                self.assertEqual(se["length_bytes"], se["length"] * (2 if se["bits16"] else 1), where)
                for field in ("length", "volume", "finetune", "type", "panning", "relative", "name"):
                    self.assertEqual(se[field], sa[field], "%s: %s" % (where, field))
                if sa["type"] & 3:
                    self.assertEqual((se["loop_start"], se["loop_length"]), (sa["loop_start"], sa["loop_length"]))
                else:
                    self.assertEqual((se["loop_start"], se["loop_length"]), (0, 0))
                values = list(sa["values"])
                # The engine's guard frame at a loop's end, when the loop ends
                # inside the sample: the frame the loop reads next.
                end = sa["loop_start"] + sa["loop_length"]
                if sa["type"] & 3 in (1, 2) and end < sa["length"]:
                    values[end] = values[sa["loop_start"]] if sa["type"] & 3 == 1 else values[end - 1]
                self.assertEqual(se["values"], values, where)

    def test_fixtures_and_modules_of_every_sample_kind(self):
        modules = [os.path.join(FIXTURES, n) for n in sorted(os.listdir(FIXTURES))]
        modules.append(self.write("named.xm", named_module()))
        modules.append(self.write("compact.xm", named_module(COMPACT)))
        for module in modules:
            with self.subTest(os.path.basename(module)):
                exported = self.export(module)
                with open(module, "rb") as f:
                    self.check_layout(f.read(), exported)
                self.assertTrue(self.render(self.path("e.xm"), "--seconds", "30") ==
                                self.render(module, "--seconds", "30"), "the export renders other bytes")

    def test_odd_modules_export_to_the_same_render(self):
        """What the loader clamps, cuts or keeps as read comes back the same."""
        plain = Instrument([Sample(square(64), loop=(1, 0, 64))])

        def module(instruments=None, patterns=None, **fields):
            return bytearray(build_xm(patterns or [tone_pattern(8)], instruments or [plain], **fields))

        def patched(image, at, value, size=1):
            image[at:at + size] = value.to_bytes(size, "little")
            return image

        first_instrument = 336 + 9 + len(pack_cells(tone_pattern(8)[1]))
        first_sample = first_instrument + 263
        cases = {
            "loop past the end": module([Instrument([Sample(square(64), loop=(1, 40, 100))])]),
            "loop type 3": module([Instrument([Sample(square(64), loop=(3, 8, 16))])]),
            "forward loop of length 0": module([Instrument([Sample(square(64), loop=(1, 8, 0))])]),
            "loop ending inside the sample": module([Instrument([Sample(square(64), loop=(1, 4, 20)),
                                                                 Sample(square(50), loop=(2, 3, 30))])]),
            "16-bit of odd byte length": patched(module([Instrument([Sample([v * 99 for v in square(64)], bits=16),
                                                                     Sample(square(32))])]),
                                                 first_sample, 127, 4),
            "cut inside the sample data": module([Instrument([Sample(square(4000), loop=(1, 0, 4000))])])[:-1000],
            "channel count's high byte and H00": module(
                patterns=[tone_pattern(8, extra={(2, 1): (0, 0, 0, 0x11, 0), (5, 1): (0, 0, 0, 0x11, 0)})]),
            "instrument numbers past the count": module(
                patterns=[tone_pattern(8, extra={(1, 2): (49, 9, 0, 0, 0)})], instruments=[plain]),
            "orders naming patterns not in the file": module(orders=[0, 3, 1]),
            "no cells stored": module(patterns=[tone_pattern(8), (32, [])]),
            "fourteen envelope points": patched(
                module([Instrument([Sample(square(64), loop=(1, 0, 64))], volume_envelope=[(0, 64), (4, 20)])]),
                first_instrument + 225, 14),
            "fadeout above 32767": module([Instrument([Sample(square(64), loop=(1, 0, 64))], fadeout=40000,
                                                      volume_envelope=[(0, 64), (100, 64)])],
                                          patterns=[tone_pattern(8, extra={(1, 0): (97, 0, 0, 0, 0)})]),
            "song length 0": patched(module(), 64, 0, 2),
            "a longer module header": None,
        }
        # The channel count's high byte seeds the memory that H00 slides the global volume by.
        cases["channel count's high byte and H00"][69] = 1
        cases["instrument numbers past the count"][73] = 1  # 257 instruments: the low byte counts
        # A header size of 300: 24 bytes past the order table, skipped.
        longer = module()
        longer[60:64] = (300).to_bytes(4, "little")
        cases["a longer module header"] = longer[:336] + bytes(24) + longer[336:]
        for name, image in cases.items():
            with self.subTest(name):
                source = self.write("odd.xm", bytes(image))
                exported = self.export(source, quiet=True)  # the one cut short says so
                self.assertEqual(read_xm(exported)["header_size"], 276)
                self.assertTrue(self.render(self.path("e.xm"), "--seconds", "10") == self.render(source, "--seconds",
                                                                                                   "10"),
                                "the export renders other bytes")

    def test_the_one_thing_plain_data_cannot_hold(self):
        # A 4-bit sample of odd length decodes its padding half-byte into the
        # frame after its last one, which the engine interpolates towards where
        # a voice without a loop ends at the sample's end. The export says so.
        odd = [3, 6, 9, 12, 9, 6, 3, 0, -3, -6, -9]
        cases = [(odd, (0, 0, 0), False), (odd[:10], (0, 0, 0), True), (odd, (1, 2, 9), True), (odd, (2, 2, 9), True),
                 (odd, (3, 2, 5), True), (odd, (3, 2, 9), False)]
        for values, loop, identical in cases:
            with self.subTest(length=len(values), loop=loop):
                source = self.write("four.xm", build_xm([tone_pattern(8)], [Instrument([Sample(values, bits=4,
                                                                                                 loop=loop)])]))
                code, _, err = self.run_xmrender(source, "--export-xm", "e.xm")
                self.assertEqual(code, 0)
                warning = ("xmrender: %s: a 4-bit sample of odd length without a loop ends on a frame plain data "
                           "cannot hold; the export is silent there\n" % source)
                self.assertEqual(err, "" if identical else warning)
                self.assertEqual(self.render(self.path("e.xm")) == self.render(source), identical)

    def test_the_embedded_module(self):
        exported = self.export()
        with open(EMBEDDED, "rb") as f:
            self.check_layout(f.read(), exported)
        e = read_xm(exported)
        self.assertEqual(e["name"].rstrip(b"\0"), b"Orvalis Trainer")
        self.assertEqual(e["instruments"][0]["name"].rstrip(b"\0"), b"lead pulse")
        code, out, err = self.run_xmrender("e.xm", "--info")
        self.assertIn("end          loops to order 4, row 0\n", out.decode())
        code, _, err = self.run_xmrender("-o", "embedded.raw", "--loops", "1")
        self.assertEqual(code, 0, err)
        code, _, err = self.run_xmrender("e.xm", "-o", "export.raw", "--loops", "1")
        self.assertEqual(code, 0, err)
        self.assertEqual(os.path.getsize(self.path("export.raw")), os.path.getsize(self.path("embedded.raw")))
        self.assertTrue(self.read("export.raw") == self.read("embedded.raw"), "the export renders other bytes")
        # The build leaves the same file beside the program.
        with open(os.path.join(NATIVE_BUILD, "orvalis-trainer-tune.xm"), "rb") as f:
            self.assertTrue(f.read() == exported)

    def test_refusals(self):
        module = self.write("m.xm", named_module())
        with open(module, "rb") as f:
            before = f.read()
        cases = [
            ([module, "--export-xm", module], 1, "xmrender: %s: is the module being read; not written" % module),
            ([self.write("bad.xm", b"Extended Module: nothing more"), "--export-xm", "e.xm"], 1,
             "xmrender: %s: does not load as a module" % self.path("bad.xm")),
            ([module, "--export-xm", self.dir], 1, "xmrender: %s: is a folder; not written" % self.dir),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                got, _, err = self.run_xmrender(*args)
                self.assertEqual((got, err), (code, message + "\n"))
                self.assertEqual(sorted(os.listdir(self.dir)), ["bad.xm", "m.xm"][-len(os.listdir(self.dir)):])
        with open(module, "rb") as f:
            self.assertTrue(f.read() == before)
        # To standard output, and from standard input.
        with open(module, "rb") as f:
            r = subprocess.run([XMRENDER, "-", "--export-xm", "-"], stdin=f, stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout == self.export(module))


if __name__ == "__main__":
    unittest.main()


class WindowsBuild(Base):
    """The Windows build (under Wine) reads the command line, describes and
    exports as the native one does."""

    def test_the_builds_agree(self):
        exe = os.path.join(TRAINER_BUILD, "xmrender.exe")
        named = self.write("named.xm", named_module())
        flow = os.path.join(FIXTURES, "fx_flow.xm")
        with Session("xmrender-cli", audio=False) as s:
            shutil.copy(named, os.path.join(s.dir, "named.xm"))
            shutil.copy(flow, os.path.join(s.dir, "flow.xm"))

            def windows(*args):
                r = subprocess.run(["wine", exe] + list(args), env=s.env(), cwd=s.dir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                return (r.returncode, r.stdout.replace(b"\r\n", b"\n"),
                        r.stderr.decode("latin-1").replace("\r\n", "\n"))

            def native(*args):
                r = subprocess.run([XMRENDER] + list(args), cwd=s.dir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                return r.returncode, r.stdout, r.stderr.decode()

            for args in (["--info", "--json"], ["named.xm", "--info", "--json"], ["flow.xm", "named.xm", "--info"],
                         ["-o", "x.flac"], ["--seconds=1", "-ox.raw", "-q", "flow.xm"], ["--bench=2"],
                         ["-o", "x.wav", "--", "-dash.xm"]):
                with self.subTest(args=args):
                    self.assertEqual(windows(*args), native(*args))
            for module in ("named.xm", "flow.xm", None):
                with self.subTest(module=module):
                    args = ([module] if module else []) + ["--export-xm"]
                    self.assertEqual(windows(*(args + ["w.xm"]))[0], 0)
                    self.assertEqual(native(*(args + ["n.xm"]))[0], 0)
                    with open(os.path.join(s.dir, "w.xm"), "rb") as w, open(os.path.join(s.dir, "n.xm"), "rb") as n:
                        self.assertTrue(w.read() == n.read(), "the builds export other bytes")
            # Standard output takes the bytes as they are (no text mode on Windows).
            for args in (["--seconds=1", "-o", "-"], ["flow.xm", "--format", "raw", "-o", "-"],
                         ["named.xm", "--export-xm", "-"]):
                with self.subTest(args=args):
                    r = subprocess.run(["wine", exe] + args, env=s.env(), cwd=s.dir, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
                    self.assertEqual(r.returncode, 0)
                    self.assertTrue(r.stdout == native(*args)[1], "the builds write other bytes")
            # A folder of renders from several modules.
            os.mkdir(os.path.join(s.dir, "out"))
            self.assertEqual(windows("flow.xm", "named.xm", "-o", "out", "--format", "raw")[0], 0)
            self.assertEqual(sorted(os.listdir(os.path.join(s.dir, "out"))), ["flow.raw", "named.raw"])
            code, _, err = native("named.xm", "-o", "n.raw")
            self.assertEqual(code, 0, err)
            with open(os.path.join(s.dir, "out", "named.raw"), "rb") as w:
                with open(os.path.join(s.dir, "n.raw"), "rb") as n:
                    self.assertTrue(w.read() == n.read(), "the builds render other bytes")
