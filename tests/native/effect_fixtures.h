// The effect fixtures: one small module per effect group, built with the
// test-side writer. tests/fixtures/<name>.xm holds each one's image; the
// effects test checks that the files match what is built here and rewrites
// them when ORVALIS_WRITE_FIXTURES is set. Every fixture ends by itself (no
// jump back), so it renders once through with MUSIC_NO_LOOP.
#ifndef ORVALIS_TESTS_EFFECT_FIXTURES_H
#define ORVALIS_TESTS_EFFECT_FIXTURES_H

#include <string>
#include <vector>

#include "tick_trace.h"

struct EffectFixture {
    const char* name;
    XmModule module;
};

// Instrument 1: a looped 64-frame pulse. Instrument 2: a looped 32-frame
// ramp with a volume envelope (attack, sustain at point 1, release) and a
// fade-out. Instrument 3: a 4096-frame noise burst without loop, for offsets.
inline XmModule FixtureBase(uint16_t flags, uint16_t tempo, uint16_t bpm) {
    XmModule m;
    m.name = "Orvalis effects";
    m.flags = flags;
    m.tempo = tempo;
    m.bpm = bpm;
    m.channels = 4;
    m.orders = {0};
    m.patterns.push_back(XmPattern{});
    m.patterns[0].rows = 32;

    XmInstrument pulse;
    std::vector<int32_t> wave;
    for (int i = 0; i < 64; i++) wave.push_back(i < 20 ? 90 : -40);
    XmSample p = XmLoopedSample(wave);
    p.volume = 48;
    p.panning = 128;
    pulse.samples.push_back(p);
    m.instruments.push_back(pulse);

    XmInstrument ramp;
    XmSample r;
    for (int i = 0; i < 32; i++) r.frames.push_back(-96 + 6 * i);
    r.loopStart = 0;
    r.loopLength = 32;
    r.loopType = XM_LOOP_PING_PONG;
    r.volume = 56;
    r.panning = 96;
    r.relativeNote = 12;
    ramp.samples.push_back(r);
    ramp.volumeEnvelope = {{0, 0}, {4, 64}, {12, 40}, {40, 0}};
    ramp.volumeType = XM_ENVELOPE_ON | XM_ENVELOPE_SUSTAIN;
    ramp.volumeSustain = 2;
    ramp.fadeout = 600;
    ramp.vibratoType = XM_AUTO_VIBRATO_SINE;
    ramp.vibratoSweep = 8;
    ramp.vibratoDepth = 6;
    ramp.vibratoRate = 24;
    m.instruments.push_back(ramp);

    XmInstrument noise;
    XmSample n;
    uint32_t seed = 0x5EED;
    for (int i = 0; i < 4096; i++) {
        seed = seed * 1103515245u + 12345u;
        n.frames.push_back(int32_t((seed >> 16) & 0xFF) - 128);
    }
    n.volume = 40;
    n.panning = 160;
    noise.samples.push_back(n);
    m.instruments.push_back(noise);
    return m;
}

// Places cells of pattern `pattern` (added as needed, 32 rows each).
inline void FixtureCells(XmModule& m, int pattern, const std::vector<Put>& cells) {
    while ((int)m.patterns.size() <= pattern) {
        m.patterns.push_back(XmPattern{});
        m.patterns.back().rows = 32;
    }
    for (const Put& p : cells) m.patterns[pattern].Set(p.row, p.channel, p.cell, m.channels & 0xFF);
}

inline Put C(int row, int channel, uint8_t note, uint8_t instrument, uint8_t volume, uint8_t effect,
             uint8_t parameter) {
    return At(row, channel, note, instrument, volume, effect, parameter);
}

inline std::vector<EffectFixture> EffectFixtures() {
    std::vector<EffectFixture> out;

    // 0xy in both tables: a minor and a major chord, then a pattern-delayed row.
    for (uint16_t flags : {1, 0}) {
        XmModule m = FixtureBase(flags, 6, 125);
        FixtureCells(m, 0, {C(0, 0, 46, 1, 0, 0, 0x37), C(8, 0, 49, 1, 0, 0, 0x47), C(16, 0, 0, 0, 0, 0, 0x59),
                            C(16, 1, 0, 0, 0, 14, 0xE2), C(24, 0, 44, 1, 0, 0, 0xC0),
                            C(0, 2, 34, 2, 0, 0, 0), C(16, 2, KEY_OFF, 0, 0, 0, 0), C(31, 0, KEY_OFF, 0, 0, 0, 0)});
        out.push_back({flags ? "fx_arpeggio_linear" : "fx_arpeggio_amiga", m});
    }

    // 1xx, 2xx, 3xx, 5xy, E1y, E2y, X1y, X2y and the volume column's Fy.
    {
        XmModule m = FixtureBase(XM_FLAG_LINEAR_TABLE, 6, 125);
        FixtureCells(m, 0, {C(0, 0, 49, 1, 0, 1, 0x08), C(4, 0, 0, 0, 0, 1, 0x00), C(8, 0, 0, 0, 0, 2, 0x10),
                            C(12, 0, 49, 1, 0, 14, 0x1F), C(13, 0, 0, 0, 0, 14, 0x10), C(14, 0, 0, 0, 0, 14, 0x2F),
                            C(15, 0, 0, 0, 0, FX_X, 0x1F), C(16, 0, 0, 0, 0, FX_X, 0x2F),
                            C(0, 1, 37, 2, 0, 0, 0), C(4, 1, 44, 0, 0, 3, 0x06), C(8, 1, 49, 0, 0, 3, 0x00),
                            C(12, 1, 42, 0, 0, 5, 0x02), C(16, 1, 0, 0, 0, 5, 0x20), C(20, 1, 54, 0, 0xF4, 0, 0),
                            C(24, 1, 0, 0, 0, 3, 0x30), C(24, 0, KEY_OFF, 0, 0, 0, 0), C(31, 1, KEY_OFF, 0, 0, 0, 0)});
        out.push_back({"fx_portamento", m});
    }

    // 4xy, 6xy, 7xy, E4y and E7y on every waveform, the volume column's Ay
    // and By, and Txy.
    {
        XmModule m = FixtureBase(XM_FLAG_LINEAR_TABLE, 6, 125);
        FixtureCells(m, 0, {C(0, 0, 49, 1, 0, 4, 0x46), C(4, 0, 0, 0, 0, 14, 0x41), C(5, 0, 0, 0, 0, 4, 0x00),
                            C(8, 0, 0, 0, 0, 14, 0x42), C(9, 0, 0, 0, 0, 4, 0x8C), C(12, 0, 0, 0, 0, 6, 0x01),
                            C(14, 0, 0, 0, 0, 6, 0x10), C(16, 0, 51, 1, 0xA6, 0, 0), C(17, 0, 0, 0, 0xB8, 0, 0),
                            C(0, 1, 37, 1, 0, 7, 0x4F), C(4, 1, 0, 0, 0, 14, 0x71), C(5, 1, 0, 0, 0, 7, 0x00),
                            C(8, 1, 0, 0, 0, 14, 0x72), C(9, 1, 0, 0, 0, 7, 0x88), C(12, 1, 0, 0, 0, 0, 0),
                            C(16, 1, 44, 1, 0, FX_T, 0x21), C(20, 1, 0, 0, 0, FX_T, 0x00), C(24, 1, 0, 0, 0, FX_T, 0x10),
                            C(28, 0, KEY_OFF, 0, 0, 0, 0), C(28, 1, KEY_OFF, 0, 0, 0, 0)});
        out.push_back({"fx_vibrato_tremolo", m});
    }

    // Axy, Cxx, EAy/EBy, the volume column's volumes and slides, Gxx, Hxy,
    // Rxy and E9y.
    {
        XmModule m = FixtureBase(XM_FLAG_LINEAR_TABLE, 6, 125);
        FixtureCells(m, 0, {C(0, 0, 49, 1, 0, 10, 0x02), C(4, 0, 0, 0, 0, 10, 0x30), C(6, 0, 0, 0, 0, 12, 0x20),
                            C(7, 0, 0, 0, 0, 14, 0xA4), C(8, 0, 0, 0, 0, 14, 0xA0), C(9, 0, 0, 0, 0, 14, 0xB8),
                            C(10, 0, 0, 0, 0, 14, 0xB0), C(12, 0, 49, 1, 0x20, 0, 0), C(13, 0, 0, 0, 0x72, 0, 0),
                            C(14, 0, 0, 0, 0x64, 0, 0), C(15, 0, 0, 0, 0x95, 0, 0), C(16, 0, 0, 0, 0x83, 0, 0),
                            C(0, 1, 37, 3, 0, FX_R, 0x03), C(4, 1, 0, 0, 0, FX_R, 0xA2), C(8, 1, 37, 3, 0, FX_R, 0x62),
                            C(12, 1, 37, 3, 0, 14, 0x93), C(16, 1, 37, 3, 0, 14, 0x92),
                            C(18, 2, 0, 0, 0, FX_G, 0x20), C(20, 2, 0, 0, 0, FX_H, 0x01), C(24, 2, 0, 0, 0, FX_H, 0x30),
                            C(20, 0, 44, 1, 0, 0, 0), C(28, 0, KEY_OFF, 0, 0, 0, 0), C(28, 1, KEY_OFF, 0, 0, 0, 0)});
        out.push_back({"fx_volume", m});
    }

    // 8xx, Pxy, E8y and the volume column's Cy, Dy, Ey.
    {
        XmModule m = FixtureBase(XM_FLAG_LINEAR_TABLE, 6, 125);
        FixtureCells(m, 0, {C(0, 0, 49, 1, 0, 8, 0x00), C(2, 0, 0, 0, 0, FX_P, 0x40), C(8, 0, 0, 0, 0, FX_P, 0x00),
                            C(14, 0, 0, 0, 0, FX_P, 0x08), C(20, 0, 0, 0, 0, 14, 0x8F), C(22, 0, 0, 0, 0, 14, 0x80),
                            C(0, 1, 42, 2, 0xCF, 0, 0), C(4, 1, 0, 0, 0xD8, 0, 0), C(8, 1, 0, 0, 0xD8, 0, 0),
                            C(12, 1, 0, 0, 0xE6, 0, 0), C(16, 1, 0, 0, 0xC8, 0, 0),
                            C(24, 0, KEY_OFF, 0, 0, 0, 0), C(24, 1, KEY_OFF, 0, 0, 0, 0)});
        out.push_back({"fx_panning", m});
    }

    // 9xx: offsets into the noise burst, the memory, and one past its end;
    // one beside the volume column's Fy, which the plain note after it does
    // not inherit.
    {
        XmModule m = FixtureBase(XM_FLAG_LINEAR_TABLE, 6, 125);
        FixtureCells(m, 0, {C(0, 0, 49, 3, 0, 9, 0x00), C(2, 0, 49, 3, 0, 9, 0x04), C(4, 0, 49, 3, 0, 9, 0x00),
                            C(6, 0, 49, 3, 0, 9, 0x08), C(8, 0, 49, 3, 0, 9, 0x0C), C(10, 0, 49, 3, 0, 9, 0x20),
                            C(12, 0, 49, 3, 0, 0, 0), C(14, 0, 0, 0, 0, 9, 0x20), C(16, 0, 49, 3, 0, 9, 0x02),
                            C(18, 0, 56, 0, 0xF8, 9, 0x06), C(20, 0, 49, 0, 0, 0, 0),
                            C(0, 1, 25, 1, 0x30, 0, 0), C(16, 1, KEY_OFF, 0, 0, 0, 0)});
        out.push_back({"fx_sample_offset", m});
    }

    // Order flow: Fxx speed and BPM, EEy, E6y loops, Dxy and Bxx (only
    // forward, so the song ends).
    {
        XmModule m = FixtureBase(XM_FLAG_LINEAR_TABLE, 6, 125);
        m.orders = {0, 1, 2, 3};
        // Order 0: rows 0..3 three times (E60, E62 in channel 3), then D00 on row 7.
        FixtureCells(m, 0, {C(0, 0, 49, 1, 0, 15, 0x03), C(0, 3, 0, 0, 0, 14, 0x60), C(1, 0, 53, 1, 0, 0, 0),
                            C(2, 0, 56, 1, 0, 0, 0), C(3, 3, 0, 0, 0, 14, 0x62), C(4, 0, 61, 1, 0, 0, 0),
                            C(7, 3, 0, 0, 0, 13, 0x00)});
        // Order 1: speed 6 at 160 BPM, a row of EE3, then B03 and D04: order 3, row 4.
        FixtureCells(m, 1, {C(0, 0, 49, 2, 0, 15, 0x06), C(0, 1, 0, 0, 0, 15, 0xA0), C(4, 0, 0, 0, 0, 14, 0xE3),
                            C(5, 0, 51, 2, 0, 0, 0), C(6, 0, 0, 0, 0, 11, 0x03), C(6, 1, 0, 0, 0, 13, 0x04)});
        // Order 2 is skipped.
        FixtureCells(m, 2, {C(0, 0, 61, 1, 0, 0, 0)});
        // Order 3: 80 BPM, speed 0 for one row, speed 4, then the song ends.
        FixtureCells(m, 3, {C(4, 0, 49, 1, 0, 15, 0x50), C(8, 0, 44, 1, 0, 15, 0x00), C(9, 0, 46, 1, 0, 15, 0x04),
                            C(12, 0, KEY_OFF, 0, 0, 0, 0)});
        out.push_back({"fx_flow", m});
    }

    // Notes: ECy, EDy, Kxx, Lxx and E5y, with the enveloped instrument 2;
    // row 17 restarts the swallowed E-4 delayed, on instrument 1's sample.
    {
        XmModule m = FixtureBase(XM_FLAG_LINEAR_TABLE, 6, 125);
        FixtureCells(m, 0, {C(0, 0, 49, 2, 0, 0, 0), C(4, 0, 0, 0, 0, FX_K, 0), C(8, 0, 49, 2, 0, FX_L, 0x0A),
                            C(10, 0, 0, 0, 0, FX_L, 0x30), C(12, 0, 49, 2, 0, 14, 0xC3), C(14, 0, 51, 2, 0, 14, 0xD3),
                            C(16, 0, 53, 2, 0, 14, 0xD0), C(17, 0, 0, 1, 0, 14, 0xD2),
                            C(18, 0, 49, 1, 0, 14, 0x57), C(20, 1, 49, 1, 0, 0, 0),
                            C(22, 0, 49, 0, 0, 14, 0xC0), C(24, 0, KEY_OFF, 1, 0, 0, 0), C(26, 1, KEY_OFF, 0, 0, 0, 0)});
        out.push_back({"fx_notes", m});
    }
    return out;
}

#endif
