"""The game link with each build of the trainer beside each build of the game:
the 64-bit trainer attaches to a 32-bit and to a 64-bit game, the 32-bit one to a
32-bit game; a 64-bit game is beyond a 32-bit trainer's reach, which tells the
user as it tells of a game it cannot open. Every pairing exits with code 0 and
leaves nothing in the game."""

import os
import unittest

from gamelink_support import PROBE_VALUE, StandIn, handles, press_for_box, reactivate
from harness import ROOT, Session
from test_gamelink import BLOCK_BYTES, NOT_RUNNING, attach_f1, link_boxes, main_window, new_blocks

BUILDS = {
    "x86_64": os.environ.get("TRAINER_BUILD_X86_64", os.path.join(ROOT, "build", "windows")),
    "i686": os.environ.get("TRAINER_BUILD_I686", os.path.join(ROOT, "build", "windows-i686")),
}

# trainer build, game build, whether F1 attaches
PAIRINGS = [
    ("x86_64", "i686", True),
    ("x86_64", "x86_64", True),
    ("i686", "i686", True),
    ("i686", "x86_64", False),
]


def trainer_exe(build):
    return os.path.join(BUILDS[build], "orvalis-trainer.exe")


def standin_exe(build):
    return os.path.join(BUILDS[build], "standin", "Orvalis.exe")


class Bitness(unittest.TestCase):
    def test_each_trainer_build_beside_each_game_build(self):
        for trainer_build, game_build, attaches in PAIRINGS:
            with self.subTest(trainer=trainer_build, game=game_build):
                with Session("gamelink-%s-%s" % (trainer_build, game_build), audio=False) as s:
                    self.pairing(s, trainer_build, game_build, attaches)

    def pairing(self, s, trainer_build, game_build, attaches):
        game = StandIn(s, standin_exe=standin_exe(game_build))
        before = game.first["blocks"]
        trainer = s.start_trainer(trainer_exe(trainer_build))
        wid = s.wait_window("Orvalis Trainer")
        record = main_window(s)
        if attaches:
            status = attach_f1(s, wid, record["hwnd"], game, before)
            self.assertEqual(list(new_blocks(before, status["blocks"]).values()), [(BLOCK_BYTES, True)])
            self.assertEqual(link_boxes(s), [])
            self.assertEqual(handles(s, record["pid"])[1].count(game.first["pid"]), 1)
            block = next(iter(new_blocks(before, status["blocks"])))
        else:
            reactivate(s, wid, record["hwnd"])
            press_for_box(s, wid, NOT_RUNNING[1])
            box = s.message_box(NOT_RUNNING[1])
            self.assertEqual(s.message_box_text(box), NOT_RUNNING[0])
            self.assertEqual(box["owner"], record["hwnd"])
            s.key("Return", s.x_window(NOT_RUNNING[1]))
            s.wait_windows_gone(NOT_RUNNING[1], 10)
            self.assertNotIn(game.first["pid"], handles(s, record["pid"])[1])
            self.assertEqual(game.fresh_status()["blocks"], before)
        s.key("Delete", wid)
        self.assertEqual(trainer.wait_exit(15), 0)
        s.wait_windows_gone("Orvalis Trainer", 10)
        if attaches:
            status = game.wait_blocks(lambda b: block not in b, 10, "the block gone from the game")
        else:
            status = game.fresh_status()
        self.assertEqual(new_blocks(before, status["blocks"]), {})
        self.assertEqual(status["probe"], PROBE_VALUE)
        self.assertEqual(game.quit(), 0)


if __name__ == "__main__":
    unittest.main()
