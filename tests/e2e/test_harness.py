"""The harness itself: its audio capture must hold exactly what a program plays,
at the real-time pace, or the music tests compare nothing."""

import os
import time
import unittest

from harness import TRAINER_BUILD, Session, samples


def expected_frame(i):
    left = (i % 2000) * 8 - 8000
    return left, -left


class AudioCapture(unittest.TestCase):
    def test_capture_holds_the_played_samples_in_real_time(self):
        with Session("harness") as s:
            start = time.monotonic()
            code, out = s.run(os.path.join(TRAINER_BUILD, "tone.exe"), ["3"], timeout=60)
            elapsed = time.monotonic() - start
            self.assertEqual(code, 0, out)
            # A paced sink takes the three seconds; an unpaced one would finish far sooner.
            self.assertGreater(elapsed, 2.8)
            data = samples(s.audio_bytes())
            first = next((i for i, v in enumerate(data) if v != 0), None)
            self.assertIsNotNone(first, "the capture is silent")
            self.assertEqual(first % 2, 0)
            frames = data[first:]
            played = 48000 * 3
            self.assertGreaterEqual(len(frames) // 2, played - 48000 // 5)
            # The last 100 ms or so may stay in the system's buffer; everything before must match.
            checked = played - 48000 // 5
            mismatches = [i for i in range(checked) if (frames[2 * i], frames[2 * i + 1]) != expected_frame(i)]
            self.assertEqual(mismatches[:5], [], "%d of %d frames differ" % (len(mismatches), checked))


if __name__ == "__main__":
    unittest.main()
