// Pattern effects: the row handlers (tick 0), the tick handlers (later ticks),
// the extended E effects, the volume column and the shared steps they use.
// Everything here runs inside RunTick on the rendering thread and changes only
// Channel fields, the play position of the context's song and the channel's
// current Voice (sample offset). The loaded module is only read.
#ifndef ORVALIS_MUSIC_EFFECTS_H
#define ORVALIS_MUSIC_EFFECTS_H

#include "engine.h"
#include "int_math.h"
#include "xm_format.h"

// What ProcessRow and ProcessTick hand the handlers for one channel.
struct EffectContext {
    Song* song;                     // the song being played: its position, speed and the loaded module
    const Cell* cell;               // the channel's cell of the current row
    uint8_t x;                      // parameter, high nibble
    uint8_t y;                      // parameter, low nibble
    Instrument* instrument;         // selected instrument (a blank one if the module has none)
    Sample* sample;                 // selected sample, or the engine's silent sample
    int32_t periodBefore;           // row only: the channel's period before the row
    int32_t volumeBefore;           // row only: volume before the row
    int32_t panningBefore;          // row only: panning before the row
    uint8_t positionJump;           // row only: a Bxx of this row has run (read by Dxy)
};

// The cell slides toward its note instead of starting it: 3xx, 5xy or the
// volume column's Fy. Its note and instrument are then not stored.
bool TonePortaInForce(const Cell* cell);

// 32 entries, round(127 * sin(pi * i / 32)).
extern const int8_t VibratoSine[32];

// New volume for the multi-retrigger volume code (1..15) from the volume v;
// code 0 (and anything above 15) returns v unchanged. Nothing is clamped.
int32_t RetrigVolumeTable(uint32_t code, int32_t volume);

// Waveform value for position 0..63 (taken mod 64) under control 0..3 (taken
// mod 4): 0 sine, 1 ramp down, 2 and 3 square; peak magnitude 127, positive on
// the first half of the cycle.
int32_t WaveformValue(uint32_t position, uint32_t control);

// Shared steps on one channel (see effects.cpp for each law).
void ApplyVibrato(Channel* channel);
void ApplyTremolo(Channel* channel);
void TonePortaStep(Channel* channel);
void VolumeSlideStep(Channel* channel);
void ApplyTremor(Channel* channel);

// Row handler of effect 1..XM_EFFECT_EXTRA_FINE_PORTA with the cell's parameter; other numbers do nothing.
void RunRowEffect(Channel* channel, EffectContext* context);
// Tick handler of effect 0..XM_EFFECT_TREMOR on the song's tick (1 or more); others do nothing.
void RunTickEffect(Channel* channel, EffectContext* context);

// The volume column's row part (also run by the note delay's start) and tick part.
void VolumeColumnRow(Channel* channel, uint8_t volumeByte);
void VolumeColumnTick(Channel* channel, uint8_t volumeByte);

#endif
