"""Where the keys count: keys typed in another program leave the trainer as it
was, keys in the game's window work, a key held while the focus moves in does
not act on arrival; one F1 press gives one attempt however long it is held; a
second start of the trainer hands over to the first and exits."""

import os
import time
import unittest

from gamelink_support import StandIn, foreground, peak, press, press_for_box, press_until, reactivate, wait_audible
from harness import RATE, TRAINER_BUILD, Session, samples, wait_heard, wait_until
from test_music import first_sound, reference

FOCUS_WINDOW_EXE = os.path.join(TRAINER_BUILD, "focus_window.exe")
OTHER_TITLE = "Other Program"
GAME_TITLE = "Orvalis"
NOT_RUNNING = ("THE GAME iS NOT RUNNiNG", "Brimholt : Game Check")
LINK_BOX_TITLES = ("Brimholt : Game Check", "Brimholt : 04/01/2013  ::: :P")


def info_screen_shown(image):
    # The info screen's footer: a blue band from x 50 to the right frame.
    return image.count(lambda p: p == (0, 0, 255), (50, 242, 498, 243)) > 200


def new_blocks(before, blocks):
    return {a: b for a, b in blocks.items() if a not in before}


def link_boxes(s):
    return [w for w in s.windows() if w["title"] in LINK_BOX_TITLES]


def main_windows(s):
    return s.find_windows("Orvalis Trainer", "MyWindowClass")


def main_window(s):
    return wait_until(lambda: main_windows(s), 20, "the main window")[0]


def other_program(s, title=OTHER_TITLE):
    """Starts the helper window of another program; returns (X window, Windows handle)."""
    s.start(FOCUS_WINDOW_EXE, [title])
    wid = s.wait_window(title)
    hwnd = wait_until(lambda: s.find_windows(title, "FocusWindow"), 20, "the other program's window")[0]["hwnd"]
    return wid, hwnd


def focus_foreground(s, wid, hwnd):
    """Makes the window hwnd (X window wid) the foreground window and gives it the
    keyboard focus. Without a window manager only a click moves Wine's foreground
    from one program's window to another's."""
    reactivate(s, wid, hwnd)
    s.focus(wid)


def frames_go_on(s, wid, changes=3):
    """Waits until the trainer's picture has changed changes times: its timer has
    ticked (and polled the keys) several times since the call."""
    for _ in range(changes):
        before = s.screenshot(wid)
        wait_until(lambda: s.screenshot(wid) != before, 10, "the presentation moving on")


class Focus(unittest.TestCase):
    def assertUntouched(self, s, trainer, wid, what):
        """The trainer as it was: running, its one window on the title screen, no box,
        the music still playing a second after the keys."""
        s.wait_audio_frames(s.audio_frames() + RATE, 10)
        self.assertTrue(trainer.running(), "%s closed the trainer" % what)
        self.assertEqual(len(main_windows(s)), 1, what)
        self.assertEqual(link_boxes(s), [], "%s opened a box" % what)
        self.assertFalse(info_screen_shown(s.screenshot(wid)), "%s switched the screen" % what)
        self.assertGreater(peak(s, 0.5), 64, "%s stopped the music" % what)

    def test_keys_in_another_program_do_nothing_and_in_the_trainer_work(self):
        with Session("focus-other") as s:
            trainer = s.start_trainer()
            wid = s.wait_window("Orvalis Trainer")
            hwnd = main_window(s)["hwnd"]
            wait_audible(s, 20)
            other_wid, other_hwnd = other_program(s)
            focus_foreground(s, other_wid, other_hwnd)
            for key in ("Delete", "Insert", "Home", "F1"):
                s.key(key, other_wid, hold=0.15)
            self.assertUntouched(s, trainer, wid, "keys typed in another program")

            # Held down there, then the focus moves to the trainer with the key still down.
            for key in ("Delete", "Insert", "Home", "F1"):
                s.keydown(key, other_wid)
                try:
                    focus_foreground(s, wid, hwnd)
                    frames_go_on(s, wid)
                finally:
                    s.keyup(key)
                self.assertUntouched(s, trainer, wid, "%s held while the focus moved in" % key)
                focus_foreground(s, other_wid, other_hwnd)

            # In the trainer every key works.
            reactivate(s, wid, hwnd)
            s.key("Home", wid, hold=0.15)
            wait_until(lambda: info_screen_shown(s.screenshot(wid)), 3, "the info screen")
            s.key("Home", wid, hold=0.15)
            wait_until(lambda: not info_screen_shown(s.screenshot(wid)), 3, "the title screen")
            s.key("Insert", wid, hold=0.07)
            wait_until(lambda: peak(s, 0.3) <= 1, 5, "silence after INSERT")
            s.key("Insert", wid, hold=0.07)
            wait_audible(s, 5)
            press_for_box(s, wid, NOT_RUNNING[1])
            box = s.message_box(NOT_RUNNING[1])
            self.assertEqual(s.message_box_text(box), NOT_RUNNING[0])
            s.key("Return", s.x_window(NOT_RUNNING[1]))
            s.wait_windows_gone(NOT_RUNNING[1], 10)
            s.key("Delete", wid)
            self.assertEqual(trainer.wait_exit(15), 0)

    def test_in_the_game_window_keys_work_before_and_after_the_attach(self):
        with Session("focus-game") as s:
            game = StandIn(s, window=GAME_TITLE)
            before = game.first["blocks"]
            game_wid = s.wait_window(GAME_TITLE)
            game_hwnd = wait_until(lambda: s.find_windows(GAME_TITLE, "OrvalisStandIn"), 20,
                                   "the game's window")[0]["hwnd"]
            trainer = s.start_trainer()
            wid = s.wait_window("Orvalis Trainer")
            wait_audible(s, 20)
            focus_foreground(s, game_wid, game_hwnd)
            s.key("Home", game_wid, hold=0.15)
            wait_until(lambda: info_screen_shown(s.screenshot(wid)), 3, "the info screen after HOME in the game")
            s.key("Home", game_wid, hold=0.15)
            wait_until(lambda: not info_screen_shown(s.screenshot(wid)), 3, "the title screen")

            def attached():
                status = game.fresh_status()
                return status if new_blocks(before, status["blocks"]) else None
            status = press_until(s, game_wid, "F1", attached, 10, "a new executable block in the game")
            self.assertEqual(len(new_blocks(before, status["blocks"])), 1)
            self.assertEqual(link_boxes(s), [])
            self.assertEqual(foreground(s), game_hwnd)
            s.key("Delete", game_wid)
            self.assertEqual(trainer.wait_exit(15), 0)
            game.wait_blocks(lambda b: not new_blocks(before, b), 10, "the block gone from the game")

    def test_f1_held_any_length_gives_one_box(self):
        with Session("focus-hold", audio=False) as s:
            trainer = s.start_trainer()
            wid = s.wait_window("Orvalis Trainer")
            hwnd = main_window(s)["hwnd"]
            for hold in (0.08, 0.2, 0.5, 1.0):
                reactivate(s, wid, hwnd)
                press(s, wid, "F1", hold)
                s.message_box(NOT_RUNNING[1])
                # The boxes' own loop goes on ticking; give it several ticks after the release.
                frames_go_on(s, wid)
                boxes = link_boxes(s)
                self.assertEqual([b["title"] for b in boxes], [NOT_RUNNING[1]], "F1 held %.2f s" % hold)
                s.key("Return", s.x_window(NOT_RUNNING[1]))
                s.wait_windows_gone(NOT_RUNNING[1], 10)
            s.key("Delete", wid)
            self.assertEqual(trainer.wait_exit(15), 0)

    def test_a_second_start_brings_the_first_to_the_front_and_exits(self):
        ref = reference(25)
        ref_start = first_sound(ref)
        with Session("focus-second") as s:
            trainer = s.start_trainer()
            wid = s.wait_window("Orvalis Trainer")
            hwnd = main_window(s)["hwnd"]
            start = wait_until(lambda: first_sound(samples(s.audio_bytes())), 30, "sound from the trainer")
            other_wid, other_hwnd = other_program(s)
            focus_foreground(s, other_wid, other_hwnd)

            began = time.monotonic()
            second = s.start_trainer()
            self.assertEqual(second.wait_exit(1), 0)
            print("the second start exited after %.2f s" % (time.monotonic() - began))
            wait_until(lambda: foreground(s) == hwnd, 5, "the first trainer's window in the foreground", 0.1)
            self.assertEqual([w["hwnd"] for w in main_windows(s)], [hwnd])
            self.assertTrue(trainer.running())

            # One tune: from its start the capture is the render alone, through the second start and after it.
            seconds = min(20, int((s.audio_frames() - start // 2) / RATE) + 3)
            want = ref[ref_start:ref_start + 2 * RATE * seconds]
            at, compared, _, _ = wait_heard(s, want, start, seconds + 10, "%d s of one tune in the capture" % seconds)
            self.assertIsNone(at, "the capture differs from one tune at frame %s, after %d of %d frames" % (
                None if at is None else at // 2, compared, len(want) // 2))
            s.key("Delete", wid)
            self.assertEqual(trainer.wait_exit(15), 0)


if __name__ == "__main__":
    unittest.main()
