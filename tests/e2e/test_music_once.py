"""A song played once through (MUSIC_NO_LOOP) through the real wave-out path
under Wine is heard whole: a small Windows program starts a module file, waits
as the README's minimal player does until GetMusicTime() reads 0, and exits.
What the harness's real-time sink recorded is the command-line renderer's
render of the module sample for sample, from the first sound to the song's
last row, and silence after it; a song shorter than the engine's 16-block
prefill is heard whole as well."""

import os
import struct
import subprocess
import unittest

from harness import NATIVE_BUILD, TRAINER_BUILD, Session, artifact_dir, samples, wait_heard, wait_until

XMRENDER = os.path.join(NATIVE_BUILD, "xmrender")
PLAYONCE_EXE = os.path.join(TRAINER_BUILD, "playonce.exe")
BLOCK_FRAMES = 1024


def once_module(name, notes):
    """A one-channel module of one pattern, one row per note (XM note numbers),
    each row played with a looping square wave. Two ticks of 512 frames a row
    (BPM 234), so every row is one of the engine's 1024-frame blocks: the song
    ends on a block boundary whichever row the end is counted from."""
    header = bytearray(60)
    header[0:17] = b"Extended Module: "
    header[17:17 + len(name)] = name.encode()
    header[37] = 0x1A
    header[58:60] = struct.pack("<H", 0x0104)
    # Header size, song length, restart, channels, patterns, instruments, flags, tempo, BPM; one order.
    fields = struct.pack("<IHHHHHHHH", 276, 1, 0, 1, 1, 1, 1, 2, 234) + bytes(256)
    cells = b"".join(bytes([0x80 | 0x01 | 0x02, note, 1]) for note in notes)
    pattern = struct.pack("<IBHH", 9, 0, len(notes), len(cells)) + cells
    square = [40 if i < 16 else -40 for i in range(32)]
    deltas, last = bytearray(), 0
    for v in square:
        deltas.append((v - last) & 0xFF)
        last = v
    instrument = bytearray(263)
    struct.pack_into("<I", instrument, 0, 263)
    instrument[4:4 + len(name)] = name.encode()
    struct.pack_into("<H", instrument, 27, 1)        # one sample
    struct.pack_into("<I", instrument, 29, 40)       # sample header size
    # Sample header: length, loop start, loop length, volume 64, finetune 0,
    # forward loop, centre panning, relative note 0.
    sample = struct.pack("<IIIBbBBbB", len(deltas), 0, len(deltas), 64, 0, 1, 128, 0, 0) + bytes(22)
    return bytes(header) + fields + pattern + bytes(instrument) + sample + bytes(deltas)


def first_sound(values, start=0):
    """Index of the first frame's first sample at or after sample start that is not silent, or None."""
    for i in range(start - start % 2, len(values), 2):
        if values[i] or values[i + 1]:
            return i
    return None


class MusicOnce(unittest.TestCase):
    def render(self, path):
        out = path + ".wav"
        subprocess.run([XMRENDER, path, "-o", out], check=True, timeout=120, stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return samples(f.read()[44:])

    def check_heard_whole(self, what, notes):
        with Session("music-once-" + what) as s:
            name = "%s.xm" % what
            path = os.path.join(s.dir, name)
            with open(path, "wb") as f:
                f.write(once_module(what, notes))
            ref = self.render(path)
            ref_start = first_sound(ref)
            self.assertIsNotNone(ref_start, "the module renders as silence")
            last_row = ref[-2 * BLOCK_FRAMES:]
            self.assertTrue(any(last_row), "the render's last row is silent")

            code, out = s.run(PLAYONCE_EXE, [name], timeout=120)
            self.assertEqual(code, 0, "playonce: %r" % out)
            print(out.strip())

            # The program has exited: the song and the silence after it have
            # been played; the recorder catches up with the sink.
            wait_until(lambda: first_sound(samples(s.audio_bytes())) is not None, 20, "sound from the program")
            start = first_sound(samples(s.audio_bytes()))
            n = len(ref) - ref_start
            at, compared, gaps, heard = wait_heard(s, ref[ref_start:], start, 20, "the song in the capture (%s)" % what)
            if gaps:
                print("%s: the sink played %d frames of its own silence in %d gaps" % (
                    what, sum(g[1] for g in gaps), len(gaps)))
            if at is not None:
                s.save_audio(os.path.join(artifact_dir(), "music-once-%s.wav" % what))
                self.fail("%s: the capture differs from the render after %d of %d frames (heard %r, rendered %r)" % (
                    what, compared, n // 2, list(heard[at:at + 8]),
                    list(ref[ref_start + 2 * compared:ref_start + 2 * compared + 8])))
            end = start + n + 2 * sum(g[1] for g in gaps)
            after = first_sound(heard, end)
            self.assertIsNone(after, "%s: sound %d frames after the song's last row" % (
                what, 0 if after is None else (after - end) // 2))

    def test_a_song_longer_than_the_loop_is_heard_to_its_last_row(self):
        self.check_heard_whole("long", [49 + (k % 12) for k in range(40)])

    def test_a_song_shorter_than_the_prefill_is_heard_whole(self):
        self.check_heard_whole("short", [49, 53, 56, 61, 56, 53])


if __name__ == "__main__":
    unittest.main()
