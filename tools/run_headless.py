"""Runs the trainer on a virtual display for a few seconds, as `make run` does
on a machine without a display, and leaves what it showed and played."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine"))
os.environ.setdefault("E2E_DIR", os.path.join(os.path.abspath(sys.argv[2]), "run"))

from wine_session import Session  # noqa: E402

SECONDS = 8


def main():
    exe, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    print("No display: running the trainer on a virtual display for %d seconds..." % SECONDS)
    # The session's helper is built beside the trainer.
    with Session("run", wininfo=os.path.join(os.path.dirname(exe), "wininfo.exe")) as s:
        trainer = s.start_trainer(exe)
        wid = s.wait_window("Orvalis Trainer", 60)
        start = s.audio_frames()
        time.sleep(SECONDS)
        picture = s.screenshot(wid, os.path.join(build, "trainer.png"))
        sound = s.save_audio(os.path.join(build, "trainer.wav"), start)
        s.key("Delete", wid)
        code = trainer.wait_exit(20)
    print("screenshot: %s (%dx%d)" % (os.path.join(build, "trainer.png"), picture.width, picture.height))
    print("audio:      %s" % sound)
    print("the trainer exited with code %d" % code)
    return code


if __name__ == "__main__":
    sys.exit(main())
