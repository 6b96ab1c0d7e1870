"""The main window as a person meets it: where it appears, how it closes, dragging,
and a missing logo resource."""

import os
import re
import subprocess
import time
import unittest

from harness import TRAINER_BUILD, TRAINER_EXE, Session, WindowsProcess, wait_until

WS_POPUP = 0x80000000
WS_CAPTION = 0x00C00000
WS_BORDER = 0x00800000
WS_THICKFRAME = 0x00040000
SCREEN = (1024, 768)


def info_screen_shown(image):
    # The info screen's footer: a blue band from x 50 to the right frame.
    return image.count(lambda p: p == (0, 0, 255), (50, 242, 498, 243)) > 200


def screens_seen(s, wid, seconds):
    """Which screen each screenshot taken over the next seconds shows (True: info)."""
    seen = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        seen.append(info_screen_shown(s.screenshot(wid)))
    return seen


class MainWindow(unittest.TestCase):
    def test_appears_centred_borderless_and_closes_on_delete(self):
        with Session("window", audio=False, screen=SCREEN) as s:
            trainer = s.start_trainer()
            wid = s.wait_window("Orvalis Trainer")
            self.assertEqual(s.geometry(wid), ((1024 - 500) // 2, (768 - 250) // 2, 500, 250))
            record = wait_until(lambda: s.find_windows("Orvalis Trainer", "MyWindowClass"), 10,
                                "the window of class MyWindowClass")[0]
            self.assertEqual(record["rect"], (262, 259, 500, 250))
            self.assertTrue(record["style"] & WS_POPUP, hex(record["style"]))
            self.assertFalse(record["style"] & (WS_CAPTION | WS_BORDER | WS_THICKFRAME), hex(record["style"]))

            s.key("Delete", wid)
            self.assertEqual(trainer.wait_exit(15), 0)
            s.wait_windows_gone("Orvalis Trainer", 10)

    def test_window_class_as_registered(self):
        # The class record lives in the trainer's process, where no other program can
        # read it under Wine; Wine's own trace of the registration shows it.
        with Session("class", audio=False, screen=SCREEN) as s:
            trace_path = os.path.join(s.dir, "class-trace.txt")
            with open(trace_path, "wb") as trace:
                popen = subprocess.Popen(["wine", TRAINER_EXE], env=s.env({"WINEDEBUG": "+class"}), cwd=s.dir,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=trace)
            trainer = WindowsProcess(popen, "orvalis-trainer.exe")
            s.processes.append(trainer)

            def registration():
                with open(trace_path, "rb") as f:
                    for line in f.read().decode("latin-1").splitlines():
                        if '->L"MyWindowClass"' in line and " bg=" in line:
                            return dict(re.findall(r" (bg|style|clsExt|winExt)=(\S+)", line))
                return None
            fields = wait_until(registration, 30, "the registration of MyWindowClass in the trace")
            expected = [
                ("bg", "0x8"),          # system colour index 7 plus one
                ("style", "00000000"),
                ("clsExt", "0"),
                ("winExt", "0"),
            ]
            for name, value in expected:
                self.assertEqual(fields.get(name), value, name)
            wid = s.wait_window("Orvalis Trainer")
            wait_until(lambda: s.screenshot(wid).pixel(1, 1) == (0, 0, 255), 10, "the first frame")
            s.key("Delete", wid)
            self.assertEqual(trainer.wait_exit(15), 0)

    def test_drag_keeps_the_grabbed_point_under_the_cursor(self):
        with Session("drag", audio=False, screen=SCREEN) as s:
            trainer = s.start_trainer()
            wid = s.wait_window("Orvalis Trainer")
            # A button pressed before the window has shown its first frame can be
            # lost on the way in: the drag would then never begin.
            wait_until(lambda: s.screenshot(wid).pixel(1, 1) == (0, 0, 255), 10, "the first frame")
            x, y, _, _ = s.geometry(wid)
            cases = [
                # grab point inside the window, drag vector
                ((250, 125), (100, 60)),
                ((480, 200), (-40, -25)),
                # the cursor passes left of and above the window's starting corner
                ((10, 12), (-300, -250)),
            ]
            for grab, (dx, dy) in cases:
                start = (x + grab[0], y + grab[1])
                s.drag(start, (start[0] + dx, start[1] + dy))
                expected = (x + dx, y + dy, 500, 250)
                wait_until(lambda: s.geometry(wid) == expected, 5, "window at %r after dragging %r by %r" %
                           (expected, grab, (dx, dy)))
                x, y = expected[0], expected[1]
            s.key("Delete", wid)
            self.assertEqual(trainer.wait_exit(15), 0)

    def test_home_press_switches_the_screen_once(self):
        with Session("home", audio=False, screen=SCREEN) as s:
            trainer = s.start_trainer()
            wid = s.wait_window("Orvalis Trainer")
            wait_until(lambda: s.screenshot(wid).pixel(1, 1) == (0, 0, 255), 10, "the first frame")
            self.assertFalse(info_screen_shown(s.screenshot(wid)))
            for want_info in (True, False):
                # A person's press: the key stays down for several 10 ms polls.
                s.key("Home", wid, hold=0.15)
                wait_until(lambda: info_screen_shown(s.screenshot(wid)) == want_info, 3,
                           "the %s screen" % ("info" if want_info else "title"))
                seen = screens_seen(s, wid, 1.0)
                self.assertEqual(set(seen), {want_info}, "the screen changed again after one press")
            s.key("Delete", wid)
            self.assertEqual(trainer.wait_exit(15), 0)

    def test_missing_logo_shows_its_box_and_the_program_runs_on(self):
        exe = os.path.join(TRAINER_BUILD, "orvalis-trainer-nologo.exe")
        with Session("nologo", audio=False, screen=SCREEN) as s:
            trainer = s.start_trainer(exe)
            box = s.message_box("Loading Error")
            self.assertEqual(s.message_box_text(box), "Could not load BrimholtLogoB.bmp")
            self.assertEqual(len(s.find_windows("Loading Error")), 1)
            s.key("Return", s.x_window("Loading Error"))
            s.wait_windows_gone("Loading Error", 10)
            wid = s.wait_window("Orvalis Trainer")
            record = wait_until(lambda: s.find_windows("Orvalis Trainer", "MyWindowClass"), 10, "the main window")[0]
            self.assertEqual(box["owner"], record["hwnd"])
            self.assertTrue(trainer.running())
            s.key("Delete", wid)
            self.assertEqual(trainer.wait_exit(15), 0)


if __name__ == "__main__":
    unittest.main()
