"""The trainer's music as a person hears it: what the real program plays through
wave-out, recorded by the harness's real-time sink, is the command-line
renderer's render of the embedded module sample for sample; INSERT silences it
and INSERT again starts it from the module's first frames; DELETE stops it and
the program exits with code 0. A stopped sound server costs one device open
left behind, however often the engine is started."""

import os
import select
import shutil
import subprocess
import time
import unittest

from harness import (NATIVE_BUILD, PULSE_LATENCY_MS, RATE, TRAINER_BUILD, Session, artifact_dir, deadline_for,
                     samples, wait_heard, wait_until)

XMRENDER = os.path.join(NATIVE_BUILD, "xmrender")
STARTMANY_EXE = os.path.join(TRAINER_BUILD, "startmany.exe")
MODULE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                      "resources", "music.xm")
COMPARED_SECONDS = 10
RESTART_SECONDS = 3
# INSERT's own pause before the engine is told (the window procedure's Sleep),
# and what the key poll, Wine's buffer, the sink and the recorder's 50 ms add
# on top of the 16 blocks (341 ms) in the loop when the pause is made.
INSERT_SLEEP = 0.14
OUTPUT_LATENCY = 0.15 + PULSE_LATENCY_MS / 1000
# The key poll and the Sleep run in wall-clock time, which a busy machine
# stretches: 0.2 s more measured on 2 cores beside two busy loops.
BUSY_MARGIN = 0.3


def reference(seconds):
    """The renderer's render of the embedded module, as 16-bit samples."""
    path = os.path.join(artifact_dir(), "music-reference.wav")
    subprocess.run([XMRENDER, "--seconds", str(seconds), "-o", path], check=True, timeout=120,
                   stdout=subprocess.DEVNULL)
    with open(path, "rb") as f:
        data = f.read()
    return samples(data[44:])


def first_sound(values, start=0):
    """Index of the first frame's first sample at or after sample start that is not silent, or None."""
    for i in range(start - start % 2, len(values), 2):
        if values[i] or values[i + 1]:
            return i
    return None


def last_sound(values, start=0):
    """Index of the last frame's first sample at or after sample start that is not silent, or None."""
    for i in range(len(values) - len(values) % 2 - 2, start - start % 2 - 1, -2):
        if values[i] or values[i + 1]:
            return i
    return None


def first_difference(a, b):
    for i in range(min(len(a), len(b))):
        if a[i] != b[i]:
            return i
    return None if len(a) == len(b) else min(len(a), len(b))


class Music(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ref = reference(COMPARED_SECONDS + 5)
        cls.ref_start = first_sound(cls.ref)
        if cls.ref_start is None:
            raise AssertionError("the embedded module renders as silence")

    def assertHeardRender(self, s, start, seconds, what):
        """The capture from sample start on holds the render's first seconds, every
        frame exact and in order (the sink's own frames of silence aside, see
        compare_played); waits until that much has been recorded."""
        want = self.ref[self.ref_start:self.ref_start + 2 * RATE * seconds]
        at, compared, gaps, heard = wait_heard(s, want, start, seconds + 20,
                                               "%d s of the render in the capture (%s)" % (seconds, what))
        if gaps:
            print("%s: the sink played %d frames of its own silence in %d gaps %r" % (
                what, sum(n for _, n in gaps), len(gaps), gaps[:5]))
        if at is not None:
            s.save_audio(os.path.join(artifact_dir(), "music-%s.wav" % what))
            j = 2 * compared
            self.fail("%s: the capture differs from the render at its frame %d, after %d of %d frames "
                      "(heard %r, rendered %r)" % (what, at // 2, compared, len(want) // 2,
                                                   list(heard[at:at + 8]), list(want[j:j + 8])))

    def test_plays_the_render_pauses_restarts_and_stops(self):
        with Session("music") as s:
            trainer = s.start_trainer()
            wid = s.wait_window("Orvalis Trainer")

            # The program's sound, after the leading silence, is the render.
            def music_start():
                return first_sound(samples(s.audio_bytes()))
            start = wait_until(music_start, 30, "sound from the trainer")
            self.assertHeardRender(s, start, COMPARED_SECONDS, "start")

            # INSERT: silence within the loop's 16 blocks (plus the key's own
            # pause and the output's latency), and silence it stays. The key's
            # time is where the capture stood just before the key went down:
            # focusing first keeps the harness's own waits out of the measure.
            s.focus(wid)
            pressed = s.audio_frames()
            s.key("Insert", hold=0.07)
            s.wait_audio_frames(pressed + int(2.5 * RATE), 10)
            heard = samples(s.audio_bytes())
            last = last_sound(heard, 2 * pressed)
            self.assertIsNotNone(last, "the music was not playing when INSERT was pressed")
            quiet = last + 2
            self.assertGreaterEqual(len(heard) - quiet, 2 * RATE, "less than 1 s of silence after INSERT")
            delay = (quiet // 2 - pressed) / RATE
            print("INSERT silenced the music %.0f ms of capture after the key went down" % (1000 * delay))
            self.assertLessEqual(delay, INSERT_SLEEP + 0.35 + OUTPUT_LATENCY + BUSY_MARGIN)

            # INSERT again: the module from its first frames.
            s.focus(wid)
            before = s.audio_frames()
            s.key("Insert", hold=0.07)
            again = wait_until(lambda: first_sound(samples(s.audio_bytes()), 2 * before), 10,
                               "the music after the second INSERT")
            print("INSERT restarted the music %.0f ms after the key press" % (1000 * (again // 2 - before) / RATE))
            self.assertHeardRender(s, again, RESTART_SECONDS, "restart")

            # DELETE: the sound stops and the program exits with 0.
            s.key("Delete", wid)
            self.assertEqual(trainer.wait_exit(15), 0)
            gone = s.audio_frames()
            # Whatever the sink records from a moment after the exit on is silence
            # (an idle sink may also record nothing at all).
            try:
                s.wait_audio_frames(gone + RATE // 2, 3)
            except AssertionError:
                pass
            after = samples(s.audio_bytes())[2 * gone + RATE // 5:]
            self.assertIsNone(first_sound(after), "sound after the program exited")

    def test_without_a_sound_device_the_program_runs_silent(self):
        # No sink: Wine's wave-out finds no device, every StartMusic fails
        # after its load and prefill, and the program goes on as usual.
        with Session("music-nodevice", audio=False) as s:
            code, _ = s.run(os.path.join(TRAINER_BUILD, "xmrender.exe"), ["--play", "--seconds", "1"])
            self.assertEqual(code, 1, "the renderer's play mode found a device")
            trainer = s.start_trainer()
            wid = s.wait_window("Orvalis Trainer")
            for _ in range(2):
                s.key("Insert", wid, hold=0.07)
                self.assertTrue(trainer.running())
            first = s.screenshot(wid)
            wait_until(lambda: s.screenshot(wid) != first, 10, "the presentation moving on")
            s.key("Delete", wid)
            self.assertEqual(trainer.wait_exit(15), 0)

    def test_a_stopped_sound_server_leaves_one_open_behind(self):
        # With the server stopped, wave-out's open never returns: the first
        # StartMusic fails after its 1 s wait and leaves the open to a thread
        # of its own; every later one fails at once and leaves nothing more.
        # Once the server goes on, that open finishes and a start plays again.
        tries = 6
        with Session("music-stuck") as s:
            shutil.copy(MODULE, os.path.join(s.dir, "music.xm"))
            s.stop_audio_server()
            program = subprocess.Popen(["wine", STARTMANY_EXE, "music.xm", str(tries)], env=s.env(), cwd=s.dir,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            try:
                lines, pending = [], [b""]
                deadline = time.monotonic() + 60

                def read_line():
                    while b"\n" not in pending[0]:
                        left = deadline - time.monotonic()
                        if left <= 0 or not select.select([program.stdout], [], [], left)[0]:
                            self.fail("startmany printed %r, then nothing" % lines)
                        chunk = os.read(program.stdout.fileno(), 4096)
                        if not chunk:
                            self.fail("startmany ended after %r" % lines)
                        pending[0] += chunk
                    line, pending[0] = pending[0].split(b"\n", 1)
                    lines.append(line.decode().strip())
                    return lines[-1].split()

                starts = [read_line() for _ in range(tries)]
                print("with the server stopped: %r" % lines)
                results = [int(f[2]) for f in starts]
                took = [int(f[3]) for f in starts]
                threads = [int(f[4]) for f in starts]
                self.assertEqual(results, [0] * tries, "a start succeeded with the server stopped")
                self.assertGreaterEqual(took[0], 900, "the first start waited for the open")
                for i in range(1, tries):
                    self.assertLess(took[i], 500, "start %d waited for the device" % i)
                self.assertEqual(threads[1:], [threads[0]] * (tries - 1), "threads piled up")

                s.stop_audio_server(False)
                program.stdin.write(b"go\n")
                program.stdin.flush()
                after = read_line()
                print("with the server going on: %r" % lines[-1])
                self.assertEqual(after[1], "1", "no start succeeded once the server went on")
                self.assertEqual(program.wait(deadline_for(30)), 0)
            finally:
                if program.poll() is None:
                    program.kill()
                    program.wait()


if __name__ == "__main__":
    unittest.main()
