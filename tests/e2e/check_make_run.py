"""`make run` as a new user meets it: from a clean copy of the working tree
(the tracked files as they are now, what CI checks out, with no build folder),
without a display, so that it builds what it needs itself and runs the trainer
headless. Passes when the run exits 0 and leaves a screenshot that is not blank
and audio that is not silent.

    python3 tests/e2e/check_make_run.py SCRATCH_FOLDER"""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "wine"))

from wine_session import parse_ppm, samples  # noqa: E402


def copy_tree(target):
    """The tracked files of the working tree, with their uncommitted changes."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached"], cwd=ROOT, stdout=subprocess.PIPE,
                            check=True).stdout.split(b"\0")
    for name in listed:
        if not name:
            continue
        name = name.decode()
        source = os.path.join(ROOT, name)
        if not os.path.lexists(source):  # deleted in the working tree
            continue
        os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
        shutil.copy2(source, os.path.join(target, name), follow_symlinks=False)


def main(scratch):
    shutil.rmtree(scratch, ignore_errors=True)
    tree = os.path.join(scratch, "tree")
    copy_tree(tree)
    env = dict(os.environ)
    # A new user's shell: no display, none of the tests' variables, no make
    # above this one (its job slots would not reach through).
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "TRAINER_BUILD", "NATIVE_BUILD", "E2E_DIR", "E2E_ARTIFACTS",
                 "MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES"):
        env.pop(name, None)
    r = subprocess.run(["make", "run"], cwd=tree, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=1800)
    out = r.stdout.decode("latin-1")
    if r.returncode != 0:
        print(out[-6000:])
        print("make run from a clean copy in %s: exited with %d" % (tree, r.returncode))
        return 1
    png = os.path.join(tree, "build", "trainer.png")
    wav = os.path.join(tree, "build", "trainer.wav")
    failures = []
    if not os.path.exists(png) or not os.path.exists(wav):
        failures.append("no screenshot or audio left (%s, %s)" % (png, wav))
    else:
        ppm = subprocess.run(["convert", png, "-depth", "8", "ppm:-"], stdout=subprocess.PIPE, check=True).stdout
        image = parse_ppm(ppm)
        colours = {image.rgb[i:i + 3] for i in range(0, len(image.rgb), 3)}
        lit = sum(1 for i in range(0, len(image.rgb), 3) if max(image.rgb[i:i + 3]) >= 40)
        with open(wav, "rb") as f:
            audio = samples(f.read()[44:])
        peak = max((abs(v) for v in audio), default=0)
        seconds = len(audio) / 2 / 48000
        print("make run from a clean copy: screenshot %dx%d, %d colours, %d lit pixels; audio %.1f s, peak %d" % (
            image.width, image.height, len(colours), lit, seconds, peak))
        # The title screen: frame lines, logos, stars and key help on black.
        if len(colours) < 4 or lit < 1000:
            failures.append("the screenshot is blank")
        if seconds < 4 or peak < 1000:
            failures.append("the audio is silent or short")
    if failures:
        print(out[-3000:])
        print("make run from a clean copy in %s: %s" % (tree, "; ".join(failures)))
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
