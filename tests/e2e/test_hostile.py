"""Hostile modules: small files whose counts claim far more than they hold.
The native xmrender and the Windows xmrender.exe (under Wine) load or refuse
each alike, render the same bytes when they load, and neither build's peak
memory grows beyond the engine's bound (5 bytes per module byte plus 4 MiB)
over what a small valid module takes."""

import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from harness import E2E_DIR, NATIVE_BUILD, TRAINER_BUILD, Session

XMRENDER = os.path.join(NATIVE_BUILD, "xmrender")
XMRENDER_EXE = os.path.join(TRAINER_BUILD, "xmrender.exe")
XMRENDER_EXE_I686 = os.path.join(os.path.dirname(TRAINER_BUILD), "windows-i686", "xmrender.exe")

MIB = 1 << 20
# What a process may take beyond the engine's heap and a valid module's run:
# allocator and Wine slack, far below the gigabytes a claimed size would take.
SLACK = 32 * MIB


def heap_bound(size):
    return 5 * size + 4 * MIB


# ---- a small XM writer -------------------------------------------------------

def sample_header(length, loop_start=0, loop_length=0, kind=0, packing=0):
    return struct.pack("<IIIBbBBbB", length, loop_start, loop_length, 64, 0, kind, 128, 0, packing) + bytes(22)


def instrument(samples, header_size=263, name=b""):
    """samples: (header, data) pairs. The header fields take 241 bytes, padded to 263."""
    head = struct.pack("<I", header_size) + name.ljust(22, b"\0")[:22] + b"\0" + struct.pack("<HI", len(samples), 40)
    sample_map = bytes(96)
    envelopes = bytes(96) + bytes([0] * 10) + bytes([0, 0, 0, 0]) + struct.pack("<H", 0)
    block = head + sample_map + envelopes
    assert len(block) == 241, len(block)
    block += bytes(22)
    return block + b"".join(h for h, _ in samples) + b"".join(d for _, d in samples)


def module(instruments=(), channels=2, patterns=None, pattern_count=None, header_size=276):
    """One order; by default one pattern of one row playing note 49 of instrument 1."""
    if patterns is None:
        cells = bytes([0x83, 49, 1, 0x80] + [0x80] * (channels - 2))
        patterns = [struct.pack("<IBHH", 9, 0, 1, len(cells)) + cells]
    header = bytearray(60)
    header[0:17] = b"Extended Module: "
    header[17:24] = b"hostile"
    header[37] = 0x1A
    header[58:60] = struct.pack("<H", 0x0104)
    count = len(patterns) if pattern_count is None else pattern_count
    fields = struct.pack("<IHHHHHHHH", header_size, 1, 0, channels, count, len(instruments), 1, 6, 125)
    return bytes(header) + fields + bytes(256) + b"".join(patterns) + b"".join(instruments)


def claiming(count, length, kind=0, packing=0, data=b"\x0a\x0a\x0a"):
    """One instrument of count samples each claiming length bytes; the first holds data."""
    samples = [(sample_header(length, 2, 0x7FFFFFFF, kind | 1, packing), data if k == 0 else b"")
               for k in range(count)]
    return module([instrument(samples)])


def instrument_header_sized(size):
    """An instrument whose header size points into itself (0, 1) or past the file
    (0xFFFFFFFF); its name's 0xFF bytes, read as a sample header, claim gigabytes."""
    samples = [(sample_header(0x1000, 0, 0, 1), b"\x05" * 16) for _ in range(16)]
    return module([instrument(samples, header_size=size, name=b"\xff" * 22)])


def hostile_modules():
    """(name, bytes, loads)"""
    many = [instrument([(sample_header(0xFFFFFFFF, 2, 0x7FFFFFFF, 1), b"")] * 16)] * 255
    huge_pattern = struct.pack("<IBHH", 9, 0, 65535, 1) + b"\x80"
    return [
        ("sample_4gib", claiming(1, 0xFFFFFFFF), True),
        ("sixteen_16bit_4gib", claiming(16, 0xFFFFFFFE, kind=0x10), True),
        ("packed_4bit_2gib", claiming(1, 0x80000000, packing=0xAD), True),
        ("two_992mib", claiming(2, 992 * MIB), True),
        ("instrument_header_0", instrument_header_sized(0), True),
        ("instrument_header_1", instrument_header_sized(1), True),
        ("instrument_header_ffffffff", instrument_header_sized(0xFFFFFFFF), True),
        ("4080_samples_4gib", module(many), True),
        ("pattern_65535_rows_255_channels", module(channels=255, patterns=[huge_pattern]), False),
        ("module_header_ffffffff", module([instrument([(sample_header(3), b"\x0a\x0a\x0a")])], header_size=0xFFFFFFFF),
         True),
    ]


def valid_module():
    return module([instrument([(sample_header(64, 0, 64, 1), bytes([8] * 64))])])


# ---- running a build and measuring it ------------------------------------------

def peak_of_processes(marker):
    """The largest peak resident size (VmHWM) of the running processes whose
    command line holds marker, and their ids."""
    peak, pids = 0, []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if marker not in f.read():
                    continue
            with open("/proc/%s/status" % entry) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]) * 1024)
                        pids.append(int(entry))
        except OSError:
            continue  # ended meanwhile
    return peak, pids


def run_measured(argv, env, cwd, timeout, marker):
    """Runs argv to its end; returns (exit code, stderr text, peak resident
    bytes). The peak is the largest of the process's own (wait4) and that of
    every process seen running with marker in its command line: under Wine the
    program runs in a process that the launcher does not wait for, whose peak
    is read from /proc while it runs (the peak only grows, so the last reading
    is the largest)."""
    with tempfile.TemporaryFile() as err:
        p = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=err)
        deadline = time.monotonic() + timeout
        seen = 0
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid == p.pid:
                break
            if time.monotonic() > deadline:
                p.kill()
                os.wait4(p.pid, 0)
                p.returncode = -9
                raise AssertionError("%s did not exit within %d s" % (argv, timeout))
            peak, _ = peak_of_processes(marker)
            seen = max(seen, peak)
            time.sleep(0.01)
        p.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        return p.returncode, err.read().decode("latin-1"), max(seen, usage.ru_maxrss * 1024)


class HostileModules(unittest.TestCase):
    def setUp(self):
        os.makedirs(E2E_DIR, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="hostile-", dir=E2E_DIR)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def builds(self, session):
        """(name, runner) of each build; a runner renders a module file to a WAV
        in the session's folder and returns (code, stderr, peak bytes, WAV bytes)."""
        def native(name):
            out = os.path.join(self.dir, name + ".native.wav")
            module = os.path.join(session.dir, name + ".xm")
            code, err, peak = run_measured([XMRENDER, module, "-o", out, "--seconds", "1"], None, self.dir, 120,
                                           module.encode())
            return code, err, peak, read_if_there(out)

        def windows(exe, suffix):
            def run(name):
                out = name + suffix + ".wav"
                code, err, peak = run_measured(["wine", exe, name + ".xm", "-o", out, "--seconds", "1"],
                                               session.env(), session.dir, 180, out.encode())
                return code, err, peak, read_if_there(os.path.join(session.dir, out))
            return run

        found = [("native", native), ("windows x86_64", windows(XMRENDER_EXE, ".x86_64"))]
        if os.path.exists(XMRENDER_EXE_I686):
            found.append(("windows i686", windows(XMRENDER_EXE_I686, ".i686")))
        return found

    def test_builds_load_alike_within_the_memory_bound(self):
        with Session("hostile", audio=False) as s:
            def write(name, image):
                with open(os.path.join(s.dir, name + ".xm"), "wb") as f:
                    f.write(image)

            write("valid", valid_module())
            builds = self.builds(s)
            baseline = {}
            for build, run in builds:
                code, err, peak, wav = run("valid")
                self.assertEqual(code, 0, "%s: %s" % (build, err))
                baseline[build] = peak
            for name, image, loads in hostile_modules():
                write(name, image)
                results = {}
                for build, run in builds:
                    with self.subTest(module=name, build=build):
                        code, err, peak, wav = run(name)
                        results[build] = (code, wav)
                        self.assertEqual(code == 0, loads, err)
                        if not loads:
                            self.assertIn("does not load", err)
                        grown = peak - baseline[build]
                        self.assertLessEqual(grown, heap_bound(len(image)) + SLACK,
                                             "%s took %.1f MiB more than a valid module"
                                             % (build, grown / MIB))
                native = results.get("native")
                for build, result in results.items():
                    with self.subTest(module=name, build=build, compared="native"):
                        self.assertEqual(result[0], native[0], "exit codes differ")
                        self.assertTrue(result[1] == native[1], "the renders differ")


def read_if_there(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


if __name__ == "__main__":
    unittest.main()
