#!/usr/bin/env python3
"""Writes the release archive: dist/orvalis-trainer-VERSION.zip.

    mkdist.py X86_64_BUILD I686_BUILD OUT_FOLDER TUNE

The archive holds one folder, orvalis-trainer-VERSION/, with both builds of the
trainer and of xmrender under names that say which is which, README.txt, and
the trainer's tune as a standard XM file (TUNE, which the native build's
xmrender exports: orvalis-trainer-tune.xm beside it), the tune's source for
any tracker.
Its bytes depend only on its inputs: entries in name order, every entry dated
SOURCE_DATE_EPOCH (default: 1980-01-01, the earliest date a zip file holds),
no owner, permission or extra fields.
"""
import os
import re
import sys
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def version():
    with open(os.path.join(ROOT, "resources", "version.h")) as f:
        m = re.search(r'^#define ORVALIS_VERSION "([^"]+)"$', f.read(), re.M)
    return m.group(1)


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    win64, win32, out, tune = argv[1:]
    v = version()
    with open(os.path.join(ROOT, "resources", "user-readme.txt")) as f:
        readme = f.read().replace("@VERSION@", v).replace("\n", "\r\n").encode("ascii")
    contents = {
        "README.txt": readme,
        "orvalis-trainer-64bit.exe": os.path.join(win64, "orvalis-trainer.exe"),
        "orvalis-trainer-32bit.exe": os.path.join(win32, "orvalis-trainer.exe"),
        "xmrender-64bit.exe": os.path.join(win64, "xmrender.exe"),
        "xmrender-32bit.exe": os.path.join(win32, "xmrender.exe"),
        "orvalis-trainer-tune.xm": tune,
    }
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or 315532800)
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    os.makedirs(out, exist_ok=True)
    name = os.path.join(out, "orvalis-trainer-%s.zip" % v)
    partial = name + ".partial"
    with zipfile.ZipFile(partial, "w") as z:
        for entry in sorted(contents):
            data = contents[entry]
            if isinstance(data, str):
                with open(data, "rb") as f:
                    data = f.read()
            info = zipfile.ZipInfo("orvalis-trainer-%s/%s" % (v, entry), date_time=stamp)
            info.create_system = 0  # MS-DOS attributes: none
            info.external_attr = 0
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=9)
    os.replace(partial, name)
    print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
