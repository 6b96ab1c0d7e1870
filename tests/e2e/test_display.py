"""The presentation as a person sees it, from screenshots of the real window:
frame lines, key help, the sliding logos, the stars, the info screen with its
scrolling, the freeze on INSERT; and the artwork generator's reproducibility."""

import os
import struct
import subprocess
import tempfile
import time
import unittest

from gamelink_support import reactivate
from harness import NATIVE_BUILD, ROOT, TRAINER_BUILD, Session, wait_until

RESOURCES = os.path.join(ROOT, "resources")
FOCUS_WINDOW_EXE = os.path.join(TRAINER_BUILD, "focus_window.exe")
BLACK, BLUE = (0, 0, 0), (0, 0, 255)
TEXT_GREEN = (0, 155, 0)
STAR_COLOURS = {(0, 0, 255), (0, 255, 0), (245, 235, 145)}

# Logo: bitmap file, y, stop x.
LOGO_A = ("logo_a.bmp", 10, 114)
LOGO_B = ("logo_b.bmp", 52, 158)
GAME_LOGO = ("game_logo.bmp", 75, 162)
LOGO_C = ("logo_c.bmp", 180, 176)


def read_bitmap(name):
    """A 16-bit (5-5-5) bottom-up bitmap as (width, height, rows of 8-bit (r, g, b))."""
    with open(os.path.join(RESOURCES, name), "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    assert bits == 16 and compression == 0 and height > 0, name
    stride = (width * 2 + 3) & ~3
    rows = []
    for y in range(height):
        row = []
        base = offset + (height - 1 - y) * stride
        for x in range(width):
            v, = struct.unpack_from("<H", data, base + 2 * x)
            row.append(tuple((c << 3) | (c >> 2) for c in ((v >> 10) & 31, (v >> 5) & 31, v & 31)))
        rows.append(row)
    return width, height, rows


BITMAPS = {}


def bitmap(name):
    if name not in BITMAPS:
        BITMAPS[name] = read_bitmap(name)
    return BITMAPS[name]


def screenshot(s, wid, save=None):
    return s.screenshot(wid, save)


def logo_match(image, logo, x):
    """Share of the logo's lit pixels, inside the frame lines, that the window
    shows at (x, logo's y); the OR blit can only add to them."""
    width, height, rows = bitmap(logo[0])
    y0 = logo[1]
    lit = matched = 0
    for ly in range(height):
        for lx in range(width):
            wx = x + lx
            if wx < 2 or wx > 497:
                continue
            want = rows[ly][lx]
            if max(want) < 40:
                continue
            lit += 1
            got = image.pixel(wx, y0 + ly)
            if all(g >= w - 12 and (g <= w + 12 or g in (255, 235, 245, 145)) for g, w in zip(got, want)):
                matched += 1
    return matched / lit if lit else 0.0


def logo_x(image, logo):
    """The x where the logo stands, or None: the best match over all places, if good."""
    width, _, rows = bitmap(logo[0])
    # The logo's first lit column, then the window's first logo-coloured column in the logo's rows.
    first = min(x for x in range(width) if sum(1 for r in rows if max(r[x]) >= 40) >= 2)
    y0 = logo[1]
    for wx in range(2, 498):
        column = [image.pixel(wx, y0 + ly) for ly in range(len(rows))]
        if sum(1 for p in column if max(p) >= 40 and p not in STAR_COLOURS) >= 2:
            break
    else:
        return None
    best = max(range(wx - first - 3, wx - first + 4), key=lambda x: logo_match(image, logo, x))
    return best if logo_match(image, logo, best) >= 0.95 else None


def star_pixels(image):
    """Positions of star-coloured pixels above the key-help row, inside the frame lines."""
    found = set()
    for y in range(2, 220):
        for x in range(2, 498):
            if image.pixel(x, y) in STAR_COLOURS:
                found.add((x, y))
    return found


def green_text_rows(image):
    """Per row inside the frame, the number of text-green pixels."""
    return [image.count(lambda p: p == TEXT_GREEN, (2, y, 498, y + 1)) for y in range(0, 250)]


def switch_screen(s, wid, want_info):
    """One HOME press (held for several key polls, shorter than the beeps that
    follow the toggle); returns the screenshot that shows the wanted screen."""
    s.key("Home", wid, hold=0.15)
    return wait_until(lambda: (lambda i: i if info_shown(i) == want_info else None)(screenshot(s, wid)), 3,
                      "the %s screen after one HOME press" % ("info" if want_info else "title"))


def steady_screenshot(s, wid, view=lambda image: image, what="the picture", same=lambda a, b: a == b):
    """A screenshot whose view (the whole picture, or a measure of part of it) is
    the same as in the screenshot before it: what was looked at has stopped changing."""
    previous = [view(screenshot(s, wid))]

    def steady():
        image = screenshot(s, wid)
        now = view(image)
        if same(now, previous[0]):
            return image
        previous[0] = now
        return None
    return wait_until(steady, 5, "%s unchanged over two screenshots" % what, 0.05)


def steady_text(s, wid):
    """A screenshot of the info screen once its text stands still. The stars go on
    moving over the text and hide a few of its pixels, so the text's green rows
    count as unchanged within 1 % of its pixels; a scroll of one step moves far more."""
    def same(a, b):
        return sum(abs(x - y) for x, y in zip(a, b)) <= sum(a) // 100
    return steady_screenshot(s, wid, green_text_rows, "the info text", same)


def frame_border_column(image, x0, x1, y0=14, y1=226):
    """The rightmost column in x0..x1 where at least half the rows y0..y1 are text green, or None."""
    for x in range(x1 - 1, x0 - 1, -1):
        if sum(1 for y in range(y0, y1) if is_text_green(image.pixel(x, y))) * 2 >= y1 - y0:
            return x
    return None


def green_runs(image, y0, y1, x0=2, x1=498):
    """Start columns of the runs of text-green columns in rows y0..y1 (gaps under 6 pixels join glyphs)."""
    cols = [any(is_text_green(image.pixel(x, y)) for y in range(y0, y1)) for x in range(x0, x1)]
    runs, gap = [], 99
    for i, on in enumerate(cols):
        if on:
            if gap >= 6:
                runs.append(x0 + i)
            gap = 0
        else:
            gap += 1
    return runs


def is_text_green(p):
    return p[0] < 60 and p[2] < 60 and 80 < p[1] < 200


def info_shown(image):
    # The footer band: blue from x 50 to the right frame on row 242.
    return image.count(lambda p: p == BLUE, (50, 242, 498, 243)) > 200 and \
        image.count(lambda p: p == BLUE, (3, 242, 48, 243)) == 0


class Presentation(unittest.TestCase):
    def start(self, s):
        trainer = s.start_trainer()
        wid = s.wait_window("Orvalis Trainer")
        return trainer, wid

    def close(self, s, trainer, wid):
        s.key("Delete", wid)
        self.assertEqual(trainer.wait_exit(15), 0)

    def test_frame_lines_key_help_and_logo_a_arriving(self):
        with Session("display-intro", audio=False) as s:
            trainer, wid = self.start(s)
            first = wait_until(lambda: (lambda i: i if i.pixel(1, 1) == BLUE else None)(screenshot(s, wid)), 10,
                               "the first frame")
            for y in (0, 1, 5, 125, 240, 248, 249):
                self.assertEqual(first.pixel(0, y), BLACK, y)
                self.assertEqual(first.pixel(499, y), BLACK, y)
            for y in (1, 5, 125, 240, 248):
                self.assertEqual(first.pixel(1, y), BLUE, y)
                self.assertEqual(first.pixel(498, y), BLUE, y)
            for x in (0, 100, 499):
                self.assertEqual(first.pixel(x, 0), BLACK, x)
                self.assertEqual(first.pixel(x, 249), BLACK, x)
            for x in (1, 100, 498):
                self.assertEqual(first.pixel(x, 1), BLUE, x)
                self.assertEqual(first.pixel(x, 248), BLUE, x)
            # Key help: blue "DEL KEY =" and the green accent "XOUT", "iNFO"; no title lines yet.
            self.assertGreater(first.count(lambda p: p == BLUE, (7, 228, 80, 242)), 30)
            self.assertGreater(first.count(lambda p: p == TEXT_GREEN, (84, 228, 130, 242)), 15)
            self.assertGreater(first.count(lambda p: p == TEXT_GREEN, (461, 228, 497, 242)), 10)
            self.assertEqual(first.count(lambda p: p == TEXT_GREEN, (2, 40, 498, 200)), 0)

            # Stars move between frames.
            a = star_pixels(screenshot(s, wid))
            time.sleep(0.2)
            b = star_pixels(screenshot(s, wid))
            self.assertGreater(len(a), 20)
            self.assertGreater(len(b), 20)
            self.assertNotEqual(a, b)

            # Logo A slides in from the right and stops at x 114.
            seen = []

            def logo_a_stopped():
                x = logo_x(screenshot(s, wid), LOGO_A)
                seen.append(x)
                return x == 114 and seen[-2:] == [114, 114]
            wait_until(logo_a_stopped, 60, "logo A standing at x 114")
            moving = [x for x in seen if x is not None and x != 114]
            self.assertTrue(moving and all(x > 114 for x in moving), seen)
            image = screenshot(s, wid)
            self.assertGreaterEqual(logo_match(image, LOGO_A, 114), 0.95)
            self.assertLess(logo_match(image, LOGO_A, 116), 0.8)
            self.assertLess(logo_match(image, LOGO_A, 112), 0.8)
            self.close(s, trainer, wid)

    def test_all_logos_then_title_block(self):
        with Session("display-title", audio=False) as s:
            trainer, wid = self.start(s)

            def all_logos():
                image = screenshot(s, wid)
                if logo_x(image, LOGO_C) != LOGO_C[2]:
                    return None
                return image if all(logo_x(image, logo) == logo[2] for logo in (LOGO_A, LOGO_B, GAME_LOGO)) else None
            image = wait_until(all_logos, 120, "all four logos in place", 0.2)
            image.save(os.path.join(NATIVE_BUILD, "display_title_logos.png"))

            # Later the title block slides in and holds with its lines from x 93.
            def title_block():
                image = screenshot(s, wid)
                rows = green_text_rows(image)
                if sum(rows[45:60]) < 50 or sum(rows[165:180]) < 50:
                    return None
                left = min(x for x in range(2, 498) for y in range(45, 180) if image.pixel(x, y) == TEXT_GREEN)
                return image if left <= 96 else None
            image = wait_until(title_block, 150, "the title block at its stop", 0.3)
            image.save(os.path.join(NATIVE_BUILD, "display_title_text.png"))
            left = min(x for x in range(2, 498) for y in range(45, 180) if image.pixel(x, y) == TEXT_GREEN)
            self.assertIn(left, range(93, 97))
            for y0 in (60, 90, 120, 150, 181):  # the blue equals-sign rows
                self.assertGreater(image.count(lambda p: p == BLUE, (93, y0, 400, y0 + 13)), 40, y0)
            for logo in (LOGO_A, LOGO_B, GAME_LOGO, LOGO_C):
                self.assertIsNone(logo_x(image, logo), logo[0])
            self.close(s, trainer, wid)

    def test_info_screen_scroll_and_return(self):
        # The prefix is Wine's own, as a user's is: no font mapping of the tests'.
        with Session("display-info", audio=False) as s:
            trainer, wid = self.start(s)
            start = wait_until(lambda: logo_x(screenshot(s, wid), LOGO_A) or None, 30, "logo A entering")
            start_time = time.monotonic()
            self.assertGreater(start, 114)

            switch_screen(s, wid, True)
            info_seen = time.monotonic()
            info = steady_text(s, wid)
            info.save(os.path.join(NATIVE_BUILD, "display_info.png"))
            self.assertIsNone(logo_x(info, LOGO_A))
            self.assertGreater(sum(green_text_rows(info)), 2000)
            # The frame of the text: its left border from x 10, its right one 59
            # cells further, inside the window's blue frame.
            left = frame_border_column(info, 2, 40)
            right = frame_border_column(info, 441, 498)
            self.assertIsNotNone(right, "no right border of the text's frame right of x 440")
            self.assertIsNotNone(left, "no left border of the text's frame")
            self.assertIn(left, range(10, 18))
            self.assertIn(right - left, range(59 * 8 - 2, 59 * 8 + 3), (left, right))
            # The footer, black on blue from x 50: its end and the last word inside the window.
            band = [x for x in range(2, 498) if info.pixel(x, 242) == BLUE]
            self.assertTrue(band, "no footer band")
            self.assertEqual((band[0], band[-1]), (50, 50 + 50 * 8 - 1), "the footer band's first and last columns")
            last_word = info.count(lambda p: p == BLACK, (50 + 44 * 8, 239, 50 + 48 * 8, 248))
            self.assertGreater(last_word, 8, "the footer's last word")
            # Fixed pitch: in the banner's art (text lines 2 to 11 from y 6), "###    ###     "
            # and "#########      " are both 15 characters wide, so the next block starts in
            # the same column on both lines.
            third = green_runs(info, 6 + 12 * 3 + 2, 6 + 12 * 3 + 10, 100, 480)
            fifth = green_runs(info, 6 + 12 * 5 + 2, 6 + 12 * 5 + 10, 100, 480)
            self.assertGreaterEqual(len(third), 3, third)
            self.assertGreaterEqual(len(fifth), 2, fifth)
            self.assertLessEqual(abs(third[2] - fifth[1]), 1, (third, fifth))

            # UP moves the text down, DOWN moves it up (2 pixels a poll while held).
            before = green_text_rows(info)
            s.key("Up", wid, hold=0.4)
            after_up = green_text_rows(steady_text(s, wid))
            self.assertGreater(best_shift(before, after_up), 0)
            s.key("Down", wid, hold=0.6)
            after_down = green_text_rows(steady_text(s, wid))
            self.assertLess(best_shift(after_up, after_down), 0)
            # The intro stands still meanwhile: some seconds on the info screen
            # show that against the logo's speed below.
            time.sleep(max(0.0, 3.5 - (time.monotonic() - info_seen)))

            # HOME again: the intro is where it was left, and goes on.
            leave_info = time.monotonic()
            switch_screen(s, wid, False)
            back = wait_until(lambda: logo_x(screenshot(s, wid), LOGO_A) or None, 10, "logo A after return")
            back_time = time.monotonic()
            time.sleep(1)  # watching the logo slide on
            later = logo_x(screenshot(s, wid), LOGO_A)
            speed = (back - later) / (time.monotonic() - back_time)  # pixels per second while sliding
            self.assertLess(later, back, "logo A does not slide on after the return")
            self.assertLessEqual(back, start)
            # It may move while the title screen shows (before the switch and after the
            # return); had it slid on during the seconds of the info screen too, it
            # would have moved much further.
            on_title = (info_seen - start_time) + (back_time - leave_info)
            on_info = leave_info - info_seen
            self.assertGreater(on_info, 3)
            self.assertLess(start - back, speed * (on_title + on_info / 4),
                            (start, back, speed, on_title, on_info))
            self.close(s, trainer, wid)

    def test_insert_freezes_and_resumes(self):
        with Session("display-freeze", audio=False) as s:
            trainer, wid = self.start(s)
            wait_until(lambda: logo_x(screenshot(s, wid), LOGO_A), 30, "logo A entering")
            # Shorter than INSERT's own pause, so one press toggles once.
            s.key("Insert", wid, hold=0.07)
            frozen = steady_screenshot(s, wid)
            time.sleep(1)  # frozen: a second later the picture is the same
            self.assertEqual(screenshot(s, wid), frozen)
            s.key("Insert", wid, hold=0.07)
            wait_until(lambda: screenshot(s, wid) != frozen, 10, "the presentation moving again", 0.1)
            self.close(s, trainer, wid)

    def test_a_window_moved_over_and_away_leaves_the_picture_whole(self):
        # Frozen, the timer's repaints copy nothing: what the other window
        # covered comes back from the system alone (under Wine from the
        # window's surface; where the system asks for that part, from the
        # repaint it asks for).
        with Session("display-uncover", audio=False) as s:
            trainer, wid = self.start(s)
            wait_until(lambda: logo_x(screenshot(s, wid), LOGO_A), 30, "logo A entering")
            s.key("Insert", wid, hold=0.07)
            frozen = steady_screenshot(s, wid)
            s.start(FOCUS_WINDOW_EXE, ["Over The Trainer"])
            other = s.wait_window("Over The Trainer")
            x, y, _, _ = s.geometry(wid)
            for dx, dy in ((40, 30), (250, 100)):
                s.xdotool("windowmove", other, x + dx, y + dy)
                wait_until(lambda: screenshot(s, wid) != frozen, 10, "the other window over the trainer", 0.1)
                s.xdotool("windowmove", other, 0, 0)
                wait_until(lambda: screenshot(s, wid) == frozen, 10, "the frozen picture whole again", 0.1)
            # The other program took the foreground: the trainer's keys count again once it has it back.
            reactivate(s, wid, s.find_windows("Orvalis Trainer", "MyWindowClass")[0]["hwnd"])
            self.close(s, trainer, wid)


def best_shift(before, after):
    """The vertical shift (pixels, down positive) that best maps one green-row profile onto the other."""
    def cost(d):
        pairs = [(before[y], after[y + d]) for y in range(20, 220) if 0 <= y + d < 250]
        return sum(abs(a - b) for a, b in pairs) / len(pairs)
    return min((d for d in range(-80, 81) if d), key=cost) if cost(0) > 0 else 0


class Artwork(unittest.TestCase):
    FILES = ["logo_a.bmp", "logo_b.bmp", "logo_c.bmp", "game_logo.bmp", "trainer.ico"]

    def test_generator_reproduces_the_committed_files(self):
        with tempfile.TemporaryDirectory() as out:
            r = subprocess.run([os.path.join(NATIVE_BUILD, "artgen"), out], capture_output=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            for name in self.FILES:
                with open(os.path.join(out, name), "rb") as a, open(os.path.join(RESOURCES, name), "rb") as b:
                    self.assertTrue(a.read() == b.read(), name + " differs from the generator's output")

    def test_logo_sizes_and_icon_images(self):
        for name, size in (("logo_a.bmp", (272, 30)), ("logo_b.bmp", (184, 21)), ("logo_c.bmp", (151, 21)),
                           ("game_logo.bmp", (180, 102))):
            width, height, rows = bitmap(name)
            self.assertEqual((width, height), size, name)
            # On black: the corners are black, and some of the picture is lit.
            self.assertEqual({rows[y][x] for y in (0, height - 1) for x in (0, width - 1)}, {BLACK}, name)
            self.assertGreater(sum(1 for r in rows for p in r if max(p) > 128), width * height // 20, name)
        with open(os.path.join(RESOURCES, "trainer.ico"), "rb") as f:
            data = f.read()
        reserved, kind, count = struct.unpack_from("<HHH", data, 0)
        self.assertEqual((reserved, kind, count), (0, 1, 10))
        images = set()
        for i in range(count):
            w, h, colours, _, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
            w, h = w or 256, h or 256
            self.assertEqual(w, h)
            if data[offset:offset + 8] == b"\x89PNG\r\n\x1a\n":
                # Stored as PNG (the 256-pixel image): 8-bit RGBA, so 32 bits per pixel.
                self.assertEqual(data[offset + 12:offset + 16], b"IHDR")
                self.assertEqual(struct.unpack_from(">IIBB", data, offset + 16), (w, h, 8, 6))
                self.assertEqual((w, bits), (256, 32))
            else:
                header = struct.unpack_from("<IiiHH", data, offset)
                self.assertEqual(header, (40, w, 2 * h, 1, bits))
            self.assertLessEqual(offset + size, len(data))
            images.add((w, bits))
        self.assertEqual({b for _, b in images}, {4, 8, 32})
        self.assertEqual(min(w for w, _ in images), 16)
        self.assertEqual(max(w for w, _ in images), 256)
        self.assertEqual(len(images), 10)


if __name__ == "__main__":
    unittest.main()
