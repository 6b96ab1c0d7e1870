"""End-to-end harness: the Wine session of tools/wine/wine_session.py (shared
with `make run`'s headless runner), as the tests import it.

    with Session("window") as s:
        trainer = s.start_trainer()
        wid = s.wait_window("Orvalis Trainer")
        s.key("Delete")
        assert trainer.wait_exit(10) == 0
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "wine"))

from wine_session import (E2E_DIR, FRAME_BYTES, NATIVE_BUILD, PREFIX_SLOTS, PULSE_LATENCY_MS, RATE,  # noqa: E402
                          ROOT, SLOW, TRAINER_BUILD, TRAINER_EXE, WININFO_EXE, Image, Session, WindowsProcess,
                          artifact_dir, compare_played, deadline_for, has_wine32, parse_ppm, rms, samples,
                          wait_heard, wait_until, wine_identity)

# The tests' own folder (the session's module lives elsewhere).
HERE = os.path.dirname(os.path.abspath(__file__))

__all__ = ["E2E_DIR", "FRAME_BYTES", "HERE", "NATIVE_BUILD", "PREFIX_SLOTS", "PULSE_LATENCY_MS", "RATE", "ROOT",
           "SLOW", "TRAINER_BUILD", "TRAINER_EXE", "WININFO_EXE", "Image", "Session", "WindowsProcess",
           "artifact_dir", "compare_played", "deadline_for", "has_wine32", "parse_ppm", "rms", "samples",
           "wait_heard", "wait_until", "wine_identity"]
