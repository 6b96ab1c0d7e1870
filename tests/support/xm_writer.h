// XM module writer for the tests, the fuzz seeds and the composer: builds
// module images in memory from plain descriptions. Portable and free of the
// engine; tests/native/load_xm.h adds loading an image into the engine.
//
//   XmModule m;                       // 4 channels, tempo 6, BPM 125, standard headers
//   m.orders = {0};
//   m.patterns.push_back(XmPattern{});           // 64 rows, all cells empty
//   m.patterns[0].Set(0, 1, XmCell{49, 1, 0, 0, 0});  // row 0, channel 1
//   XmInstrument ins; ins.samples.push_back(XmSample{}); ins.samples[0].frames = {0, 10, -10};
//   m.instruments.push_back(ins);
//   std::vector<uint8_t> image = BuildXm(m);
//
// Every header field is a member, so malformed files are made by setting it;
// fields written as the file's own counts (song length, pattern count, ...) are
// derived from the vectors unless their `...Field` member is set (>= 0).
// Header sizes say how many bytes of each header image are written: shorter
// sizes cut the image (the embedded module's 74 / 241 / 18), longer ones pad it
// with zeros; ShortenHeaders(m) sets the embedded module's shapes. For
// anything else, patch the built image with PutLe16/PutLe32.
//
// Sample frames are given in the file's resolution, as plain (not delta) values:
// 8-bit and 4-bit packed samples take -128..127 (the engine loads v as v * 256),
// 16-bit samples -32768..32767. The writer delta-encodes them. A 4-bit packed
// sample needs at most 16 distinct steps between successive values (the first
// step is from 0); the writer builds the table from them. A sample whose file
// bytes are made elsewhere gives them in fileData instead.
#ifndef ORVALIS_TESTS_SUPPORT_XM_WRITER_H
#define ORVALIS_TESTS_SUPPORT_XM_WRITER_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "music/little_endian.h"
#include "music/xm_format.h"

struct XmCell {
    uint8_t note, instrument, volume, effect, parameter;
};

enum XmPacking {
    XM_PACK_MASKED,          // bit 7 set, a mask of the non-zero fields (0x80 for an empty cell)
    XM_PACK_ALL,             // 0x9F and all five fields
    XM_PACK_PLAIN,           // five bytes, note first (the note must be below 0x80)
    XM_PACK_MASKED_OR_PLAIN  // masked, except that a cell with all five fields non-zero is written plain
};

struct XmPattern {
    uint16_t rows = XM_STANDARD_PATTERN_ROWS;
    std::vector<XmCell> cells;     // row-major, rows x channels; missing cells are empty
    XmPacking packing = XM_PACK_MASKED;
    bool noData = false;           // write packed size 0 and no data
    std::vector<uint8_t> rawData;  // when not empty: written as the packed data instead
    uint32_t headerLength = XM_PATTERN_HEADER_BYTES;
    uint8_t packingType = 0;
    int32_t packedSizeField = -1;  // >= 0: written instead of the data's size

    // Sets the cell at (row, channel) in a pattern of `channels` channels.
    void Set(int row, int channel, XmCell cell, int channels = 4) {
        size_t at = size_t(row) * channels + channel;
        if (cells.size() <= at) cells.resize(at + 1, XmCell{0, 0, 0, 0, 0});
        cells[at] = cell;
    }
};

struct XmSample {
    std::vector<int32_t> frames;   // plain values, see the top of the file
    int bits = 8;                  // 8, 16, or 4 (4-bit delta packing, packing byte 0xAD)
    uint32_t loopStart = 0;        // frames
    uint32_t loopLength = 0;       // frames
    uint8_t loopType = 0;          // type bits 0..1
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relativeNote = 0;
    uint8_t typeExtraBits = 0;     // ORed into the type byte
    int32_t packingField = -1;     // >= 0: written instead of 0 / 0xAD
    int64_t lengthField = -1;      // >= 0: byte counts written instead of the derived ones
    int64_t loopStartField = -1;
    int64_t loopLengthField = -1;
    std::string name;              // in the 22 bytes after the first 18
    std::vector<uint8_t> fileData; // when not empty: written as the sample's data instead of
                                   // the frames (give the byte counts in lengthField)
};

struct XmEnvelopePoint {
    uint16_t x, y;
};

struct XmInstrument {
    std::vector<XmSample> samples;
    uint32_t headerSize = 0;        // 0: 263 with samples, 29 without
    uint32_t sampleHeaderSize = XM_STANDARD_SAMPLE_HEADER_SIZE;
    int32_t sampleCountField = -1;  // >= 0: written instead of samples.size()
    std::string name;
    uint8_t type = 0;
    uint8_t sampleMap[XM_NOTES] = {};
    std::vector<XmEnvelopePoint> volumeEnvelope;   // up to XM_ENVELOPE_POINTS are stored
    std::vector<XmEnvelopePoint> panningEnvelope;
    int32_t volumePointsField = -1;                // >= 0: written instead of the count
    int32_t panningPointsField = -1;
    uint8_t volumeSustain = 0, volumeLoopStart = 0, volumeLoopEnd = 0;
    uint8_t panningSustain = 0, panningLoopStart = 0, panningLoopEnd = 0;
    uint8_t volumeType = 0, panningType = 0;
    uint8_t vibratoType = 0, vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;
    uint16_t fadeout = 0;
};

struct XmModule {
    bool blankIds = false;          // identification text, marker, tracker name, version all zero
    int32_t markerField = -1;       // >= 0: written at the marker's place, blank or not
    std::string name;               // raw bytes, up to 20
    uint32_t headerSize = XM_STANDARD_HEADER_SIZE;  // 20 + stored order entries; the embedded module: 74
    std::vector<uint8_t> orders;
    int32_t songLengthField = -1;   // >= 0: written instead of orders.size()
    uint16_t restartPosition = 0;
    uint16_t channels = 4;          // high byte: the global volume slide byte
    int32_t patternCountField = -1;
    int32_t instrumentCountField = -1;
    uint16_t flags = XM_FLAG_LINEAR_TABLE;
    uint16_t tempo = 6;
    uint16_t bpm = 125;
    std::vector<XmPattern> patterns;
    std::vector<XmInstrument> instruments;
};

// A sample of the given frames that loops forward over all of them.
inline XmSample XmLoopedSample(std::vector<int32_t> frames) {
    XmSample s;
    s.frames = std::move(frames);
    s.loopStart = 0;
    s.loopLength = uint32_t(s.frames.size());
    s.loopType = XM_LOOP_FORWARD;
    return s;
}

// Stores v at `at`, growing the image with zeros to reach it.
inline void PutLe16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    if (out.size() < at + 2) out.resize(at + 2, 0);
    WriteLe16(&out[at], v);
}

inline void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    if (out.size() < at + 4) out.resize(at + 4, 0);
    WriteLe32(&out[at], v);
}

// Appends the first `size` bytes of `image`, zero-padded to `size`.
inline void XmAppendCut(std::vector<uint8_t>& out, const std::vector<uint8_t>& image, size_t size) {
    for (size_t i = 0; i < size; i++) out.push_back(i < image.size() ? image[i] : 0);
}

inline void XmFail(const char* what) {
    fprintf(stderr, "xm_writer: %s\n", what);
    abort();
}

// The packed bytes of one pattern (its cells, or rawData).
inline std::vector<uint8_t> XmPackPattern(const XmPattern& p, int channels) {
    if (!p.rawData.empty()) return p.rawData;
    std::vector<uint8_t> out;
    size_t count = size_t(p.rows) * channels;
    for (size_t i = 0; i < count; i++) {
        XmCell c = i < p.cells.size() ? p.cells[i] : XmCell{0, 0, 0, 0, 0};
        const uint8_t f[5] = {c.note, c.instrument, c.volume, c.effect, c.parameter};
        if (p.packing == XM_PACK_PLAIN) {
            if (c.note >= 0x80) XmFail("plain cell with a note of 0x80 or above");
            out.insert(out.end(), f, f + 5);
        } else if (p.packing == XM_PACK_ALL) {
            out.push_back(XM_PACKED | XM_PACKED_ALL);
            out.insert(out.end(), f, f + 5);
        } else {
            uint8_t mask = 0;
            for (int k = 0; k < 5; k++)
                if (f[k]) mask |= uint8_t(XM_PACKED_NOTE << k);
            if (mask == XM_PACKED_ALL && p.packing == XM_PACK_MASKED_OR_PLAIN) {
                out.insert(out.end(), f, f + 5);
                continue;
            }
            out.push_back(uint8_t(XM_PACKED | mask));
            for (int k = 0; k < 5; k++)
                if (f[k]) out.push_back(f[k]);
        }
    }
    return out;
}

// The data bytes of one sample as the file stores them.
inline std::vector<uint8_t> XmSampleData(const XmSample& s) {
    if (!s.fileData.empty()) return s.fileData;
    std::vector<uint8_t> out;
    int32_t previous = 0;
    if (s.bits == 16) {
        for (int32_t v : s.frames) {
            uint16_t d = uint16_t(v - previous);
            out.push_back(uint8_t(d));
            out.push_back(uint8_t(d >> 8));
            previous = v;
        }
    } else if (s.bits == 8) {
        for (int32_t v : s.frames) {
            out.push_back(uint8_t(v - previous));
            previous = v;
        }
    } else if (s.bits == 4) {
        std::vector<uint8_t> table;
        std::vector<uint8_t> nibbles;
        for (int32_t v : s.frames) {
            uint8_t d = uint8_t(v - previous);
            previous = v;
            size_t k = 0;
            while (k < table.size() && table[k] != d) k++;
            if (k == table.size()) {
                if (table.size() == 16) XmFail("4-bit sample needs more than 16 steps");
                table.push_back(d);
            }
            nibbles.push_back(uint8_t(k));
        }
        table.resize(16, 0);
        out = table;
        for (size_t i = 0; i < nibbles.size(); i += 2)
            out.push_back(uint8_t(nibbles[i] | (i + 1 < nibbles.size() ? nibbles[i + 1] << 4 : 0)));
    } else {
        XmFail("sample bits must be 4, 8 or 16");
    }
    return out;
}

// Gives m the program's own module's header shapes: identification text,
// tracker name and version zero, only the song's order entries stored
// (header size 20 + orders), instrument headers of 241 bytes (29 without
// samples) and sample headers of 18.
inline void ShortenHeaders(XmModule& m) {
    m.blankIds = true;
    m.headerSize = 20 + uint32_t(m.orders.size());
    for (XmInstrument& ins : m.instruments) {
        ins.headerSize = ins.samples.empty() ? XM_EMPTY_INSTRUMENT_HEADER_SIZE : XM_INSTRUMENT_FIELD_BYTES;
        ins.sampleHeaderSize = XM_SAMPLE_FIELD_BYTES;
    }
}

// The whole module file.
inline std::vector<uint8_t> BuildXm(const XmModule& m) {
    std::vector<uint8_t> out(XM_SONG_LENGTH_OFFSET, 0);
    if (!m.blankIds) {
        memcpy(&out[0], XM_ID_TEXT, XM_ID_TEXT_BYTES);
        out[XM_MARKER_OFFSET] = XM_MARKER;
        memcpy(&out[XM_TRACKER_NAME_OFFSET], "Orvalis test writer ", XM_TRACKER_NAME_BYTES);
        PutLe16(out, XM_VERSION_OFFSET, XM_VERSION);
    }
    if (m.markerField >= 0) out[XM_MARKER_OFFSET] = uint8_t(m.markerField);
    for (size_t i = 0; i < m.name.size() && i < XM_MODULE_NAME_BYTES; i++)
        out[XM_MODULE_NAME_OFFSET + i] = uint8_t(m.name[i]);
    PutLe32(out, XM_HEADER_SIZE_OFFSET, m.headerSize);

    // From the song length on: 16 bytes of fields, then the orders. The
    // header size counts from its own field, 4 bytes earlier.
    const size_t at = XM_SONG_LENGTH_OFFSET;
    std::vector<uint8_t> header;
    PutLe16(header, XM_SONG_LENGTH_OFFSET - at,
            m.songLengthField >= 0 ? uint32_t(m.songLengthField) : uint32_t(m.orders.size()));
    PutLe16(header, XM_RESTART_POSITION_OFFSET - at, m.restartPosition);
    PutLe16(header, XM_CHANNELS_OFFSET - at, m.channels);
    PutLe16(header, XM_PATTERNS_OFFSET - at,
            m.patternCountField >= 0 ? uint32_t(m.patternCountField) : uint32_t(m.patterns.size()));
    PutLe16(header, XM_INSTRUMENTS_OFFSET - at,
            m.instrumentCountField >= 0 ? uint32_t(m.instrumentCountField) : uint32_t(m.instruments.size()));
    PutLe16(header, XM_FLAGS_OFFSET - at, m.flags);
    PutLe16(header, XM_TEMPO_OFFSET - at, m.tempo);
    PutLe16(header, XM_BPM_OFFSET - at, m.bpm);
    header.insert(header.end(), m.orders.begin(), m.orders.end());
    XmAppendCut(out, header, m.headerSize >= 4 ? m.headerSize - 4 : 0);

    int channels = m.channels & 0xFF;
    for (const XmPattern& p : m.patterns) {
        std::vector<uint8_t> data = p.noData ? std::vector<uint8_t>() : XmPackPattern(p, channels);
        std::vector<uint8_t> h;
        PutLe32(h, 0, p.headerLength);
        h.push_back(p.packingType);
        PutLe16(h, XM_PATTERN_ROWS_OFFSET, p.rows);
        PutLe16(h, XM_PATTERN_PACKED_SIZE_OFFSET, p.packedSizeField >= 0 ? uint32_t(p.packedSizeField) : uint32_t(data.size()));
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), data.begin(), data.end());
    }

    for (const XmInstrument& ins : m.instruments) {
        std::vector<uint8_t> h(XM_STANDARD_INSTRUMENT_HEADER_SIZE, 0);
        uint32_t size = ins.headerSize;
        if (size == 0)
            size = ins.samples.empty() ? XM_EMPTY_INSTRUMENT_HEADER_SIZE : XM_STANDARD_INSTRUMENT_HEADER_SIZE;
        PutLe32(h, XM_INSTRUMENT_HEADER_SIZE_OFFSET, size);
        for (size_t i = 0; i < ins.name.size() && i < XM_INSTRUMENT_NAME_BYTES; i++)
            h[XM_INSTRUMENT_NAME_OFFSET + i] = uint8_t(ins.name[i]);
        h[XM_INSTRUMENT_TYPE_OFFSET] = ins.type;
        PutLe16(h, XM_INSTRUMENT_SAMPLES_OFFSET,
                ins.sampleCountField >= 0 ? uint32_t(ins.sampleCountField) : uint32_t(ins.samples.size()));
        PutLe32(h, XM_SAMPLE_HEADER_SIZE_OFFSET, ins.sampleHeaderSize);
        memcpy(&h[XM_SAMPLE_MAP_OFFSET], ins.sampleMap, XM_NOTES);
        for (size_t i = 0; i < ins.volumeEnvelope.size() && i < XM_ENVELOPE_POINTS; i++) {
            PutLe16(h, XM_VOLUME_ENVELOPE_OFFSET + 4 * i, ins.volumeEnvelope[i].x);
            PutLe16(h, XM_VOLUME_ENVELOPE_OFFSET + 4 * i + 2, ins.volumeEnvelope[i].y);
        }
        for (size_t i = 0; i < ins.panningEnvelope.size() && i < XM_ENVELOPE_POINTS; i++) {
            PutLe16(h, XM_PANNING_ENVELOPE_OFFSET + 4 * i, ins.panningEnvelope[i].x);
            PutLe16(h, XM_PANNING_ENVELOPE_OFFSET + 4 * i + 2, ins.panningEnvelope[i].y);
        }
        h[XM_VOLUME_POINTS_OFFSET] =
            uint8_t(ins.volumePointsField >= 0 ? ins.volumePointsField : int(ins.volumeEnvelope.size()));
        h[XM_PANNING_POINTS_OFFSET] =
            uint8_t(ins.panningPointsField >= 0 ? ins.panningPointsField : int(ins.panningEnvelope.size()));
        // Sustain and loop points, types and the auto-vibrato lie in this order.
        const uint8_t tail[12] = {ins.volumeSustain, ins.volumeLoopStart, ins.volumeLoopEnd,
                                  ins.panningSustain, ins.panningLoopStart, ins.panningLoopEnd,
                                  ins.volumeType, ins.panningType, ins.vibratoType,
                                  ins.vibratoSweep, ins.vibratoDepth, ins.vibratoRate};
        memcpy(&h[XM_VOLUME_SUSTAIN_OFFSET], tail, 12);
        PutLe16(h, XM_FADEOUT_OFFSET, ins.fadeout);
        XmAppendCut(out, h, size);

        std::vector<std::vector<uint8_t>> datas;
        for (const XmSample& s : ins.samples) {
            std::vector<uint8_t> data = XmSampleData(s);
            uint32_t scale = s.bits == 16 ? 2 : 1;
            uint32_t length = uint32_t(s.frames.size()) * scale;
            std::vector<uint8_t> sh(XM_STANDARD_SAMPLE_HEADER_SIZE, 0);
            PutLe32(sh, XM_SAMPLE_LENGTH_OFFSET, s.lengthField >= 0 ? uint32_t(s.lengthField) : length);
            PutLe32(sh, XM_SAMPLE_LOOP_START_OFFSET,
                    s.loopStartField >= 0 ? uint32_t(s.loopStartField) : s.loopStart * scale);
            PutLe32(sh, XM_SAMPLE_LOOP_LENGTH_OFFSET,
                    s.loopLengthField >= 0 ? uint32_t(s.loopLengthField) : s.loopLength * scale);
            sh[XM_SAMPLE_VOLUME_OFFSET] = s.volume;
            sh[XM_SAMPLE_FINETUNE_OFFSET] = uint8_t(s.finetune);
            sh[XM_SAMPLE_TYPE_OFFSET] =
                uint8_t((s.loopType & XM_SAMPLE_LOOP_MASK) | (s.bits == 16 ? XM_SAMPLE_16BIT : 0) | s.typeExtraBits);
            sh[XM_SAMPLE_PANNING_OFFSET] = s.panning;
            sh[XM_SAMPLE_RELATIVE_NOTE_OFFSET] = uint8_t(s.relativeNote);
            sh[XM_SAMPLE_PACKING_OFFSET] =
                uint8_t(s.packingField >= 0 ? s.packingField : (s.bits == 4 ? XM_SAMPLE_PACKING_DELTA4 : 0));
            for (size_t i = 0; i < s.name.size() && i < 22; i++) sh[XM_SAMPLE_NAME_OFFSET + i] = uint8_t(s.name[i]);
            XmAppendCut(out, sh, ins.sampleHeaderSize);
            datas.push_back(data);
        }
        for (const std::vector<uint8_t>& d : datas) out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

#endif
