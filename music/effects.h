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
    SongState* state;               // the song's whole state (the voice update and the notes take it)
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

// A channel or global volume after a change: 0..64.
inline int32_t ClampVolume(int64_t v) { return ClampInt(v, 0, 64); }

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

// Row handler of effect 1..XM_EFFECT_EXTRA_FINE_PORTA with the cell's
// parameter, from the song's dialect; other numbers do nothing.
void RunRowEffect(Channel* channel, EffectContext* context);
// Tick handler of effect 0..XM_EFFECT_TREMOR on the song's tick (1 or more;
// 0 on a pattern-delay repeat in FT2 mode), from the song's dialect; others
// do nothing.
void RunTickEffect(Channel* channel, EffectContext* context);
// The handler tables of the two dialects, by effect number.
extern const EffectHandler rowHandlers[XM_EFFECTS];
extern const EffectHandler rowHandlersFt2[XM_EFFECTS];
extern const EffectHandler tickHandlers[XM_EFFECTS];
extern const EffectHandler tickHandlersFt2[XM_EFFECTS];

// The volume column's row part (also run by the note delay's start) and tick part.
void VolumeColumnRow(Channel* channel, uint8_t volumeByte);
void VolumeColumnTick(Channel* channel, uint8_t volumeByte);
// The same in FT2 mode; both read the cell's effect too (Fy beside 3xx).
void VolumeColumnRowFt2(Channel* channel, const Cell* cell);
void VolumeColumnTickFt2(const Song& song, Channel* channel, const Cell* cell);
// Whether the cell's volume column or effect does anything on the later
// ticks in the song's dialect.
bool ActsOnLaterTicks(const Song& song, const Cell* cell);

// The note (0-based semitones, relative note included) whose period at the
// finetune lies nearest to period; half way between two, the lower one.
// guess is where an Amiga-table search starts (the sounding note).
int32_t NearestNote(const Song& song, int32_t period, int32_t finetune, int32_t guess);

// FT2 mode's shared steps (effects.cpp): E9x's retrigger, Rxy's count.
void RetriggerFt2(Channel* channel, EffectContext* context);
void RetrigStepFt2(Channel* channel, EffectContext* context);

// FT2 mode's note handling (sequencer.cpp). TriggerNoteFt2 starts note
// 1..96 on the channel's stored instrument, unless it falls outside 0-based
// 0..118 with the sample's relative note (then nothing happens, false); it
// sets context->instrument and ->sample to the sounding ones. KeyOffFt2
// releases the key and, without a volume envelope, sets the volume to 0.
// ResetToSampleFt2 takes the sample's volume and panning; RestartInstrumentFt2
// restarts the envelopes, fade-out and auto-vibrato and presses the key.
bool TriggerNoteFt2(Channel* channel, EffectContext* context, uint8_t note);
void KeyOffFt2(Channel* channel, const Instrument* instrument);
void ResetToSampleFt2(Channel* channel, const Sample* sample);
void RestartInstrumentFt2(Channel* channel);

#endif
