// FT2 mode, tick by tick: each case loads the base module (sample volume 40,
// panning 100, 1024 frames without a loop; C-4 has linear period 4608, D-4
// 4480, E-4 4352, C-5 3840; Amiga C-4 1712) with MUSIC_FT2, runs RunTick
// once per expected value and compares one channel value after every tick.
// Every case is run in the default dialect too, where it must come out
// otherwise: it shows the one difference it is written for.
#include <gtest/gtest.h>

#include <string>

#include "effects.h"
#include "tick_trace.h"

namespace {

// The image through the engine's one song load with the flags, ready to run
// tick by tick from order 0, row 0.
int LoadImageInDialect(const std::vector<uint8_t>& image, uint32_t flags) {
    UnloadXm();
    ClearOrderJump(musicPlayer.state);
    musicPlayer.state.noLoop = 0;
    return LoadSong(musicPlayer.state, uintptr_t(image.data()), uintptr_t(image.size()), MUSIC_FROM_MEMORY | flags);
}

// What the voice is asked to play this tick.
int32_t ProbeHeardPeriod(int c) {
    bool linear = musicPlayer.state.song.flags & XM_FLAG_LINEAR_TABLE;
    return linear ? Ch(c).period - Ch(c).periodOffset : Ch(c).period + Ch(c).periodOffset;
}
int32_t ProbeHeardVolume(int c) { return Ch(c).volume + Ch(c).volumeOffset; }
// The frame the voice starts from, -1 when it plays nothing.
int32_t ProbeStart(int c) {
    const Voice* v = Ch(c).voice;
    return v->sample && v->sample->length ? (int32_t)v->samplePos : -1;
}
int32_t ProbeFade(int c) { return Ch(c).fadeoutVolume; }
int32_t ProbePanEnvelope(int c) { return Ch(c).panEnvPanning; }
int32_t ProbePosition(int) { return musicPlayer.state.song.order * 1000 + musicPlayer.state.song.row; }
int32_t ProbeTargets(int c) { return Ch(c).voice->targetLeft * 1000 + Ch(c).voice->targetRight; }

struct Ft2Case {
    const char* name;
    uint16_t flags;  // 1 linear table, 0 Amiga
    uint16_t tempo;
    std::vector<Put> cells;
    int channel;
    Probe probe;
    std::vector<int32_t> expected;
    void (*adjust)(XmModule&);
};

// Volume falling 64 -> 0 over 32 ticks with its sustain bit on the last
// point, panning rising 0 -> 64 over 32 ticks.
void LxxEnvelopes(XmModule& m) {
    XmInstrument& ins = m.instruments[0];
    ins.volumeEnvelope = {{0, 64}, {32, 0}};
    ins.volumeType = XM_ENVELOPE_ON | XM_ENVELOPE_SUSTAIN;
    ins.volumeSustain = 1;
    ins.panningEnvelope = {{0, 0}, {32, 64}};
    ins.panningType = XM_ENVELOPE_ON;
}

// Panning (0, 0), (4, 32), (12, 64) sustaining at point 1; a volume envelope
// that sustains, so the note sounds on.
void PanningSustain(XmModule& m) {
    XmInstrument& ins = m.instruments[0];
    ins.volumeEnvelope = {{0, 64}, {4, 64}, {8, 0}};
    ins.volumeType = XM_ENVELOPE_ON | XM_ENVELOPE_SUSTAIN;
    ins.volumeSustain = 1;
    ins.panningEnvelope = {{0, 0}, {4, 32}, {12, 64}};
    ins.panningType = XM_ENVELOPE_ON | XM_ENVELOPE_SUSTAIN;
    ins.panningSustain = 1;
}

// (0,64), (4,16), (8,64), (16,0): loop over points 0..2, sustain at point 2.
void LoopAtSustain(XmModule& m) {
    XmInstrument& ins = m.instruments[0];
    ins.volumeEnvelope = {{0, 64}, {4, 16}, {8, 64}, {16, 0}};
    ins.volumeType = XM_ENVELOPE_ON | XM_ENVELOPE_SUSTAIN | XM_ENVELOPE_LOOP;
    ins.volumeSustain = 2;
    ins.volumeLoopStart = 0;
    ins.volumeLoopEnd = 2;
}

void AutoVibratoSine(XmModule& m) {
    XmInstrument& ins = m.instruments[0];
    ins.vibratoType = XM_AUTO_VIBRATO_SINE;
    ins.vibratoDepth = 15;
    ins.vibratoRate = 32;
}

// Rate 64 (a cycle of 4 ticks), sweep over 8 ticks.
void AutoVibratoSweep(XmModule& m) {
    XmInstrument& ins = m.instruments[0];
    ins.vibratoType = XM_AUTO_VIBRATO_SINE;
    ins.vibratoDepth = 15;
    ins.vibratoRate = 64;
    ins.vibratoSweep = 8;
}

void Relative25(XmModule& m) { m.instruments[0].samples[0].relativeNote = 25; }
void RelativeMinus12(XmModule& m) { m.instruments[0].samples[0].relativeNote = -12; }
// Fade-out 0x800 (a 16th of the full volume a tick), no envelope.
void FadingInstrument(XmModule& m) { m.instruments[0].fadeout = 0x800; }
void Volume48(XmModule& m) { m.instruments[0].samples[0].volume = 48; }

// Instrument 2: the base sample an octave up (relative note 12), volume 50,
// panning 200.
void SecondInstrument(XmModule& m) {
    XmInstrument second = m.instruments[0];
    second.samples[0].relativeNote = 12;
    second.samples[0].volume = 50;
    second.samples[0].panning = 200;
    m.instruments.push_back(second);
}

// Instrument 1 falls (0, 64) -> (3, 0); instrument 2 stays at 32.
void TwoEnvelopes(XmModule& m) {
    m.instruments[0].volumeEnvelope = {{0, 64}, {3, 0}};
    m.instruments[0].volumeType = XM_ENVELOPE_ON;
    XmInstrument second = m.instruments[0];
    second.volumeEnvelope = {{0, 32}, {1, 32}};
    m.instruments.push_back(second);
}

// Orders 0, 1 of 4-row patterns.
void TwoShortPatterns(XmModule& m) {
    m.orders = {0, 1};
    m.patterns.resize(2);
    m.patterns[0].rows = 4;
    m.patterns[1].rows = 4;
}

const Ft2Case ft2Cases[] = {
    // 9xx: 902 starts at 512; 904 (1024, the length) stops the channel, and
    // so does 900 from the memory; a plain note plays again.
    {"9xx at or past the end stops the channel", 1, 2,
     {At(0, 0, NOTE_C4, 1, 0, 9, 0x02), At(1, 0, NOTE_C4, 1, 0, 9, 0x04), At(2, 0, NOTE_C4, 1, 0, 9, 0x00),
      At(3, 0, NOTE_C4, 1, 0, 0, 0)},
     0, ProbeStart, {512, 512, -1, -1, -1, -1, 0, 0}, nullptr},
    // Looped over 256..767: 903 (768) is past the loop end, the usable length.
    {"9xx past a loop's end stops the channel", 1, 1,
     {At(0, 0, NOTE_C4, 1, 0, 9, 0x02), At(1, 0, NOTE_C4, 1, 0, 9, 0x03)}, 0, ProbeStart, {512, -1},
     LoopedSample},
    // 902 beside the volume column's F8 is ignored and leaves no memory: 900 starts at 0.
    {"9xx beside Fy writes no memory", 1, 1,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_D4, 1, 0xF8, 9, 0x02), At(2, 0, NOTE_C4, 1, 0, 9, 0x00)},
     0, ProbeStart, {0, 0, 0}, nullptr},

    // E90 restarts on tick 0 alone, also beside a note (once); E92 at 2.
    {"E90 retriggers on tick 0", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, 0, 0, 0, 14, 0x90), At(2, 0, NOTE_C4, 1, 0, 14, 0x90),
      At(3, 0, 0, 0, 0, 14, 0x92)},
     0, ProbeNewNote, {1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1}, nullptr},
    // E92's restarts restart the volume envelope: 64 again at ticks 2 and 4.
    {"E9x restarts the volume envelope", 1, 6,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, 0, 0, 0, 14, 0x92)}, 0, ProbeVolEnvVolume,
     {64, 60, 57, 54, 51, 48, 44, 41, 64, 60, 64, 60}, FallingEnvelope},

    // EA4, EB2, EA0 (4), EB0 (2), EA0: two memories.
    {"EAy and EBy keep a memory each", 1, 1,
     {At(0, 0, NOTE_C4, 1, 0x30, 0, 0), At(1, 0, 0, 0, 0, 14, 0xA4), At(2, 0, 0, 0, 0, 14, 0xB2),
      At(3, 0, 0, 0, 0, 14, 0xA0), At(4, 0, 0, 0, 0, 14, 0xB0), At(5, 0, 0, 0, 0, 14, 0xA0)},
     0, ProbeVolume, {32, 36, 34, 38, 36, 40}, nullptr},
    // 104, 208, 100 (16 a tick), 200 (32 a tick).
    {"1xx and 2xx keep a memory each", 1, 4,
     {At(0, 0, NOTE_C4, 1, 0, 1, 0x04), At(1, 0, 0, 0, 0, 2, 0x08), At(2, 0, 0, 0, 0, 1, 0x00),
      At(3, 0, 0, 0, 0, 2, 0x00)},
     0, ProbePeriod, {4608, 4592, 4576, 4560, 4560, 4592, 4624, 4656, 4656, 4640, 4624, 4608, 4608, 4640, 4672, 4704},
     nullptr},

    // L10 with the volume envelope's sustain bit: the panning envelope jumps
    // to tick 16 (32) as well and runs on from there.
    {"Lxx moves the panning envelope when the volume envelope sustains", 1, 4,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, 0, 0, 0, FX_L, 0x10)}, 0, ProbePanEnvelope,
     {0, 2, 4, 6, 32, 34, 36, 38}, LxxEnvelopes},

    // Reached with the key down at tick 4, the panning sustain holds through
    // the key-off at tick 8.
    {"a panning sustain reached before key-off never releases", 1, 4,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(2, 0, KEY_OFF, 0, 0, 0, 0)}, 0, ProbePanEnvelope,
     {0, 8, 16, 24, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32}, PanningSustain},
    // Volume column D0 sets the panning to 0 on the later ticks.
    {"volume column D0 pans hard left", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0, 8, 0x80), At(1, 0, 0, 0, 0xD0, 0, 0)}, 0, ProbePanning,
     {128, 128, 128, 128, 0, 0}, nullptr},

    // E31, then D-4 with 305 (20 a tick): heard in semitones, half way the lower.
    {"glissando rounds the tone portamento to semitones", 1, 6,
     {At(0, 0, NOTE_C4, 1, 0, 14, 0x31), At(1, 0, NOTE_D4, 0, 0, 3, 0x05)}, 0, ProbeHeardPeriod,
     {4608, 4608, 4608, 4608, 4608, 4608, 4608, 4608, 4544, 4544, 4544, 4480}, nullptr},

    // 480 moves the position to 96 (depth 0); then B8 beside 444: the
    // position moves twice a tick and 444's depth is heard.
    {"vibrato in both columns: 4xy's depth, the position twice", 1, 4,
     {At(0, 0, NOTE_C4, 1, 0, 4, 0x80), At(1, 0, 0, 0, 0xB8, 4, 0x44)}, 0, ProbeHeardPeriod,
     {4608, 4608, 4608, 4608, 4630, 4620, 4596, 4579}, nullptr},
    // A8 sets speed 8; B8 alone, then an empty row: its last offset (+45) stays.
    {"a volume-column vibrato keeps its last offset", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0xA8, 0, 0), At(1, 0, 0, 0, 0xB8, 0, 0)}, 0, ProbeHeardPeriod,
     {4608, 4608, 4608, 4608, 4608, 4653, 4653, 4653, 4653}, nullptr},

    // 448 then 400 at speed 8: the pitch falls first (a higher period), tick 0
    // hears the position without moving it.
    {"vibrato falls first and stands on tick 0", 1, 8,
     {At(0, 0, NOTE_C4, 1, 0, 4, 0x48), At(1, 0, 0, 0, 0, 4, 0x00)}, 0, ProbeHeardPeriod,
     {4608, 4608, 4632, 4653, 4666, 4671, 4666, 4653, 4632, 4632, 4608, 4584, 4563, 4550, 4545, 4550}, nullptr},
    {"vibrato falls first and stands on tick 0, Amiga", 0, 8,
     {At(0, 0, NOTE_C4, 1, 0, 4, 0x48)}, 0, ProbeHeardPeriod, {1712, 1712, 1736, 1757, 1770, 1775, 1770, 1757},
     nullptr},

    // F00 changes nothing: rows still last 3 ticks.
    {"F00 is ignored", 1, 3, {At(0, 0, 0, 0, 0, 15, 0x00)}, 0, ProbeRow, {0, 0, 0, 1, 1, 1, 2, 2, 2}, nullptr},

    // G20 in channel 1: channel 0 (volume 64) hears it from the row's tick 1.
    {"Gxx is heard from the row's second tick", 1, 4,
     {At(0, 0, NOTE_C4, 1, 0x50, 0, 0), At(1, 1, 0, 0, 0, FX_G, 0x20)}, 0, ProbeFinalVolume,
     {127, 127, 127, 127, 127, 63, 63, 63}, nullptr},

    // Relative note 25: C-0 plays (6080), A-7 (0-based 118) plays (128), A#7
    // and B-7 are discarded and A-7 goes on.
    {"notes past 0-based 118 are discarded", 1, 1,
     {At(0, 0, 1, 1, 0, 0, 0), At(1, 0, 94, 1, 0, 0, 0), At(2, 0, 95, 1, 0, 0, 0), At(3, 0, 96, 1, 0, 0, 0)}, 0,
     ProbePeriod, {6080, 128, 128, 128}, Relative25},
    // Relative note -12: C-1 plays (0-based 0), B-0 is discarded.
    {"notes below 0-based 0 are discarded", 1, 1,
     {At(0, 0, 13, 1, 0, 0, 0), At(1, 0, 12, 1, 0, 0, 0)}, 0, ProbePeriod, {7680, 7680}, RelativeMinus12},

    // Sine auto-vibrato, depth 15, rate 32, no sweep: moved on before it is
    // heard, the pitch up first (a positive offset in linear mode).
    {"auto-vibrato moves before it is heard, up first", 1, 8,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0)}, 0, ProbePeriodOffset, {10, 15, 10, 0, -10, -15, -10, 0}, AutoVibratoSine},
    {"auto-vibrato moves before it is heard, up first, Amiga", 0, 8,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0)}, 0, ProbePeriodOffset, {-10, -15, -10, 0, 10, 15, 10, 0}, AutoVibratoSine},
    // Sweep 8, key-off at tick 4: the swing stops growing at 4/8 of the depth.
    {"auto-vibrato sweep stops at key-off", 1, 4,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, KEY_OFF, 0, 0, 0, 0)}, 0, ProbePeriodOffset,
     {1, 0, -5, 0, 7, 0, -7, 0, 7, 0, -7, 0}, AutoVibratoSweep},

    // Key-off at tick 12: the released envelope leaves its loop at the
    // sustain point and falls to its end.
    {"a loop ending at a released sustain point is left", 1, 4,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(3, 0, KEY_OFF, 0, 0, 0, 0)}, 0, ProbeVolEnvVolume,
     {64, 52, 40, 28, 16, 28, 40, 52, 64, 52, 40, 28, 16, 28, 40, 52, 64, 56, 48, 40, 32, 24, 16, 8}, LoopAtSustain},

    // E8C does nothing; EC0 cuts on tick 0.
    {"E8x does nothing", 1, 2, {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, 0, 0, 0, 14, 0x8C)}, 0, ProbePanning,
     {100, 100, 100, 100}, nullptr},
    {"EC0 cuts on tick 0", 1, 2, {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, 0, 0, 0, 14, 0xC0)}, 0, ProbeVolume,
     {40, 40, 0, 0}, nullptr},

    // 047: by the ticks left in the row.
    {"arpeggio at speed 6", 1, 6, {At(0, 0, NOTE_C4, 1, 0, 0, 0x47)}, 0, ProbeHeardPeriod,
     {4608, 4160, 4352, 4608, 4160, 4352}, nullptr},
    {"arpeggio at speed 5", 1, 5, {At(0, 0, NOTE_C4, 1, 0, 0, 0x47)}, 0, ProbeHeardPeriod,
     {4608, 4352, 4608, 4160, 4352}, nullptr},
    // Past 16 ticks left FT2 reads its table's neighbours: +7, then 0 at 16.
    {"arpeggio at speed 20", 1, 20, {At(0, 0, NOTE_C4, 1, 0, 0, 0x47)}, 0, ProbeHeardPeriod,
     {4608, 4160, 4160, 4160, 4608, 4608, 4160, 4352, 4608, 4160, 4352, 4608, 4160, 4352, 4608, 4160, 4352, 4608,
      4160, 4352},
     nullptr},
    // C-4 slid up 36 units (E19): 0 hears the slid period, 7 and 4 count
    // from C#4, the nearest semitone.
    {"arpeggio counts from the nearest semitone", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, 0, 0, 0, 14, 0x19), At(2, 0, 0, 0, 0, 0, 0x47)}, 0, ProbeHeardPeriod,
     {4608, 4608, 4608, 4572, 4572, 4572, 4572, 4096, 4288}, nullptr},
    // A-7 with 0CC: both steps stop at 0-based 96 (period 1536).
    {"arpeggio stops at note 96", 1, 3, {At(0, 0, 94, 1, 0, 0, 0xCC)}, 0, ProbeHeardPeriod, {1728, 1536, 1536},
     nullptr},

    // Key-off without a volume envelope: volume 0, brought back by v24;
    // === 01 takes the sample's 40; === v16 16.
    {"key-off without an envelope sets volume 0", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0x30, 0, 0), At(1, 0, KEY_OFF, 0, 0, 0, 0), At(3, 0, 0, 0, 0x28, 0, 0),
      At(4, 0, KEY_OFF, 1, 0, 0, 0), At(6, 0, NOTE_C4, 1, 0, 0, 0), At(7, 0, KEY_OFF, 0, 0x20, 0, 0)},
     0, ProbeVolume, {32, 32, 32, 0, 0, 0, 0, 0, 0, 24, 24, 24, 40, 40, 40, 40, 40, 40, 40, 40, 40, 16, 16, 16},
     FadingInstrument},
    // ...and the fade runs from the key-off tick; === 01 does not restart it,
    // a note with an instrument does.
    {"key-off fades from its own tick", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0x30, 0, 0), At(1, 0, KEY_OFF, 0, 0, 0, 0), At(3, 0, 0, 0, 0x28, 0, 0),
      At(4, 0, KEY_OFF, 1, 0, 0, 0), At(6, 0, NOTE_C4, 1, 0, 0, 0), At(7, 0, KEY_OFF, 0, 0x20, 0, 0)},
     0, ProbeFade,
     {65536, 65536, 65536, 61440, 57344, 53248, 49152, 45056, 40960, 36864, 32768, 28672, 24576, 20480, 16384,
      12288, 8192, 4096, 65536, 65536, 65536, 61440, 57344, 53248},
     FadingInstrument},
    // D-4 beside K00 is not taken: C-4 sounds on.
    {"K00 ignores the note beside it", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_D4, 1, 0, FX_K, 0x00)}, 0, ProbePeriod,
     {4608, 4608, 4608, 4608, 4608, 4608}, nullptr},
    // K03 keys off at tick 3 (volume 0 without an envelope); E-4 with K02 plays
    // for two ticks.
    {"Kxx keys off at tick xx", 1, 6,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, 0, 0, 0, FX_K, 0x03), At(2, 0, NOTE_E4, 1, 0, FX_K, 0x02)}, 0,
     ProbeVolume, {40, 40, 40, 40, 40, 40, 40, 40, 40, 0, 0, 0, 40, 40, 0, 0, 0, 0}, nullptr},

    // T12, T00, then T00 beside an instrument (the count starts again).
    {"tremor counts from tick 1 and an instrument resets it", 1, 7,
     {At(0, 0, NOTE_C4, 1, 0, FX_T, 0x12), At(1, 0, 0, 0, 0, FX_T, 0x00), At(2, 0, 0, 1, 0, FX_T, 0x00)}, 0,
     ProbeHeardVolume,
     {40, 40, 40, 0, 0, 0, 40, 40, 40, 0, 0, 0, 40, 40, 40, 40, 40, 0, 0, 0, 40}, nullptr},
    // T03 ends its row muted; the mute lasts until v32.
    {"a tremor's mute lasts until a volume command", 1, 4,
     {At(0, 0, NOTE_C4, 1, 0, FX_T, 0x03), At(2, 0, 0, 0, 0x30, 0, 0)}, 0, ProbeHeardVolume,
     {40, 40, 0, 0, 0, 0, 0, 0, 32, 32, 32, 32}, nullptr},

    // D-4 with 308 sets the target; after a plain C-5, 308 slides back down
    // toward D-4.
    {"only a note beside the portamento sets its target", 1, 4,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_D4, 0, 0, 3, 0x08), At(2, 0, NOTE_C4 + 12, 1, 0, 0, 0),
      At(3, 0, 0, 0, 0, 3, 0x08)},
     0, ProbePeriod, {4608, 4608, 4608, 4608, 4608, 4576, 4544, 4512, 3840, 3840, 3840, 3840, 3840, 3872, 3904, 3936},
     nullptr},
    // F2 beside 304: 304 is ignored and F2's speed (128 a tick) doubled;
    // 300 and F0 keep the doubled memory.
    {"volume column Fy beside 3xx doubles the speed", 1, 2,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_C4 + 12, 0, 0xF2, 3, 0x04), At(2, 0, 0, 0, 0, 3, 0x00),
      At(3, 0, 0, 0, 0xF0, 0, 0)},
     0, ProbePeriod, {4608, 4608, 4608, 4352, 4352, 4096, 4096, 3840}, nullptr},

    // R03 counts every tick the effect is present, tick 0 included, across
    // rows; a note or an instrument resets the count.
    {"Rxy keeps its own count", 1, 5,
     {At(0, 0, NOTE_C4, 1, 0, FX_R, 0x03), At(1, 0, 0, 0, 0, FX_R, 0x03), At(2, 0, NOTE_C4, 1, 0, FX_R, 0x03),
      At(4, 0, 0, 0, 0, FX_R, 0x02), At(5, 0, 0, 1, 0, FX_R, 0x02)},
     0, ProbeNewNote,
     {1, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, nullptr},
    // R61: v/2 + v/8 on every tick: 40, 25, 15, 8, 5.
    {"Rxy with x = 6 takes five eighths", 1, 4, {At(0, 0, NOTE_C4, 1, 0, FX_R, 0x61)}, 0, ProbeVolume,
     {25, 15, 8, 5}, nullptr},
    // The volume column's v32 is set again at every restart.
    {"Rxy sets the cell's volume again", 1, 4, {At(0, 0, NOTE_C4, 1, 0x30, FX_R, 0x11)}, 0, ProbeVolume,
     {32, 32, 32, 32}, nullptr},

    // Instrument 2 alone keeps instrument 1's sample (40 / 100) and the note;
    // D-4 then plays instrument 2's sample (+12) without a reset; instrument 1
    // alone then takes the sample playing, instrument 2's (50 / 200).
    {"an instrument without a note: volume", 1, 1,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, 0, 0, 0x20, 0, 0), At(2, 0, 0, 2, 0, 0, 0), At(3, 0, NOTE_D4, 0, 0, 0, 0),
      At(4, 0, 0, 0, 0x30, 0, 0), At(5, 0, 0, 1, 0, 0, 0)},
     0, ProbeVolume, {40, 16, 40, 40, 32, 50}, SecondInstrument},
    {"an instrument without a note: panning", 1, 1,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, 0, 0, 0x20, 0, 0), At(2, 0, 0, 2, 0, 0, 0), At(3, 0, NOTE_D4, 0, 0, 0, 0),
      At(4, 0, 0, 0, 0x30, 0, 0), At(5, 0, 0, 1, 0, 0, 0)},
     0, ProbePanning, {100, 100, 100, 100, 100, 200}, SecondInstrument},

    // Instrument 2 alone restarts the envelope of the instrument playing, 1.
    {"an instrument without a note restarts the sounding instrument's envelope", 1, 4,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, 0, 2, 0, 0, 0)}, 0, ProbeVolEnvVolume, {64, 42, 21, 0, 64, 42, 21, 0},
     TwoEnvelopes},

    // A key-off held back by ED2: volume 0 at tick 2 (no volume envelope).
    {"a delayed key-off", 1, 4, {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, KEY_OFF, 0, 0, 14, 0xD2)}, 0, ProbeVolume,
     {40, 40, 40, 40, 40, 40, 0, 0}, nullptr},
    // E-4 beside F8 and ED2 starts at tick 2 all the same.
    {"a delayed note beside Fy starts", 1, 4, {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_E4, 1, 0xF8, 14, 0xD2)},
     0, ProbeNewNote, {1, 0, 0, 0, 0, 0, 1, 0}, nullptr},

    // Sample volume 48. ED2 without an instrument keeps the volume (16); with
    // one it resets at tick 2; ED0 plays at once; the fine slide beside ED2
    // is dropped; ED7 at speed 4 never fires.
    {"the note delay family", 1, 4,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, 0, 0, 0x20, 0, 0), At(2, 0, NOTE_C4, 0, 0, 14, 0xD2),
      At(4, 0, NOTE_C4, 1, 0, 14, 0xD2), At(6, 0, NOTE_C4, 1, 0x20, 14, 0xD0), At(7, 0, NOTE_C4, 1, 0x92, 14, 0xD2),
      At(8, 0, NOTE_C4, 1, 0x30, 14, 0xD7)},
     0, ProbeVolume,
     {48, 48, 48, 48, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 48, 48, 48, 48, 48, 48,
      16, 16, 16, 16, 16, 16, 48, 48, 48, 48, 48, 48},
     Volume48},
    // ED2 restarts the decayed envelope, heard from its first point at tick 2.
    {"a delayed note restarts the envelope without an instrument", 1, 6,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_C4, 0, 0, 14, 0xD2)}, 0, ProbeVolEnvVolume,
     {64, 60, 57, 54, 51, 48, 44, 41, 64, 60, 57, 54}, FallingEnvelope},

    // EE1 in channel 1 beside ED2: the note starts at tick 2 of both passes.
    {"a pattern delay repeats the note delay", 1, 4,
     {At(0, 0, NOTE_C4, 1, 0, 14, 0xD2), At(0, 1, 0, 0, 0, 14, 0xE1)}, 0, ProbeNewNote, {0, 0, 1, 0, 0, 0, 1, 0},
     nullptr},
    // ED5 at speed 4 never fires, however long the delayed row lasts.
    {"a note delay past the speed never fires under a pattern delay", 1, 4,
     {At(0, 0, NOTE_C4, 1, 0, 14, 0xD5), At(0, 1, 0, 0, 0, 14, 0xE1)}, 0, ProbeNewNote, {0, 0, 0, 0, 0, 0, 0, 0},
     nullptr},

    // E60 on row 2, E61 on row 3: after the loop, pattern 1 starts at row 2.
    {"the pattern after an E6x loop starts at the loop row", 1, 1,
     {At(2, 0, 0, 0, 0, 14, 0x60), At(3, 0, 0, 0, 0, 14, 0x61)}, 0, ProbePosition,
     {0, 1, 2, 3, 2, 3, 1002, 1003, 0, 1}, TwoShortPatterns},

    // Full volume at 800, 880, 8FF, 840: left and right (left x 1000 + right)
    // by the square-root law.
    {"the square-root panning law", 1, 1,
     {At(0, 0, NOTE_C4, 1, 0x50, 8, 0x00), At(1, 0, 0, 0, 0, 8, 0x80), At(2, 0, 0, 0, 0, 8, 0xFF),
      At(3, 0, 0, 0, 0, 8, 0x40)},
     0, ProbeTargets, {127000, 89089, 7126, 109063}, nullptr},

    // E41 then 488: the ramp falls to -max, jumps to +max at position 128.
    {"the vibrato ramp", 1, 8, {At(0, 0, NOTE_C4, 1, 0, 14, 0x41), At(1, 0, 0, 0, 0, 4, 0x88)}, 0, ProbeHeardPeriod,
     {4608, 4608, 4608, 4608, 4608, 4608, 4608, 4608, 4608, 4608, 4624, 4640, 4656, 4545, 4561, 4577}, nullptr},
    // E71 then 788 at volume 32, with the vibrato position at 0.
    {"the tremolo ramp", 1, 8, {At(0, 0, NOTE_C4, 1, 0x30, 14, 0x71), At(1, 0, 0, 0, 0, 7, 0x88)}, 0,
     ProbeHeardVolume, {32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 40, 48, 56, 32, 24, 16}, nullptr},
};

class Ft2Trace : public ::testing::TestWithParam<Ft2Case> {};

std::vector<int32_t> TraceIn(const Ft2Case& c, uint32_t flags) {
    XmModule m = BaseModule();
    m.flags = c.flags;
    m.tempo = c.tempo;
    if (c.adjust) c.adjust(m);
    PlaceCells(m, c.cells);
    std::vector<int32_t> got;
    if (!LoadForTicks(m, flags)) return got;
    got = Trace((int)c.expected.size(), c.probe, c.channel);
    UnloadXm();
    return got;
}

TEST_P(Ft2Trace, ChannelValueAfterEveryTick) {
    const Ft2Case& c = GetParam();
    EXPECT_EQ(TraceIn(c, MUSIC_FT2), c.expected);
    EXPECT_NE(TraceIn(c, 0), c.expected) << "the default dialect plays this case the same";
}

INSTANTIATE_TEST_SUITE_P(Ft2Mode, Ft2Trace, ::testing::ValuesIn(ft2Cases),
                         [](const ::testing::TestParamInfo<Ft2Case>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; p++)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });

// The channel volume stays in 0..64 in both modes: 32 fine slides up by 4
// from 0 stop at 64 after 16 rows, and the 64 fine slides down by 1 after
// them end in silence (unclamped, 128 and then 64).
TEST(VolumeClamp, AFadeInPast64ThenAFadeOutEndsSilent) {
    for (uint32_t flags : {0u, (uint32_t)MUSIC_FT2}) {
        SCOPED_TRACE(flags);
        XmModule m = BaseModule();
        m.tempo = 1;
        m.patterns[0].rows = 128;
        std::vector<Put> cells = {At(0, 0, NOTE_C4, 1, 0x10, 0, 0)};
        for (int r = 1; r <= 32; r++) cells.push_back(At(r, 0, 0, 0, 0x94, 0, 0));
        for (int r = 33; r <= 96; r++) cells.push_back(At(r, 0, 0, 0, 0x81, 0, 0));
        PlaceCells(m, cells);
        ASSERT_NE(LoadForTicks(m, flags), 0);
        std::vector<int32_t> want;
        for (int r = 0; r <= 96; r++) want.push_back(r <= 32 ? (4 * r < 64 ? 4 * r : 64) : 64 - (r - 32));
        EXPECT_EQ(Trace(97, ProbeVolume, 0), want);
        UnloadXm();
    }
}

// FT2 mode's period is 16 bits: 2FF from Amiga C-4 (1712, 1020 a tick)
// reaches 64952 after 62 slides, and the sum wraps past 65535 (to 436, then
// 1456, 8363 x 1712 / 1456 = 9833 Hz); the default dialect slides on down.
TEST(Ft2Mode, SlideDownWrapsThe16BitPeriod) {
    for (uint32_t flags : {0u, (uint32_t)MUSIC_FT2}) {
        SCOPED_TRACE(flags);
        XmModule m = BaseModule();
        m.flags = 0;
        m.tempo = 8;
        std::vector<Put> cells = {At(0, 0, NOTE_C4, 1, 0, 2, 0xFF)};
        for (int r = 1; r < 10; r++) cells.push_back(At(r, 0, 0, 0, 0, 2, 0x00));
        PlaceCells(m, cells);
        ASSERT_NE(LoadForTicks(m, flags), 0);
        std::vector<int32_t> periods = Trace(80, ProbePeriod, 0);
        UnloadXm();
        // Rows of 7 slides after tick 0: tick 70 is the 62nd.
        EXPECT_EQ(periods[70], 64952);
        EXPECT_EQ(periods[71], flags ? 436 : 65972);
        EXPECT_EQ(periods[73], flags ? 1456 : 66992);
    }
}

std::vector<uint8_t> Image(const XmModule& m) { return BuildXm(m); }

// A pattern header of 13 bytes, 4 of them padding before the data: FT2 mode
// starts the data where the length says, the default after 9 bytes.
TEST(Ft2Mode, PatternHeaderLengthIsHonoured) {
    XmModule m = BaseModule();
    m.tempo = 1;
    PlaceCells(m, {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_C4 + 12, 1, 0, 0, 0),
                   At(2, 0, NOTE_C4 + 7, 1, 0, 0, 0), At(3, 0, NOTE_C4, 1, 0, 0, 0)});
    std::vector<uint8_t> image = Image(m);
    size_t header = 60 + XM_STANDARD_HEADER_SIZE;
    PutLe32(image, header, 13);
    image.insert(image.begin() + header + XM_PATTERN_HEADER_BYTES, 4, 0);
    ASSERT_NE(LoadImageInDialect(image, MUSIC_FT2), 0);
    EXPECT_EQ(Trace(4, ProbePeriod, 0), (std::vector<int32_t>{4608, 3840, 4160, 4608}));
    UnloadXm();
    ASSERT_NE(LoadImageInDialect(image, 0), 0);
    EXPECT_NE(Trace(4, ProbePeriod, 0), (std::vector<int32_t>{4608, 3840, 4160, 4608}));
    UnloadXm();
}

// MUSIC_FT2 always, MUSIC_FT2_AUTO by the tracker field, nothing never; the
// one song load (StartMusic's too) and OpenMusic keep the choice with the song.
TEST(Ft2Mode, TheDialectIsChosenAtOpen) {
    XmModule m = BaseModule();
    std::vector<uint8_t> ours = Image(m);
    std::vector<uint8_t> ft2 = ours, other = ours;
    memcpy(&ft2[XM_TRACKER_NAME_OFFSET], "FastTracker v2.00   ", 20);
    memcpy(&other[XM_TRACKER_NAME_OFFSET], "FastTracker v2.00X  ", 20);
    struct Case {
        const std::vector<uint8_t>* image;
        uint32_t flags;
        uint8_t ft2;
    } cases[] = {
        {&ours, 0, 0}, {&ours, MUSIC_FT2, 1}, {&ours, MUSIC_FT2_AUTO, 0}, {&ft2, 0, 0},
        {&ft2, MUSIC_FT2_AUTO, 1}, {&ft2, MUSIC_FT2 | MUSIC_FT2_AUTO, 1}, {&other, MUSIC_FT2_AUTO, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_NE(LoadImageInDialect(*c.image, c.flags), 0);
        EXPECT_EQ(musicPlayer.state.song.dialect.ft2, c.ft2);
        UnloadXm();
        ASSERT_NE(OpenMusic((uintptr_t)c.image->data(), c.image->size(), MUSIC_FROM_MEMORY | c.flags), 0u);
        EXPECT_EQ(musicPlayer.state.song.dialect.ft2, c.ft2);
        CloseMusic();
    }
}

// An endless E6x loop (E61 on rows 2 and 3, both back to row 0: the second
// rearms the first for ever) is a loop point in both modes, where its flow
// repeats: after rows 0 1 2 0 1 2 3 0 1 2 3, at order 0, row 0. A loop that
// ends (E62 on row 3) plays out and the song's own end is the loop point.
TEST(LoopWatch, AnEndlessPatternLoopIsALoop) {
    for (uint32_t flags : {0u, (uint32_t)MUSIC_FT2}) {
        SCOPED_TRACE(flags);
        struct Case {
            std::vector<Put> cells;
            int loopTick;
        } cases[] = {
            {{At(2, 1, 0, 0, 0, 14, 0x61), At(3, 1, 0, 0, 0, 14, 0x61)}, 11},
            {{At(0, 1, 0, 0, 0, 14, 0x60), At(3, 1, 0, 0, 0, 14, 0x62)}, 16},
        };
        for (const Case& c : cases) {
            XmModule m = BaseModule();
            m.tempo = 1;
            m.patterns[0].rows = 8;
            PlaceCells(m, c.cells);
            ASSERT_NE(LoadForTicks(m, flags), 0);
            WatchForLoops(musicPlayer.state, 1);
            int found = -1;
            uint32_t position = 0xFFFFFFFFu;
            for (int t = 0; t < 500 && found < 0; t++) {
                RunTick(musicPlayer.state);
                if (TakeLoopPoint(musicPlayer.state, &position)) found = t;
            }
            WatchForLoops(musicPlayer.state, 0);
            UnloadXm();
            EXPECT_EQ(found, c.loopTick);
            EXPECT_EQ(position, 0u);
        }
    }
}

}  // namespace

