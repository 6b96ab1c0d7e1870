// Test-side helpers for driving the sequencer tick by tick: small modules of
// cells placed into empty patterns, loaded through the writer, then RunTick
// called repeatedly while one value is recorded after every tick.
#ifndef ORVALIS_TESTS_TICK_TRACE_H
#define ORVALIS_TESTS_TICK_TRACE_H

#include <vector>

#include "load_xm.h"

// One cell of a test module.
struct Put {
    int pattern, row, channel;
    XmCell cell;
};

// A cell in pattern 0.
inline Put At(int row, int channel, uint8_t note, uint8_t instrument, uint8_t volume, uint8_t effect,
              uint8_t parameter) {
    return Put{0, row, channel, XmCell{note, instrument, volume, effect, parameter}};
}

// Notes as the pattern stores them (1 = C-0): C-4 is 49, its linear period 4608.
enum { NOTE_C4 = XM_NOTE_FIRST + 48, NOTE_D4 = NOTE_C4 + 2, NOTE_E4 = NOTE_C4 + 4, KEY_OFF = XM_NOTE_KEY_OFF };

// The lettered effects by their letter, for the case tables; 0..F are written
// as their digit, as a tracker shows them.
enum {
    FX_G = XM_EFFECT_SET_GLOBAL_VOLUME,
    FX_H = XM_EFFECT_GLOBAL_VOLUME_SLIDE,
    FX_K = XM_EFFECT_KEY_OFF,
    FX_L = XM_EFFECT_SET_ENVELOPE_POSITION,
    FX_P = XM_EFFECT_PANNING_SLIDE,
    FX_R = XM_EFFECT_MULTI_RETRIG,
    FX_T = XM_EFFECT_TREMOR,
    FX_X = XM_EFFECT_EXTRA_FINE_PORTA
};

// The module every test starts from: 4 channels, linear table, tempo 6,
// BPM 125, one order naming pattern 0 of 64 rows, and one instrument whose
// only sample (1024 frames, no loop, volume 40, panning 100) every note uses.
inline XmModule BaseModule() {
    XmModule m;
    m.orders = {0};
    m.patterns.push_back(XmPattern{});
    XmInstrument ins;
    XmSample s;
    s.frames.resize(1024);
    for (size_t i = 0; i < s.frames.size(); i++) s.frames[i] = (i & 16) ? 60 : -60;
    s.volume = 40;
    s.panning = 100;
    ins.samples.push_back(s);
    m.instruments.push_back(ins);
    return m;
}

// Module adjustments the effect tables share.
// 2048 frames with a forward loop over frames 256..767.
inline void LoopedSample(XmModule& m) {
    XmSample& s = m.instruments[0].samples[0];
    s.frames.assign(2048, 30);
    s.loopStart = 256;
    s.loopLength = 512;
    s.loopType = XM_LOOP_FORWARD;
}

// Volume envelope (0, 64), (10, 32), (20, 0), no sustain.
inline void FallingEnvelope(XmModule& m) {
    m.instruments[0].volumeEnvelope = {{0, 64}, {10, 32}, {20, 0}};
    m.instruments[0].volumeType = XM_ENVELOPE_ON;
}

inline void PlaceCells(XmModule& m, const std::vector<Put>& cells) {
    int channels = m.channels & 0xFF;
    for (const Put& p : cells) {
        while ((int)m.patterns.size() <= p.pattern) m.patterns.push_back(XmPattern{});
        m.patterns[p.pattern].Set(p.row, p.channel, p.cell, channels);
    }
}

// Loads the module (with the load flags, MUSIC_FT2 say); play starts at
// order 0, row 0, looping at the end.
inline int LoadForTicks(const XmModule& m, uint32_t flags = 0) {
    static std::vector<uint8_t> image;  // the engine reads it while loading only
    image = BuildXm(m);
    ClearOrderJump(musicPlayer.state);
    musicPlayer.state.noLoop = 0;
    UnloadXm();
    return LoadSong(musicPlayer.state, uintptr_t(image.data()), uintptr_t(image.size()), MUSIC_FROM_MEMORY | flags);
}

inline Channel& Ch(int channel) { return musicPlayer.state.song.channels[channel]; }

// A value read after each tick.
typedef int32_t (*Probe)(int channel);

// Runs `ticks` ticks and returns the probed value after each.
inline std::vector<int32_t> Trace(int ticks, Probe probe, int channel) {
    std::vector<int32_t> out;
    for (int i = 0; i < ticks; i++) {
        RunTick(musicPlayer.state);
        out.push_back(probe(channel));
    }
    return out;
}

inline int32_t ProbePeriod(int c) { return Ch(c).period; }
inline int32_t ProbePeriodOffset(int c) { return Ch(c).periodOffset; }
inline int32_t ProbeVolume(int c) { return Ch(c).volume; }
inline int32_t ProbeVolumeOffset(int c) { return Ch(c).volumeOffset; }
inline int32_t ProbePanning(int c) { return Ch(c).panning; }
inline int32_t ProbeNewNote(int c) { return (Ch(c).changes & CHANGE_NEW_NOTE) != 0; }
inline int32_t ProbeVolumeChange(int c) { return (Ch(c).changes & CHANGE_VOLUME) != 0; }
inline int32_t ProbeRow(int) { return musicPlayer.state.song.row; }
inline int32_t ProbeOrder(int) { return musicPlayer.state.song.order; }
inline int32_t ProbeGlobalVolume(int) { return musicPlayer.state.song.globalVolume; }
inline int32_t ProbeVolEnvVolume(int c) { return Ch(c).volEnvVolume; }
// What the voice makes of it: the volume and panning the mixer ramps to.
inline int32_t ProbeFinalVolume(int c) { return Ch(c).voice->finalVolume; }
inline int32_t ProbeFinalPan(int c) { return Ch(c).voice->finalPan; }

#endif
