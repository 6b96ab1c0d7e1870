// Effects, tick by tick: each case places a few cells into the base module
// (sample volume 40, panning 100; C-4 has linear period 4608, D-4 4480,
// E-4 4352; Amiga C-4 1712), runs RunTick once per expected value and
// compares one channel value after every tick.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "effect_fixtures.h"
#include "effects.h"
#include "tick_trace.h"

namespace {

struct TraceCase {
    const char* name;
    uint16_t flags;  // 1 linear table, 0 Amiga
    uint16_t tempo;
    std::vector<Put> cells;
    int channel;
    Probe probe;
    std::vector<int32_t> expected;
    void (*adjust)(XmModule&);
};

int32_t ProbeSamplePos(int c) { return (int32_t)Ch(c).voice->samplePos; }
int32_t ProbeSampleOffset(int c) { return Ch(c).sampleOffset; }

// Instrument 2: the base sample an octave up (relative note 12), volume 50,
// panning 200.
void SecondInstrument(XmModule& m) {
    XmInstrument second = m.instruments[0];
    second.samples[0].relativeNote = 12;
    second.samples[0].volume = 50;
    second.samples[0].panning = 200;
    m.instruments.push_back(second);
}

// Amiga periods P(k) = 13.375 * 2^((132 - k) / 12): P(48) 1712, P(52) 1359, P(55) 1143.
const TraceCase traceCases[] = {
    // Arpeggio: base, +x, +y by tick mod 3.
    {"arpeggio 047 over 6 ticks, linear", 1, 6,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0x47)}, 0, ProbePeriodOffset,
     {0, 256, 448, 0, 256, 448, 0}, nullptr},
    {"arpeggio 047 over 6 ticks, Amiga", 0, 6,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0x47)}, 0, ProbePeriodOffset,
     {0, -353, -569, 0, -353, -569, 0}, nullptr},
    // Speed 4 with EE1 in channel 1: the arpeggio goes on by tick mod 3 over
    // ticks 4..7.
    {"arpeggio 047 over pattern-delay ticks, linear", 1, 4,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0x47), At(0, 1, 0, 0, 0, 14, 0xE1)}, 0, ProbePeriodOffset,
     {0, 256, 448, 0, 256, 448, 0, 256, 0}, nullptr},
    {"arpeggio 047 over pattern-delay ticks, Amiga", 0, 4,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0x47), At(0, 1, 0, 0, 0, 14, 0xE1)}, 0, ProbePeriodOffset,
     {0, -353, -569, 0, -353, -569, 0, -353, 0}, nullptr},

    // B-7 (period 1600) with 1FF: 1020 a tick, floor 1; E1F and X1F go below it;
    // 100 reuses FF and lifts the period back to 1.
    {"porta up floors at 1, E1y and X1y go below", 1, 3,
     {At(0, 0, 96, 1, 0, 1, 0xFF), At(1, 0, 0, 0, 0, 14, 0x1F), At(2, 0, 0, 0, 0, FX_X, 0x1F),
      At(3, 0, 0, 0, 0, 1, 0x00)},
     0, ProbePeriod, {1600, 580, 1, -59, -59, -59, -74, -74, -74, -74, 1, 1}, nullptr},
    // 202 then 100: the memory is shared.
    {"porta down and up share one memory", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0, 2, 0x02), At(1, 0, 0, 0, 0, 1, 0x00)}, 0, ProbePeriod,
     {4608, 4616, 4624, 4624, 4616, 4608}, nullptr},
    // D-4 with 308: 32 a tick toward 4480, then 300 reaches it and stops.
    {"tone portamento slides to the note and stops there", 1, 4,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_D4, 0, 0, 3, 0x08), At(2, 0, 0, 0, 0, 3, 0x00)},
     0, ProbePeriod, {4608, 4608, 4608, 4608, 4608, 4576, 4544, 4512, 4512, 4480, 4480, 4480}, nullptr},
    // 301 toward D-4, volume column F1 (speed 16) goes on at 64 a tick; F1
    // with E-4 keeps the pitch on tick 0 and slides to the new note.
    {"volume column Fy slides toward its own note as 3xx does", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_D4, 0, 0, 3, 0x01), At(2, 0, 0, 0, 0xF1, 0, 0),
      At(3, 0, NOTE_E4, 0, 0xF1, 0, 0)},
     0, ProbePeriod, {4608, 4608, 4608, 4608, 4604, 4600, 4600, 4536, 4480, 4480, 4416, 4352}, nullptr},
    // The note beside F1 is only the target: the voice is not started anew.
    {"volume column Fy with a note starts no voice", 1, 2,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_E4, 0, 0xF1, 0, 0)}, 0, ProbeNewNote, {1, 0, 0, 0}, nullptr},

    // Channel 0 slides with Axy, channel 1 with 6xy under a ramp vibrato
    // (E41, 448); rows 5 swap the two, so the memory is one.
    {"6xy slides like Axy: the Axy channel", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(0, 1, NOTE_C4, 1, 0, 14, 0x41), At(1, 1, 0, 0, 0, 4, 0x48),
      At(2, 0, 0, 0, 0, 10, 0x03), At(2, 1, 0, 0, 0, 6, 0x03), At(3, 0, 0, 0, 0, 10, 0x00),
      At(3, 1, 0, 0, 0, 6, 0x00), At(4, 0, 0, 0, 0, 10, 0x10), At(4, 1, 0, 0, 0, 6, 0x10),
      At(5, 0, 0, 0, 0, 6, 0x00), At(5, 1, 0, 0, 0, 10, 0x00)},
     0, ProbeVolume, {40, 40, 40, 40, 40, 40, 40, 37, 34, 34, 31, 28, 28, 29, 30, 30, 31, 32}, nullptr},
    {"6xy slides like Axy: the 6xy channel", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(0, 1, NOTE_C4, 1, 0, 14, 0x41), At(1, 1, 0, 0, 0, 4, 0x48),
      At(2, 0, 0, 0, 0, 10, 0x03), At(2, 1, 0, 0, 0, 6, 0x03), At(3, 0, 0, 0, 0, 10, 0x00),
      At(3, 1, 0, 0, 0, 6, 0x00), At(4, 0, 0, 0, 0, 10, 0x10), At(4, 1, 0, 0, 0, 6, 0x10),
      At(5, 0, 0, 0, 0, 6, 0x00), At(5, 1, 0, 0, 0, 10, 0x00)},
     1, ProbeVolume, {40, 40, 40, 40, 40, 40, 40, 37, 34, 34, 31, 28, 28, 29, 30, 30, 31, 32}, nullptr},
    // The ramp at positions 0, 4, ..., 20 (127 - 254p/63) times depth 8, shifted by 4.
    {"6xy keeps the vibrato running on every tick", 1, 3,
     {At(0, 1, NOTE_C4, 1, 0, 14, 0x41), At(1, 1, 0, 0, 0, 4, 0x48), At(2, 1, 0, 0, 0, 6, 0x03)},
     1, ProbePeriodOffset, {0, 0, 0, 63, 55, 47, 39, 31, 23}, nullptr},

    // E72 (square tremolo) must leave channel 0's 488 vibrato a sine; E42
    // (square vibrato) must leave channel 1's 788 tremolo a sine.
    // Sine at positions 0, 8, 16, 24, 32: 0, 90, 127, 90, 0.
    {"E7y leaves the vibrato wave alone", 1, 5,
     {At(0, 0, NOTE_C4, 1, 0, 14, 0x72), At(0, 1, NOTE_C4, 1, 0, 14, 0x42), At(1, 0, 0, 0, 0, 4, 0x88),
      At(1, 1, 0, 0, 0, 7, 0x88)},
     0, ProbePeriodOffset, {0, 0, 0, 0, 0, 0, 45, 63, 45, 0}, nullptr},
    {"E4y leaves the tremolo wave alone", 1, 5,
     {At(0, 0, NOTE_C4, 1, 0, 14, 0x72), At(0, 1, NOTE_C4, 1, 0, 14, 0x42), At(1, 0, 0, 0, 0, 4, 0x88),
      At(1, 1, 0, 0, 0, 7, 0x88)},
     1, ProbeVolumeOffset, {0, 0, 0, 0, 0, 0, 0, 22, 31, 22}, nullptr},

    // 48F: sine positions 0, 8, 16, ... times depth 15, shifted by 4 (64
    // period units a semitone, so 119 is almost two semitones).
    {"vibrato depth F swings almost two semitones", 1, 6,
     {At(0, 0, NOTE_C4, 1, 0, 4, 0x8F)}, 0, ProbePeriodOffset, {0, 84, 119, 84, 0, -85}, nullptr},
    {"vibrato depth F swings almost two semitones, Amiga", 0, 6,
     {At(0, 0, NOTE_C4, 1, 0, 4, 0x8F)}, 0, ProbePeriodOffset, {0, 84, 119, 84, 0, -85}, nullptr},

    // T10: 2 audible ticks, 1 silent; T00 keeps 1/0 and the counter runs on.
    {"T10 then T00", 1, 6,
     {At(0, 0, NOTE_C4, 1, 0, FX_T, 0x10), At(1, 0, 0, 0, 0, FX_T, 0x00)}, 0, ProbeVolumeOffset,
     {0, 0, -40, 0, 0, -40, 0, 0, -40, 0, 0, -40}, nullptr},

    // R50 (interval 0) never retriggers; R32 every 2nd tick at -4; R00 keeps
    // both; R02 stores volume code 0 and retriggers without a volume change.
    {"multi retrigger starts", 1, 4,
     {At(0, 0, NOTE_C4, 1, 0, FX_R, 0x50), At(1, 0, 0, 0, 0, FX_R, 0x32), At(2, 0, 0, 0, 0, FX_R, 0x00),
      At(3, 0, 0, 0, 0, FX_R, 0x02)},
     0, ProbeNewNote, {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0}, nullptr},
    {"multi retrigger volumes", 1, 4,
     {At(0, 0, NOTE_C4, 1, 0, FX_R, 0x50), At(1, 0, 0, 0, 0, FX_R, 0x32), At(2, 0, 0, 0, 0, FX_R, 0x00),
      At(3, 0, 0, 0, 0, FX_R, 0x02)},
     0, ProbeVolume, {40, 40, 40, 40, 40, 40, 36, 36, 36, 36, 32, 32, 32, 32, 32, 32}, nullptr},

    // EA3, EB0 (repeats +3), EB3, EA0 (repeats -3): tick 0 only.
    {"fine volume slides share a signed memory", 1, 2,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, 0, 0, 0, 14, 0xA3), At(2, 0, 0, 0, 0, 14, 0xB0),
      At(3, 0, 0, 0, 0, 14, 0xB3), At(4, 0, 0, 0, 0, 14, 0xA0)},
     0, ProbeVolume, {40, 40, 43, 43, 46, 46, 43, 43, 40, 40}, nullptr},

    // E60 on row 8, E62 on row 15: rows 8..15 three times, then 16.
    {"pattern loop plays rows 8 to 15 three times", 1, 1,
     {At(8, 0, 0, 0, 0, 14, 0x60), At(15, 0, 0, 0, 0, 14, 0x62)}, 0, ProbeRow,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 8, 9, 10, 11, 12, 13, 14, 15,
      8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
     nullptr},

    // EE2 at speed 6: 18 ticks on row 0; EC9 in channel 1 cuts on tick 9.
    {"EE2 at speed 6 lasts 18 ticks", 1, 6,
     {At(0, 0, NOTE_C4, 1, 0, 14, 0xE2), At(0, 1, NOTE_C4, 1, 0, 14, 0xC9)}, 0, ProbeRow,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, nullptr},
    {"EC9 cuts on tick 9 of a delayed row", 1, 6,
     {At(0, 0, NOTE_C4, 1, 0, 14, 0xE2), At(0, 1, NOTE_C4, 1, 0, 14, 0xC9)}, 1, ProbeVolume,
     {40, 40, 40, 40, 40, 40, 40, 40, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr},

    // ED0 swallows D-4; ED2 starts E-4 on tick 2.
    {"note delay pitch", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_D4, 0, 0, 14, 0xD0), At(2, 0, NOTE_E4, 0, 0, 14, 0xD2)},
     0, ProbePeriod, {4608, 4608, 4608, 4608, 4608, 4608, 4608, 4608, 4352}, nullptr},
    // Volume column 62 under ED2: the slide's change bit is dropped on tick 1,
    // the start sets it on tick 2.
    {"note delay holds back every change but the start", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_D4, 0, 0x62, 14, 0xD2)}, 0, ProbeVolumeChange,
     {1, 0, 0, 0, 0, 1}, nullptr},
    {"note delay start", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_D4, 0, 0, 14, 0xD0), At(2, 0, NOTE_E4, 0, 0, 14, 0xD2)},
     0, ProbeNewNote, {1, 0, 0, 0, 0, 0, 0, 0, 1}, nullptr},
    // An instrument byte under EDy: volume back to 25 (C19) on tick 0, the
    // sample's 40 when the note starts on tick 1.
    {"note delay volume", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0, 12, 25), At(1, 0, NOTE_D4, 1, 0, 14, 0xD1)}, 0, ProbeVolume,
     {25, 25, 25, 25, 40, 40}, nullptr},
    // ED2 with the enveloped instrument: nothing reaches the voice before
    // tick 2; from the start on the envelope (64 twice, then 60, 57) does,
    // at volume 40: 652800 * envelope * 65536 >> 35.
    {"a delayed note's envelope reaches the voice after its start", 1, 6,
     {At(0, 0, NOTE_C4, 1, 0, 14, 0xD2)}, 0, ProbeFinalVolume, {0, 0, 79, 79, 74, 70}, FallingEnvelope},
    // With an instrument the delayed start takes the sample's panning (100);
    // without one it keeps the channel's (50, from 832).
    {"a delayed note with an instrument takes the sample's panning", 1, 2,
     {At(0, 0, NOTE_C4, 1, 0, 14, 0xD1), At(1, 0, 0, 0, 0, 8, 50), At(2, 0, NOTE_E4, 0, 0, 14, 0xD1),
      At(3, 0, NOTE_C4, 1, 0, 14, 0xD1)},
     0, ProbeFinalPan, {0, 100, 50, 50, 50, 50, 50, 100}, nullptr},
    // Instrument 2 alone under ED1 restarts C-4 with its own sample, an
    // octave up (3840); D-4 with instrument 1 back at 4480.
    {"a delayed note with a new instrument takes that sample's pitch", 1, 2,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, 0, 2, 0, 14, 0xD1), At(2, 0, NOTE_D4, 1, 0, 14, 0xD1)},
     0, ProbePeriod, {4608, 4608, 4608, 3840, 3840, 4480}, SecondInstrument},
    {"a delayed note with a new instrument takes that sample's pitch, Amiga", 0, 2,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, 0, 2, 0, 14, 0xD1)},
     0, ProbePeriod, {1712, 1712, 1712, 856}, SecondInstrument},

    // L05 into (0, 64), (10, 32), (20, 0): 16.16 value 64 - 5 * 3.2, then the
    // envelope runs on from tick 5; L30 lies past the last point (done, 0);
    // L0A restarts it exactly on point 1.
    {"envelope position", 1, 5,
     {At(0, 0, NOTE_C4, 1, 0, FX_L, 0x05), At(1, 0, 0, 0, 0, FX_L, 0x30), At(2, 0, 0, 0, 0, FX_L, 0x0A)}, 0,
     ProbeVolEnvVolume, {48, 44, 41, 38, 35, 0, 0, 0, 0, 0, 32, 32, 28, 25, 22}, FallingEnvelope},

    {"Cxx above 64 sets 64", 1, 1,
     {At(0, 0, NOTE_C4, 1, 0, 12, 0x50), At(1, 0, 0, 0, 0, 12, 0xFF), At(2, 0, 0, 0, 0, 12, 0x3F)}, 0,
     ProbeVolume, {64, 64, 63}, nullptr},

    // 902 (512, inside the loop end 768), 900 (memory), 903 (768: past it,
    // the note is cancelled and the sounding sample restarts at frame 0).
    {"sample offset start frames", 1, 1,
     {At(0, 0, NOTE_C4, 1, 0, 9, 0x02), At(1, 0, NOTE_C4, 0, 0, 9, 0x00), At(2, 0, NOTE_C4, 0, 0, 9, 0x03)},
     0, ProbeSamplePos, {512, 512, 0}, LoopedSample},
    {"sample offset memory", 1, 1,
     {At(0, 0, NOTE_C4, 1, 0, 9, 0x02), At(1, 0, NOTE_C4, 0, 0, 9, 0x00), At(2, 0, NOTE_C4, 0, 0, 9, 0x03)},
     0, ProbeSampleOffset, {512, 512, 768}, LoopedSample},
    {"sample offset past the loop end cancels the note", 1, 1,
     {At(0, 0, NOTE_C4, 1, 0, 9, 0x02), At(1, 0, NOTE_C4, 0, 0, 9, 0x00), At(2, 0, NOTE_C4, 0, 0, 9, 0x03)},
     0, ProbeNewNote, {1, 1, 0}, LoopedSample},
    // 902 beside a tone portamento (volume column F1) and 901 on a row
    // without a note start nothing; the plain notes after them start at
    // frame 0. 900 with a note starts at the remembered 256.
    {"a sample offset without its note start does not carry over", 1, 1,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_D4, 0, 0xF1, 9, 0x02), At(2, 0, NOTE_E4, 0, 0, 0, 0),
      At(3, 0, 0, 0, 0, 9, 0x01), At(4, 0, NOTE_C4, 0, 0, 0, 0), At(5, 0, NOTE_C4, 0, 0, 9, 0x00)},
     0, ProbeSamplePos, {0, 0, 0, 0, 0, 256}, LoopedSample},

    // E5F tunes its own row's C-4 by (15 - 8) * 16 = +112: 4608 - 56. The
    // sample is not changed: the next C-4 in the channel, and C-4 in another
    // channel on the same row and the next, play at 4608.
    {"E5y tunes its row's note: same channel", 1, 1,
     {At(0, 0, NOTE_C4, 1, 0, 14, 0x5F), At(0, 1, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_C4, 0, 0, 0, 0),
      At(1, 1, NOTE_C4, 0, 0, 0, 0)},
     0, ProbePeriod, {4552, 4608}, nullptr},
    {"E5y tunes its row's note: other channel", 1, 1,
     {At(0, 0, NOTE_C4, 1, 0, 14, 0x5F), At(0, 1, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_C4, 0, 0, 0, 0),
      At(1, 1, NOTE_C4, 0, 0, 0, 0)},
     1, ProbePeriod, {4608, 4608}, nullptr},
    // E50 is -128: a semitone down (4672, Amiga 1814); E58 is no change.
    {"E5y below 8 tunes down", 1, 1,
     {At(0, 0, NOTE_C4, 1, 0, 14, 0x50), At(1, 0, NOTE_C4, 0, 0, 14, 0x58), At(2, 0, NOTE_C4, 0, 0, 0, 0)},
     0, ProbePeriod, {4672, 4608, 4608}, nullptr},
    {"E5y below 8 tunes down, Amiga", 0, 1,
     {At(0, 0, NOTE_C4, 1, 0, 14, 0x50), At(1, 0, NOTE_C4, 0, 0, 14, 0x58), At(2, 0, NOTE_C4, 0, 0, 0, 0)},
     0, ProbePeriod, {1814, 1712, 1712}, nullptr},

    // 8xx 250, PF0 clamps at 255, P0F slides left, P00 reuses it down to 0
    // after the volume column's C1 (16); volume column D4 slides unclamped;
    // E8C sets 192, volume column E5 slides right on every tick.
    {"panning slides", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0, 8, 250), At(1, 0, 0, 0, 0, FX_P, 0xF0), At(2, 0, 0, 0, 0, FX_P, 0x0F),
      At(3, 0, 0, 0, 0xC1, FX_P, 0x00), At(4, 0, 0, 0, 0xD4, 0, 0), At(5, 0, 0, 0, 0, 14, 0x8C),
      At(6, 0, 0, 0, 0xE5, 0, 0)},
     0, ProbePanning,
     {250, 250, 250, 250, 255, 255, 255, 240, 225, 16, 1, 0, -4, -8, -12, 192, 192, 192, 197, 202, 207},
     nullptr},

    // G50 (80: 64), H20 +2 a tick stays at 64, H03 -3, H00 repeats -3; G3F
    // 63 and H10 stops at 64 again; G01 and H0F stop at 0.
    {"global volume set and slide", 1, 3,
     {At(0, 0, 0, 0, 0, FX_G, 0x50), At(1, 0, 0, 0, 0, FX_H, 0x20), At(2, 0, 0, 0, 0, FX_H, 0x03),
      At(3, 0, 0, 0, 0, FX_H, 0x00), At(4, 0, 0, 0, 0, FX_G, 0x3F), At(5, 0, 0, 0, 0, FX_H, 0x10),
      At(6, 0, 0, 0, 0, FX_G, 0x01), At(7, 0, 0, 0, 0, FX_H, 0x0F)},
     0, ProbeGlobalVolume, {64, 64, 64, 64, 64, 64, 64, 61, 58, 58, 55, 52, 63, 63, 63, 63, 64, 64, 1, 1, 1, 1, 0, 0},
     nullptr},

    // 488 from sine position 0; instrument 1 alone on row 1 restarts it at 0;
    // E44 keeps the position, so row 3's instrument goes on from 24 (90 at
    // 40 gives -720 >> 4, -45).
    {"vibrato position restarts with an instrument unless E4y is 4 or more", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0, 4, 0x88), At(1, 0, 0, 1, 0, 4, 0x00), At(2, 0, 0, 0, 0, 14, 0x44),
      At(3, 0, 0, 1, 0, 4, 0x00)},
     0, ProbePeriodOffset, {0, 45, 63, 0, 45, 63, 0, 0, 0, 45, 0, -45}, nullptr},
    // Volume column A8 sets the speed, B8 the depth; By vibrates on the later
    // ticks only and goes on from where it stopped.
    {"volume column By vibrates after tick 0", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0xA8, 0, 0), At(1, 0, 0, 0, 0xB8, 0, 0), At(2, 0, 0, 0, 0xB8, 0, 0)},
     0, ProbePeriodOffset, {0, 0, 0, 0, 0, 45, 0, 63, 45}, nullptr},
    // 308 toward D-4, then 502 goes on at 32 a tick and slides the volume
    // down 2; 500 repeats the slide at the target.
    {"5xy: the tone portamento", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_D4, 0, 0, 3, 0x08), At(2, 0, 0, 0, 0, 5, 0x02),
      At(3, 0, 0, 0, 0, 5, 0x00)},
     0, ProbePeriod, {4608, 4608, 4608, 4608, 4576, 4544, 4544, 4512, 4480, 4480, 4480, 4480}, nullptr},
    {"5xy: the volume slide", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, NOTE_D4, 0, 0, 3, 0x08), At(2, 0, 0, 0, 0, 5, 0x02),
      At(3, 0, 0, 0, 0, 5, 0x00)},
     0, ProbeVolume, {40, 40, 40, 40, 40, 40, 40, 38, 36, 36, 34, 32}, nullptr},
    // E93 starts the note on ticks 3 (and 0 from the note itself); E90 never.
    {"E9y retriggers every y ticks", 1, 6,
     {At(0, 0, NOTE_C4, 1, 0, 14, 0x93), At(1, 0, 0, 0, 0, 14, 0x90)}, 0, ProbeNewNote,
     {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr},
    // E23 (+12), E20 repeats, X24 (+4), X20 repeats; X10 has no memory yet.
    {"fine and extra fine portamento down keep their memories", 1, 1,
     {At(0, 0, NOTE_C4, 1, 0, 14, 0x23), At(1, 0, 0, 0, 0, 14, 0x20), At(2, 0, 0, 0, 0, FX_X, 0x24),
      At(3, 0, 0, 0, 0, FX_X, 0x20), At(4, 0, 0, 0, 0, FX_X, 0x10)},
     0, ProbePeriod, {4620, 4632, 4636, 4640, 4640}, nullptr},
    // T21: 3 audible, 2 silent; the new note on row 1 does not restart the count.
    {"tremor count runs on over a new note", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0, FX_T, 0x21), At(1, 0, NOTE_C4, 1, 0, FX_T, 0x00)}, 0, ProbeVolumeOffset,
     {0, 0, 0, -40, -40, 0}, nullptr},
    // EE1 at speed 2: row 0 lasts 4 ticks, row 1 again 2.
    {"pattern delay ends with its row", 1, 2,
     {At(0, 0, 0, 0, 0, 14, 0xE1)}, 0, ProbeRow, {0, 0, 0, 0, 1, 1, 2}, nullptr},

    // Volume column: 30 sets 32; 62 and 73 slide on every tick; 84 and 95 on
    // tick 0 only; 50 sets 64.
    {"volume column volumes", 1, 3,
     {At(0, 0, NOTE_C4, 1, 0x30, 0, 0), At(1, 0, 0, 0, 0x62, 0, 0), At(2, 0, 0, 0, 0x73, 0, 0),
      At(3, 0, 0, 0, 0x84, 0, 0), At(4, 0, 0, 0, 0x95, 0, 0), At(5, 0, 0, 0, 0x50, 0, 0)},
     0, ProbeVolume, {32, 32, 32, 30, 28, 26, 29, 32, 35, 31, 31, 31, 36, 36, 36, 64, 64, 64}, nullptr},
};

class EffectTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(EffectTrace, ChannelValueAfterEveryTick) {
    const TraceCase& c = GetParam();
    XmModule m = BaseModule();
    m.flags = c.flags;
    m.tempo = c.tempo;
    if (c.adjust) c.adjust(m);
    PlaceCells(m, c.cells);
    ASSERT_NE(LoadForTicks(m), 0);
    EXPECT_EQ(Trace((int)c.expected.size(), c.probe, c.channel), c.expected);
    UnloadXm();
}

INSTANTIATE_TEST_SUITE_P(Effects, EffectTrace, ::testing::ValuesIn(traceCases),
                         [](const ::testing::TestParamInfo<TraceCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; p++)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });

// Order and row after every tick, as order * 1000 + row.
int32_t ProbePosition(int) { return musicPlayer.state.song.order * 1000 + musicPlayer.state.song.row; }

struct FlowCase {
    const char* name;
    std::vector<uint8_t> orders;
    uint16_t restartPosition;
    uint8_t noLoop;
    std::vector<Put> cells;
    std::vector<int32_t> expected;
};

const FlowCase flowCases[] = {
    // Bxx first: D keeps B's order and takes its own row.
    {"B02 then D05", {0, 1, 2}, 0, 0,
     {Put{0, 0, 0, {0, 0, 0, 11, 0x02}}, Put{0, 0, 1, {0, 0, 0, 13, 0x05}}}, {0, 2005, 2006}},
    // Dxy first: B sets its order and row 0.
    {"D05 then B02", {0, 1, 2}, 0, 0,
     {Put{0, 0, 0, {0, 0, 0, 13, 0x05}}, Put{0, 0, 1, {0, 0, 0, 11, 0x02}}}, {0, 2000, 2001}},
    // D03 on the last order of a looping song: order 0, whatever the restart position says.
    {"Dxy on the last order goes to order 0", {0, 1}, 1, 0,
     {Put{0, 0, 0, {0, 0, 0, 11, 0x01}}, Put{1, 0, 0, {0, 0, 0, 13, 0x03}}}, {0, 1000, 3, 4}},
    {"Bxx past the song length goes to order 0", {0, 1}, 1, 0,
     {Put{0, 0, 0, {0, 0, 0, 11, 0x01}}, Put{1, 0, 0, {0, 0, 0, 11, 0x09}}}, {0, 1000, 0, 1000}},
    // D99 names row 99 of a 64-row pattern: that pattern plays from row 0.
    {"Dxy beyond the pattern's rows plays it from row 0", {0, 1}, 0, 0,
     {Put{0, 0, 0, {0, 0, 0, 13, 0x99}}}, {0, 1000, 1001}},
};

class EffectFlow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(EffectFlow, PositionAfterEveryRow) {
    const FlowCase& c = GetParam();
    XmModule m = BaseModule();
    m.tempo = 1;
    m.orders = c.orders;
    m.restartPosition = c.restartPosition;
    m.patterns.resize(c.orders.size());
    PlaceCells(m, c.cells);
    ASSERT_NE(LoadForTicks(m), 0);
    musicPlayer.state.noLoop = c.noLoop;
    std::vector<int32_t> got;
    for (size_t i = 0; i < c.expected.size(); i++) {
        ASSERT_NE(RunTick(musicPlayer.state), 0) << "tick " << i;
        got.push_back(ProbePosition(0));
    }
    EXPECT_EQ(got, c.expected);
    UnloadXm();
}

INSTANTIATE_TEST_SUITE_P(Effects, EffectFlow, ::testing::ValuesIn(flowCases));

// Fxx: below 32 the speed, from 32 the BPM; the row's length follows at once.
struct SpeedCase {
    uint8_t parameter;
    int32_t speed;
    uint32_t samplesPerTick;
    int ticksInRow0;
};

TEST(Effects, SpeedAndBpm) {
    const SpeedCase cases[] = {
        {0x1F, 31, 960, 31},   // 125 BPM from the header: 120000 / 125
        {0x20, 6, 3750, 6},    // 32 BPM
        {0x00, 0, 960, 1},     // speed 0: every tick is a row
    };
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE(c.parameter);
        XmModule m = BaseModule();
        PlaceCells(m, {At(0, 0, 0, 0, 0, 15, c.parameter)});
        ASSERT_NE(LoadForTicks(m), 0);
        int ticks = 0;
        do {
            RunTick(musicPlayer.state);
            ticks++;
        } while (musicPlayer.state.song.tick != 0 && ticks < 100);
        EXPECT_EQ(musicPlayer.state.song.speed, c.speed);
        EXPECT_EQ(musicPlayer.state.song.samplesPerTick, c.samplesPerTick);
        EXPECT_EQ(ticks, c.ticksInRow0);
        UnloadXm();
    }
}

// Every effect number the table leaves empty: nothing changes anywhere in the
// channel or the play position compared with the same row without an effect.
TEST(Effects, UnusedEffectsDoNothing) {
    const uint8_t unused[] = {18, 19, 22, 23, 24, 26, 28, 30, 31, 32, 34, 35};
    auto run = [](uint8_t effect, std::vector<uint8_t>& channelBytes, std::vector<int32_t>& song) {
        XmModule m = BaseModule();
        m.tempo = 3;
        // The comparison run has an empty effect column (effect 0 with a
        // parameter would be an arpeggio).
        uint8_t a = effect ? 0xFF : 0, b = effect ? 0x11 : 0;
        PlaceCells(m, {At(0, 0, NOTE_C4, 1, 0, 0, 0), At(1, 0, 0, 0, 0, effect, a), At(2, 0, 0, 0, 0, effect, b)});
        ASSERT_NE(LoadForTicks(m), 0);
        channelBytes.clear();
        song.clear();
        for (int i = 0; i < 9; i++) {
            RunTick(musicPlayer.state);
            std::vector<uint8_t> bytes(sizeof(Channel));
            memcpy(bytes.data(), &Ch(0), sizeof(Channel));
            memset(&bytes[offsetof(Channel, voice)], 0, sizeof(Voice*));  // differs per heap
            bytes[offsetof(Channel, lastEffect)] = 0;                      // the effect number itself
            channelBytes.insert(channelBytes.end(), bytes.begin(), bytes.end());
            const Song& s = musicPlayer.state.song;
            song.insert(song.end(), {s.order, s.row, s.tick, s.speed, s.extraTicks, s.nextOrder, s.nextRow,
                                     s.globalVolume, (int32_t)s.samplesPerTick});
        }
        UnloadXm();
    };
    std::vector<uint8_t> plainChannel, channel;
    std::vector<int32_t> plainSong, song;
    run(0, plainChannel, plainSong);
    for (uint8_t e : unused) {
        SCOPED_TRACE(e);
        run(e, channel, song);
        EXPECT_EQ(channel, plainChannel);
        EXPECT_EQ(song, plainSong);
    }
}

// Pxy from a panning the volume column's slides drove to a 32-bit limit:
// the slide clamps to 255 or 0 and does not wrap around.
TEST(Effects, PanningSlideFromTheLimits) {
    struct { uint8_t parameter; int32_t from, to; } cases[] = {
        {0xF0, INT32_MAX, 255}, {0x10, INT32_MAX - 1, 255}, {0x0F, INT32_MIN, 0}, {0x01, INT32_MIN + 1, 0},
        {0x40, 300, 255}, {0x08, -20, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.parameter);
        XmModule m = BaseModule();
        m.tempo = 2;
        PlaceCells(m, {At(0, 0, NOTE_C4, 1, 0, FX_P, c.parameter)});
        ASSERT_NE(LoadForTicks(m), 0);
        ASSERT_NE(RunTick(musicPlayer.state), 0);
        Ch(0).panning = c.from;
        ASSERT_NE(RunTick(musicPlayer.state), 0);
        EXPECT_EQ(Ch(0).panning, c.to);
        UnloadXm();
    }
}

// The shared laws on their own.
TEST(Effects, RetrigVolumeTable) {
    struct { uint32_t code; int32_t from, to; } cases[] = {
        {0, 40, 40},  {1, 40, 39},  {2, 40, 38},  {3, 40, 36},  {4, 40, 32},  {5, 40, 24},
        {6, 40, 26},  {7, 41, 20},  {8, 40, 40},  {9, 40, 41},  {10, 40, 42}, {11, 40, 44},
        {12, 40, 48}, {13, 40, 56}, {14, 41, 61}, {15, 40, 80},
        {6, -5, -3},  {7, -5, -3},  {14, -5, -8}, {5, 3, -13},  // toward zero vs arithmetic shifts
    };
    for (auto& c : cases) EXPECT_EQ(RetrigVolumeTable(c.code, c.from), c.to) << "code " << c.code;
}

// A retrigger doubling the volume on every tick stops at 64, and one
// subtracting 16 at 0; the table itself saturates at the 32-bit limits.
TEST(Effects, RetriggerVolumesStopAt0And64) {
    XmModule m = BaseModule();
    m.tempo = 6;
    PlaceCells(m, {At(0, 0, NOTE_C4, 1, 0, FX_R, 0xF1), At(1, 0, 0, 0, 0, FX_R, 0x51)});
    ASSERT_NE(LoadForTicks(m), 0);
    EXPECT_EQ(Trace(12, ProbeVolume, 0), (std::vector<int32_t>{40, 64, 64, 64, 64, 64, 64, 48, 32, 16, 0, 0}));
    UnloadXm();
    EXPECT_EQ(RetrigVolumeTable(5, INT32_MIN + 3), INT32_MIN);
    EXPECT_EQ(RetrigVolumeTable(14, INT32_MAX), INT32_MAX);
}

TEST(Effects, WaveformValues) {
    struct { uint32_t position, control; int32_t value; } cases[] = {
        {0, 0, 0}, {8, 0, 90}, {16, 0, 127}, {31, 0, 12}, {32, 0, 0}, {48, 0, -127}, {63, 0, -12},
        {0, 2, 127}, {31, 2, 127}, {32, 2, -127}, {63, 3, -127},
        {0, 1, 127}, {31, 1, 3}, {32, 1, -2}, {63, 1, -127},
        {64, 0, 0}, {72, 4, 90},  // position mod 64, control mod 4
    };
    for (auto& c : cases)
        EXPECT_EQ(WaveformValue(c.position, c.control), c.value) << c.position << "/" << c.control;
    // The ramp falls monotonically over the whole cycle.
    for (uint32_t p = 1; p < 64; p++) EXPECT_LT(WaveformValue(p, 1), WaveformValue(p - 1, 1)) << p;
}

// tests/fixtures/, beside this file's folder.
std::string FixtureDirectory() {
    std::string path = __FILE__;
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/fixtures/";
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

// The committed fixtures are what the writer builds from effect_fixtures.h;
// ORVALIS_WRITE_FIXTURES=1 rewrites them first.
TEST(EffectFixtures, FilesMatchTheirDescriptions) {
    bool write = getenv("ORVALIS_WRITE_FIXTURES") != nullptr;
    for (const EffectFixture& f : EffectFixtures()) {
        SCOPED_TRACE(f.name);
        std::string path = FixtureDirectory() + f.name + ".xm";
        std::vector<uint8_t> image = BuildXm(f.module);
        if (write) {
            FILE* out = fopen(path.c_str(), "wb");
            ASSERT_NE(out, nullptr) << path;
            ASSERT_EQ(fwrite(image.data(), 1, image.size(), out), image.size());
            fclose(out);
        }
        EXPECT_EQ(ReadFile(path), image) << path << " is stale; rebuild with ORVALIS_WRITE_FIXTURES=1";
    }
}

// Each fixture plays once through and ends by itself, visiting the orders it
// is written for (fx_flow skips order 2 by B03).
TEST(EffectFixtures, PlayOnceThroughAndEnd) {
    for (const EffectFixture& f : EffectFixtures()) {
        SCOPED_TRACE(f.name);
        ASSERT_NE(LoadForTicks(f.module), 0);
        musicPlayer.state.noLoop = 1;
        std::set<int32_t> orders;
        int ticks = 0;
        uint64_t frames = 0;
        while (ticks < 100000 && RunTick(musicPlayer.state)) {
            orders.insert(musicPlayer.state.song.order);
            frames += musicPlayer.state.song.samplesPerTick;
            ticks++;
        }
        EXPECT_LT(ticks, 100000);
        bool flow = std::string(f.name) == "fx_flow";
        EXPECT_EQ(orders, (flow ? std::set<int32_t>{0, 1, 3} : std::set<int32_t>{0}));
        if (flow) {
            // Order 0: rows 0..3 three times and rows 4..7 at speed 3, 125 BPM.
            // Order 1 at 160 BPM: rows 0..6 at speed 6, row 4 four times as long.
            // Order 3 from row 4 at 80 BPM: rows 4..7 at speed 6, row 8 at
            // speed 0 (one tick), rows 9..31 at speed 4; row 31 is the last.
            uint64_t expected = 16 * 3 * 960 + (6 * 6 + 24) * 750 + (4 * 6 + 1 + 23 * 4) * 1500;
            EXPECT_EQ(frames, expected);
        }
        UnloadXm();
    }
}

}  // namespace
