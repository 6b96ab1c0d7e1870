#!/usr/bin/env python3
"""The release: the archive that `make dist` writes and the programs in it.

Environment (set by `make test`; the defaults are the Makefile's folders):
TRAINER_BUILD, TRAINER_BUILD_I686 (the Windows build folders), NATIVE_BUILD,
DIST (the folder holding the archive).

The programs are read with a small PE reader of our own: headers, sections and
the resource tree, the version resource and the icon group.
"""
import os
import re
import struct
import subprocess
import unittest
import zipfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WIN64 = os.environ.get("TRAINER_BUILD", os.path.join(ROOT, "build", "windows"))
WIN32 = os.environ.get("TRAINER_BUILD_I686", os.path.join(ROOT, "build", "windows-i686"))
NATIVE = os.environ.get("NATIVE_BUILD", os.path.join(ROOT, "build", "native"))
DIST = os.environ.get("DIST", os.path.join(ROOT, "dist"))

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
TUNE = "orvalis-trainer-tune.xm"  # the trainer's tune as a standard XM file, exported by the native build


def version_header():
    with open(os.path.join(ROOT, "resources", "version.h")) as f:
        text = f.read()
    number = lambda part: int(re.search(r"^#define ORVALIS_VERSION_%s (\d+)$" % part, text, re.M).group(1))
    name = re.search(r'^#define ORVALIS_VERSION "([^"]+)"$', text, re.M).group(1)
    game = re.search(r'^#define ORVALIS_GAME_BUILD "([^"]+)"$', text, re.M).group(1)
    return name, (number("MAJOR"), number("MINOR"), number("PATCH")), game


VERSION, VERSION_PARTS, GAME_BUILD = version_header()
FOLDER = "orvalis-trainer-%s/" % VERSION
SHIPPED = {  # name in the archive: (build folder, program, machine, subsystem)
    "orvalis-trainer-64bit.exe": (WIN64, "orvalis-trainer.exe", 0x8664, 2),
    "orvalis-trainer-32bit.exe": (WIN32, "orvalis-trainer.exe", 0x14C, 2),
    "xmrender-64bit.exe": (WIN64, "xmrender.exe", 0x8664, 3),
    "xmrender-32bit.exe": (WIN32, "xmrender.exe", 0x14C, 3),
}


class Pe:
    """Just enough of a PE file: header fields, sections, resources."""

    def __init__(self, data):
        self.data = data
        assert data[:2] == b"MZ"
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0"
        (self.machine, count, self.timestamp, symbol_table, self.symbols, optional_size,
         _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        strings = symbol_table + 18 * self.symbols  # long section names live here
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        self.checksum = struct.unpack_from("<I", data, optional + 64)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.debug_directory = struct.unpack_from("<II", data, directories + 6 * 8)
        self.sections = {}
        for i in range(count):
            at = optional + optional_size + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode("ascii")
            if name.startswith("/"):
                start = strings + int(name[1:])
                name = data[start:data.index(b"\0", start)].decode("ascii")
            vsize, rva, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
            self.sections[name] = (rva, raw, min(vsize, raw_size) if vsize else raw_size)
        self.resources = {}
        # A debug file keeps the section headers without their contents.
        if ".rsrc" in self.sections and self.sections[".rsrc"][2]:
            self.walk(0, ())

    def section(self, name):
        _, raw, size = self.sections[name]
        return self.data[raw:raw + size]

    def at_rva(self, rva, size):
        for base, raw, length in self.sections.values():
            if base <= rva and rva + size <= base + length:
                return self.data[raw + rva - base:raw + rva - base + size]
        raise ValueError("rva %#x outside the sections" % rva)

    def walk(self, offset, path):
        rsrc = self.section(".rsrc")
        named, ids = struct.unpack_from("<HH", rsrc, offset + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", rsrc, offset + 16 + 8 * i)
            key = path + (name if not name & 0x80000000 else "named",)
            if target & 0x80000000:
                self.walk(target & 0x7FFFFFFF, key)
            else:
                rva, size = struct.unpack_from("<II", rsrc, target)
                self.resources[key[:2]] = self.at_rva(rva, size)


def version_tree(data, at=0):
    """One node of a version resource: (key, value, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end, p = at + length, at + 6
    key_end = p
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[p:key_end].decode("utf-16-le")
    p = (key_end + 2 + 3) & ~3
    if kind == 1:
        value = data[p:p + 2 * value_length].decode("utf-16-le").rstrip("\0")
        p += 2 * value_length
    else:
        value = data[p:p + value_length]
        p += value_length
    children = []
    p = (p + 3) & ~3
    while p < end:
        children.append(version_tree(data, p))
        p = (p + struct.unpack_from("<H", data, p)[0] + 3) & ~3
    return key, value, children


def version_strings(pe):
    key, fixed, children = version_tree(pe.resources[(RT_VERSION, 1)])
    strings = {}
    for name, _, tables in children:
        if name == "StringFileInfo":
            for _, _, entries in tables:
                strings.update({k: v for k, v, _ in entries})
    return key, fixed, strings


def png_pixels(png):
    """Checks every chunk's CRC and decodes an 8-bit RGBA PNG: rows of bytes."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks, idat = 8, [], b""
    while at < len(png):
        length = struct.unpack_from(">I", png, at)[0]
        kind, body = png[at + 4:at + 8], png[at + 8:at + 8 + length]
        assert zlib.crc32(kind + body) == struct.unpack_from(">I", png, at + 8 + length)[0], kind
        chunks.append(kind)
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 6, 0)
        if kind == b"IDAT":
            idat += body
        at += 12 + length
    assert chunks[0] == b"IHDR" and chunks[-1] == b"IEND"
    raw = zlib.decompress(idat)  # checks the Adler-32 too
    stride = width * 4
    assert len(raw) == height * (stride + 1)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            else:
                assert kind == 0, kind
        rows.append(bytes(row))
        previous = row
    return width, height, rows


def archive_path():
    return os.path.join(DIST, "orvalis-trainer-%s.zip" % VERSION)


class Archive(unittest.TestCase):
    def test_listing_holds_both_builds_and_the_readme(self):
        with zipfile.ZipFile(archive_path()) as z:
            self.assertEqual(z.namelist(), [FOLDER + n for n in sorted(list(SHIPPED) + ["README.txt", TUNE])])
            self.assertIsNone(z.testzip())
            infos = z.infolist()
            self.assertEqual(len({i.date_time for i in infos}), 1, "entries carry one date")
            self.assertEqual([i.extra for i in infos], [b""] * len(infos))
            for name, (folder, program, _, _) in SHIPPED.items():
                with open(os.path.join(folder, program), "rb") as f:
                    self.assertTrue(z.read(FOLDER + name) == f.read(), name + " is not the build's program")
            readme = z.read(FOLDER + "README.txt").decode("ascii")
        self.assertNotIn("@", readme)
        self.assertIn("Orvalis Trainer %s" % VERSION, readme)
        self.assertEqual(readme.count("\n"), readme.count("\r\n"), "README.txt has Windows line ends")
        for word in ["F1", "HOME", "UP / DOWN", "INSERT", "DELETE", "WINEPREFIX", "wineserver", "Proton",
                     "orvalis-trainer-64bit.exe", "orvalis-trainer-32bit.exe", GAME_BUILD]:
            self.assertIn(word, readme)

    def test_names_say_which_build_is_which(self):
        with zipfile.ZipFile(archive_path()) as z:
            for name, (_, _, machine, subsystem) in SHIPPED.items():
                pe = Pe(z.read(FOLDER + name))
                self.assertEqual((pe.machine, pe.subsystem), (machine, subsystem), name)


class Programs(unittest.TestCase):
    def programs(self):
        for name, (folder, program, _, _) in SHIPPED.items():
            path = os.path.join(folder, program)
            with open(path, "rb") as f:
                yield name, path, Pe(f.read())

    def test_stripped_with_the_debug_information_beside_them(self):
        for name, path, pe in self.programs():
            debug = [s for s in pe.sections if s.startswith(".debug")]
            self.assertEqual(debug, [], name)
            self.assertEqual(pe.symbols, 0, name + " keeps a symbol table")
            self.assertEqual(pe.timestamp, 0, name + " carries a link time")
            link = pe.section(".gnu_debuglink")
            target = link[:link.index(b"\0")].decode()
            self.assertEqual(target, os.path.basename(path) + ".debug")
            crc = struct.unpack_from("<I", link, (len(target) + 4) & ~3)[0]
            with open(path + ".debug", "rb") as f:
                kept = f.read()
            self.assertEqual(zlib.crc32(kept), crc, name + ": the debug link names another file")
            self.assertIn(".debug_info", Pe(kept).sections, name)

    def test_no_path_of_the_build_machine(self):
        paths = {p for folder in (ROOT, WIN64, WIN32) for p in (folder, os.path.realpath(folder))}
        for name, path, pe in self.programs():
            for p in paths:
                for encoded in (p.encode(), p.encode("utf-16-le")):
                    self.assertNotIn(encoded, pe.data, "%s holds %s" % (name, p))

    def test_version_resource(self):
        major, minor, patch = VERSION_PARTS
        for name, path, pe in self.programs():
            key, fixed, strings = version_strings(pe)
            self.assertEqual(key, "VS_VERSION_INFO")
            signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
            self.assertEqual(signature, 0xFEEF04BD)
            self.assertEqual((file_ms, file_ls), (major << 16 | minor, patch << 16), name)
            self.assertEqual((product_ms, product_ls), (major << 16 | minor, patch << 16), name)
            program = os.path.basename(path)
            self.assertEqual(strings["CompanyName"], "Brimholt")
            self.assertEqual(strings["ProductName"], "Orvalis Trainer")
            self.assertEqual(strings["FileVersion"], VERSION)
            self.assertEqual(strings["ProductVersion"], VERSION)
            self.assertEqual(strings["OriginalFilename"], program)
            self.assertIn(GAME_BUILD, strings["Comments"])
            self.assertIn("renderer" if program.startswith("xmrender") else "Trainer", strings["FileDescription"])

    def test_manifest_carries_the_version(self):
        for name, path, pe in self.programs():
            if not name.startswith("orvalis-trainer"):
                continue
            manifest = pe.resources[(RT_MANIFEST, 1)].decode()
            identity = re.search(r'<assemblyIdentity [^>]*version="([^"]+)"', manifest)
            self.assertEqual(identity.group(1), "%d.%d.%d.0" % VERSION_PARTS, name)
            self.assertIn('level="highestAvailable" uiAccess="false"', manifest)

    def test_icon_group_with_its_largest_image_as_png(self):
        with open(os.path.join(ROOT, "resources", "trainer.ico"), "rb") as f:
            ico = f.read()
        count = struct.unpack_from("<H", ico, 4)[0]
        images = {}
        for i in range(count):
            w, _, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
            images[(w or 256, bits)] = ico[offset:offset + size]
        for name, path, pe in self.programs():
            if not name.startswith("orvalis-trainer"):
                continue
            group = pe.resources[(RT_GROUP_ICON, 1988)]
            entries = struct.unpack_from("<HHH", group)[2]
            self.assertEqual(entries, 10)
            for i in range(entries):
                w, _, _, _, _, bits, size, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
                data = pe.resources[(RT_ICON, ident)]
                self.assertEqual(len(data), size)
                self.assertTrue(data == images[(w or 256, bits)], "%s: icon %d x %d bits differs" % (name, w, bits))
        png = images[(256, 32)]
        self.assertLess(len(png), 80000)
        width, height, rows = png_pixels(png)
        self.assertEqual((width, height), (256, 256))
        # The same artwork as the 48-pixel 32-bit bitmap (bottom-up BGRA):
        # nearest samples agree in coverage and, where both are opaque, closely in colour.
        small = images[(48, 32)][40:40 + 48 * 48 * 4]
        cover_differs, colour_error, opaque = 0, 0, 0
        for y in range(48):
            for x in range(48):
                b, g, r, a = small[((47 - y) * 48 + x) * 4:((47 - y) * 48 + x) * 4 + 4]
                sx, sy = (2 * x + 1) * 256 // 96, (2 * y + 1) * 256 // 96
                R, G, B, A = rows[sy][sx * 4:sx * 4 + 4]
                cover_differs += (a >= 128) != (A >= 128)
                if a == 255 and A == 255:
                    opaque += 1
                    colour_error += abs(r - R) + abs(g - G) + abs(b - B)
        self.assertLess(cover_differs, 48 * 48 // 25)
        self.assertGreater(opaque, 48 * 48 // 2)
        self.assertLess(colour_error / opaque / 3, 24)
        self.assertEqual((rows[0][3], rows[255][255 * 4 + 3], rows[128][128 * 4 + 3]), (0, 0, 255))


class Renderer(unittest.TestCase):
    def native(self):
        return os.path.join(NATIVE, "xmrender")

    def test_the_tune_is_a_standard_xm_that_plays_as_the_embedded_module(self):
        with zipfile.ZipFile(archive_path()) as z:
            tune = z.read(FOLDER + TUNE)
        with open(os.path.join(NATIVE, TUNE), "rb") as f:
            self.assertTrue(f.read() == tune, "the archive's tune is not the build's export")
        self.assertEqual(tune[:17], b"Extended Module: ")
        self.assertEqual(tune[17:32], b"Orvalis Trainer")
        self.assertEqual(tune[37], 0x1A)
        self.assertEqual(struct.unpack_from("<HI", tune, 58), (0x0104, 276))
        embedded = subprocess.run([self.native(), "--seconds", "20", "-o", "-"], stdout=subprocess.PIPE,
                                  timeout=120).stdout
        exported = subprocess.run([self.native(), "-", "--seconds", "20", "-o", "-"], input=tune,
                                  stdout=subprocess.PIPE, timeout=120).stdout
        self.assertEqual(len(embedded), 44 + 20 * 4 * 48000)
        self.assertTrue(exported == embedded, "the tune renders other bytes than the embedded module")

    def test_version_option(self):
        help_text = subprocess.run([self.native(), "--help"], capture_output=True, text=True, timeout=60).stdout
        if "--version" not in help_text:
            self.skipTest("this xmrender has no --version option yet")
        r = subprocess.run([self.native(), "--version"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(VERSION, r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
