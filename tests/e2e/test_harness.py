"""The harness itself: its audio capture must hold exactly what a program plays,
at the real-time pace, or the music tests compare nothing."""

import array
import os
import time
import unittest

from harness import TRAINER_BUILD, Session, compare_played, samples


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
            played = 48000 * 3
            want = array.array("h")
            for i in range(played):
                want.extend(expected_frame(i))
            at, compared, gaps = compare_played(data, want, first)
            # Silence after the last frame heard is the sink's idle time, not a gap.
            gaps = [(frame, n) for frame, n in gaps if frame + n < len(data) // 2]
            if gaps:
                print("the sink played %d frames of its own silence in %d gaps" % (sum(n for _, n in gaps), len(gaps)))
            # The capture may end early, by what stays in the system's buffer at
            # the close (100 ms or so) and by the time the sink's gaps held it up.
            if at is not None:
                self.assertEqual(at, len(data), "the capture differs at its frame %d, after %d of %d frames" % (
                    at // 2, compared, played))
            self.assertGreaterEqual(compared, played - 48000 // 5 - sum(n for _, n in gaps))


if __name__ == "__main__":
    unittest.main()
