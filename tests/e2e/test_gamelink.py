"""The game link as a person meets it: F1 with and without the game, with another
build of it, the reserved block in the game's address space, release on close,
and the handles of failed attempts. The game is the stand-in Orvalis.exe."""

import unittest

from gamelink_support import (PROBE_VALUE, StandIn, handles, peak, press, press_for_box, press_until, reactivate,
                              wait_audible, wait_silent)
from harness import Session, wait_until

NOT_RUNNING = ("THE GAME iS NOT RUNNiNG", "Brimholt : Game Check")
APRIL_FOOLS = ("Happy April Fools' Day  }:D", "Brimholt : 04/01/2013  ::: :P")
BLOCK_BYTES = 4096  # the 1024-byte block as the system commits it: one page


def main_window(s):
    return wait_until(lambda: s.find_windows("Orvalis Trainer", "MyWindowClass"), 20, "the main window")[0]


def press_f1(s, wid, hwnd, box=None):
    """F1 pressed in the trainer; with box (a box's text and title) held until that box is up."""
    reactivate(s, wid, hwnd)
    if box:
        press_for_box(s, wid, box[1])
    else:
        press(s, wid, "F1")


def attach_f1(s, wid, hwnd, game, before):
    """F1 held until the game shows a new executable block (the attach's own sign),
    then released; returns the game's status with it. A hold of any length attaches
    once: the attach disarms the key."""
    reactivate(s, wid, hwnd)
    return press_until(s, wid, "F1", lambda: (lambda st: st if new_blocks(before, st["blocks"]) else None)(
        game.fresh_status()), 10, "a new executable block in the game")


def link_boxes(s):
    return [w for w in s.windows() if w["title"] in (NOT_RUNNING[1], APRIL_FOOLS[1])]


def new_blocks(before, blocks):
    return {a: b for a, b in blocks.items() if a not in before}


# Handles that Wine's own threads may open or close between two counts.
ATTEMPT_NOISE = 4

class GameLink(unittest.TestCase):
    def expect_one_box(self, s, message, owner):
        """Waits for the link's box, checks it alone is up with its text and owner, and closes it."""
        text, title = message
        box = s.message_box(title)
        self.assertEqual(s.message_box_text(box), text)
        self.assertEqual(box["owner"], owner)
        self.assertEqual([w["title"] for w in link_boxes(s)], [title])
        s.key("Return", s.x_window(title))
        s.wait_windows_gone(title, 10)

    def test_without_the_game_each_press_says_so_and_the_music_plays_on(self):
        with Session("gamelink-absent") as s:
            # A process whose name only resembles the game's is not the game.
            StandIn(s, name="Orvalis1.exe")
            trainer = s.start_trainer()
            wid = s.wait_window("Orvalis Trainer")
            owner = main_window(s)["hwnd"]
            wait_audible(s, 20)
            press_f1(s, wid, owner, NOT_RUNNING)
            self.expect_one_box(s, NOT_RUNNING, owner)
            pid = main_window(s)["pid"]
            baseline, _ = handles(s, pid)
            for _ in range(3):
                press_f1(s, wid, owner, NOT_RUNNING)
                self.expect_one_box(s, NOT_RUNNING, owner)
                wait_audible(s, 5)
            self.assertLessEqual(handles(s, pid)[0], baseline)
            s.key("Delete", wid)
            self.assertEqual(trainer.wait_exit(15), 0)

    def test_attach_pauses_freezes_reserves_and_delete_frees_the_block(self):
        with Session("gamelink-attach") as s:
            game = StandIn(s)
            before = game.first["blocks"]
            trainer = s.start_trainer()
            wid = s.wait_window("Orvalis Trainer")
            hwnd = main_window(s)["hwnd"]
            wait_audible(s, 20)
            first = s.screenshot(wid)
            wait_until(lambda: s.screenshot(wid) != first, 10, "the presentation moving before F1")

            status = attach_f1(s, wid, hwnd, game, before)
            self.assertEqual(list(new_blocks(before, status["blocks"]).values()), [(BLOCK_BYTES, True)])
            block = next(iter(new_blocks(before, status["blocks"])))
            silent_from = wait_silent(s, 5)
            frozen = s.screenshot(wid)
            self.assertEqual(link_boxes(s), [])
            held = handles(s, main_window(s)["pid"])[1]
            self.assertEqual(held.count(game.first["pid"]), 1, held)

            # Attached: F1 does nothing, the picture and the sound stay as they are.
            for _ in range(3):
                press_f1(s, wid, hwnd)
                status = game.fresh_status()
                self.assertEqual(new_blocks(before, status["blocks"]), {block: (BLOCK_BYTES, True)})
                self.assertEqual(s.screenshot(wid), frozen)
            self.assertEqual(link_boxes(s), [])
            self.assertLessEqual(peak(s, 0, silent_from), 1)

            # INSERT restarts the music and the animation; the link stays attached.
            s.key("Insert", wid)
            wait_audible(s, 10)
            wait_until(lambda: s.screenshot(wid) != frozen, 10, "the presentation moving after INSERT")
            status = game.fresh_status()
            self.assertEqual(new_blocks(before, status["blocks"]), {block: (BLOCK_BYTES, True)})
            self.assertEqual(status["probe"], PROBE_VALUE)

            s.key("Delete", wid)
            self.assertEqual(trainer.wait_exit(15), 0)
            status = game.wait_blocks(lambda b: block not in b, 10, "the block gone from the game")
            self.assertEqual(new_blocks(before, status["blocks"]), {})
            self.assertEqual(status["probe"], PROBE_VALUE)

    def test_another_build_gets_the_joke_and_f1_tries_again(self):
        with Session("gamelink-other", audio=False) as s:
            trainer = s.start_trainer()
            wid = s.wait_window("Orvalis Trainer")
            owner = main_window(s)["hwnd"]
            # Values next to the probe value, its bytes reversed, and an empty probe.
            for probe in (PROBE_VALUE + 1, 0x8AF1F30F, 0):
                game = StandIn(s, probe=probe)
                for _ in range(2):
                    press_f1(s, wid, owner, APRIL_FOOLS)
                    self.expect_one_box(s, APRIL_FOOLS, owner)
                status = game.fresh_status()
                self.assertEqual(status["blocks"], game.first["blocks"], "probe 0x%08X" % probe)
                self.assertEqual(game.quit(), 0)
            press_f1(s, wid, owner, NOT_RUNNING)
            self.expect_one_box(s, NOT_RUNNING, owner)
            s.key("Delete", wid)
            self.assertEqual(trainer.wait_exit(15), 0)

    def test_failed_attempts_leave_no_handles_behind(self):
        with Session("gamelink-handles", audio=False) as s:
            game = StandIn(s, probe=PROBE_VALUE ^ 0x10000)
            trainer = s.start_trainer()
            wid = s.wait_window("Orvalis Trainer")
            record = main_window(s)
            # The first boxes load what every later box reuses.
            for _ in range(2):
                press_f1(s, wid, record["hwnd"], APRIL_FOOLS)
                self.expect_one_box(s, APRIL_FOOLS, record["hwnd"])
            baseline, _ = handles(s, record["pid"])
            for _ in range(20):
                press_f1(s, wid, record["hwnd"], APRIL_FOOLS)
                self.expect_one_box(s, APRIL_FOOLS, record["hwnd"])
            count, processes = handles(s, record["pid"])
            # A handle kept per attempt would show as 20 or more. Wine's own
            # threads (its sound system's, on a busy machine even after the
            # baseline) may hold one or two more at any moment: they are not the
            # trainer's attempts.
            self.assertLessEqual(count, baseline + ATTEMPT_NOISE,
                                 "%d handles after 20 failed attempts, %d before" % (count, baseline))
            self.assertNotIn(game.first["pid"], processes)
            s.key("Delete", wid)
            self.assertEqual(trainer.wait_exit(15), 0)

    def test_a_game_that_exited_while_attached_does_not_stop_the_close(self):
        with Session("gamelink-exited", audio=False) as s:
            # The name is compared without regard to case.
            game = StandIn(s, name="oRVALIS.EXE")
            before = game.first["blocks"]
            trainer = s.start_trainer()
            wid = s.wait_window("Orvalis Trainer")
            attach_f1(s, wid, main_window(s)["hwnd"], game, before)
            self.assertEqual(game.quit(), 0)
            s.key("Delete", wid)
            self.assertEqual(trainer.wait_exit(15), 0)


if __name__ == "__main__":
    unittest.main()
