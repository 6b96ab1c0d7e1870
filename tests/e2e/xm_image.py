"""XM images for the renderer's tests, built and read back in Python.

build_xm() writes a module in the standard layout (header sizes 276 / 263 / 40)
or the compact one the trainer embeds (74 / 241 / 18, no identification);
read_xm() reads either, as the engine walks it (every block where its header
size says), decoding cells and sample data, so that two files can be compared
field by field whatever their layout."""

import struct

STANDARD = (276, 263, 40)
COMPACT = (74, 241, 18)


class Sample:
    def __init__(self, values, bits=8, loop=(0, 0, 0), volume=64, finetune=0, panning=128, relative=0, name=b""):
        self.values = list(values)   # plain values: -128..127 (8 and 4 bits), -32768..32767 (16)
        self.bits = bits
        self.loop = loop             # (type, start, length) in frames
        self.volume, self.finetune, self.panning, self.relative = volume, finetune, panning, relative
        self.name = name


class Instrument:
    def __init__(self, samples, name=b"", fadeout=0, volume_envelope=None, sample_map=None):
        self.samples = samples
        self.name = name
        self.fadeout = fadeout
        self.volume_envelope = volume_envelope or []   # [(tick, value)]
        self.sample_map = sample_map or [0] * 96


def pack_cells(cells):
    out = bytearray()
    for cell in cells:
        mask = sum(1 << i for i, v in enumerate(cell) if v)
        out.append(0x80 | mask)
        out.extend(v for v in cell if v)
    return bytes(out)


def sample_bytes(s):
    if s.bits == 16:
        out, last = bytearray(), 0
        for v in s.values:
            out += struct.pack("<H", (v - last) & 0xFFFF)
            last = v
        return bytes(out)
    if s.bits == 8:
        out, last = bytearray(), 0
        for v in s.values:
            out.append((v - last) & 0xFF)
            last = v
        return bytes(out)
    # 4-bit packing: a table of 16 signed byte steps, two indices a byte, low nibble first.
    steps, last = [], 0
    for v in s.values:
        steps.append((v - last) & 0xFF)
        last = v
    table = sorted(set(steps))
    assert len(table) <= 16
    table += [0] * (16 - len(table))
    indices = [table.index(d) for d in steps]
    if len(indices) % 2:
        indices.append(0)
    return bytes(table) + bytes(indices[i] | indices[i + 1] << 4 for i in range(0, len(indices), 2))


def build_xm(patterns, instruments, channels=4, orders=None, restart=0, tempo=6, bpm=125, name=b"song",
             tracker=b"Python test writer", layout=STANDARD, flags=1):
    """patterns: [(rows, [cell per row x channel])], cells as 5-tuples."""
    header_size, instrument_size, sample_size = layout
    orders = list(range(len(patterns))) if orders is None else orders
    head = bytearray(60)
    if layout == STANDARD:
        head[0:17] = b"Extended Module: "
        head[38:38 + len(tracker)] = tracker
        head[58:60] = struct.pack("<H", 0x0104)
    head[17:17 + len(name)] = name
    head[37] = 0x1A
    fields = struct.pack("<IHHHHHHHH", header_size, len(orders), restart, channels, len(patterns), len(instruments),
                         flags, tempo, bpm) + bytes(orders) + bytes(256 - len(orders))
    data = bytes(head) + fields[:header_size]
    for rows, cells in patterns:
        packed = pack_cells(cells)
        data += struct.pack("<IBHH", 9, 0, rows, len(packed)) + packed
    for ins in instruments:
        h = bytearray(263)
        h[0:4] = struct.pack("<I", instrument_size)
        h[4:4 + len(ins.name)] = ins.name
        h[27:29] = struct.pack("<H", len(ins.samples))
        h[29:33] = struct.pack("<I", sample_size)
        h[33:129] = bytes(ins.sample_map)
        for i, (x, y) in enumerate(ins.volume_envelope):
            h[129 + 4 * i:133 + 4 * i] = struct.pack("<HH", x, y)
        h[225] = len(ins.volume_envelope)
        h[233] = 1 if ins.volume_envelope else 0
        h[239:241] = struct.pack("<H", ins.fadeout)
        data += bytes(h[:instrument_size])
        blobs = []
        for s in ins.samples:
            unit = 2 if s.bits == 16 else 1
            kind, start, length = s.loop
            sh = bytearray(40)
            sh[0:12] = struct.pack("<III", len(s.values) * unit, start * unit, length * unit)
            sh[12] = s.volume
            sh[13] = s.finetune & 0xFF
            sh[14] = kind | (0x10 if s.bits == 16 else 0)
            sh[15] = s.panning
            sh[16] = s.relative & 0xFF
            sh[17] = 0xAD if s.bits == 4 else 0
            sh[18:18 + len(s.name)] = s.name
            data += bytes(sh[:sample_size])
            blobs.append(sample_bytes(s))
        data += b"".join(blobs)
    return data


def u16(d, at):
    return struct.unpack_from("<H", d, at)[0] if at + 2 <= len(d) else 0


def u32(d, at):
    return struct.unpack_from("<I", d, at)[0] if at + 4 <= len(d) else 0


def read_xm(d):
    """The module as the engine walks it: a dict of header fields, patterns
    (rows, decoded cells, the pattern header's own fields), instruments with
    their header bytes, samples with header fields and decoded values."""
    d = bytes(d)
    m = {
        "id": d[0:17], "name": d[17:37], "marker": d[37], "tracker": d[38:58], "version": u16(d, 58),
        "header_size": u32(d, 60), "song_length": u16(d, 64), "restart": u16(d, 66), "channels": u16(d, 68),
        "pattern_count": u16(d, 70), "instrument_count": u16(d, 72), "flags": u16(d, 74), "tempo": u16(d, 76),
        "bpm": u16(d, 78), "orders": d[80:336],
    }
    pos = 60 + m["header_size"]
    channels = m["channels"] & 0xFF
    m["patterns"] = []
    for _ in range(m["pattern_count"]):
        header_length, packing, rows, packed_size = u32(d, pos), d[pos + 4], u16(d, pos + 5), u16(d, pos + 7)
        pos += 9
        cells = []
        if packed_size:
            for _ in range(rows * channels):
                b = d[pos]
                pos += 1
                if b & 0x80:
                    cell = []
                    for bit in range(5):
                        if b & (1 << bit):
                            cell.append(d[pos])
                            pos += 1
                        else:
                            cell.append(0)
                    cells.append(tuple(cell))
                else:
                    cells.append((b,) + tuple(d[pos:pos + 4]))
                    pos += 4
        m["patterns"].append({"header_length": header_length, "packing": packing, "rows": rows,
                              "packed_size": packed_size, "cells": cells})
    m["instruments"] = []
    for _ in range(m["instrument_count"] & 0xFF):
        start = pos
        size, count, sample_size = u32(d, pos), d[pos + 27], u32(d, pos + 29)
        ins = {"size": size, "name": d[pos + 4:pos + 26], "type": d[pos + 26], "count": count,
               "sample_header_size": sample_size, "fields": d[pos + 33:pos + 241] if count else b"", "samples": []}
        pos = start + size
        headers = []
        for k in range(count):
            headers.append(d[pos:pos + sample_size] + bytes(40 - sample_size))
            pos += sample_size
        for sh in headers:
            bits16 = bool(sh[14] & 0x10)
            packing = sh[17]
            length = u32(sh, 0) // (2 if bits16 else 1)
            values = []
            if packing == 0xAD:
                table = d[pos:pos + 16]
                nbytes = (length + 1) // 2
                v = 0
                for b in d[pos + 16:pos + 16 + nbytes]:
                    for nibble in (b & 15, b >> 4):
                        v = (v + table[nibble]) & 0xFF
                        values.append(v - 256 if v > 127 else v)
                values = values[:length]
                pos += 16 + nbytes
            elif bits16:
                v = 0
                for i in range(length):
                    v = (v + u16(d, pos + 2 * i)) & 0xFFFF
                    values.append(v - 65536 if v > 32767 else v)
                pos += 2 * length
            else:
                v = 0
                for b in d[pos:pos + length]:
                    v = (v + b) & 0xFF
                    values.append(v - 256 if v > 127 else v)
                pos += length
            unit = 2 if bits16 else 1
            ins["samples"].append({
                "length": length, "loop_start": u32(sh, 4) // unit, "loop_length": u32(sh, 8) // unit,
                "volume": sh[12], "finetune": sh[13], "type": sh[14], "panning": sh[15], "relative": sh[16],
                "packing": packing, "name": sh[18:40], "bits16": bits16, "values": values,
                "length_bytes": u32(sh, 0)})
        m["instruments"].append(ins)
    m["end"] = pos
    return m
