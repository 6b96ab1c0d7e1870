// Pattern effects: one row handler and one tick handler per effect, dispatched
// from two tables indexed by the effect number. Parameters are taken as given;
// the channel and global volumes are kept in 0..64 after every change,
// portamento up/down keeps the period at 1 or above and Pxy the panning in
// 0..255; the voice update clamps whatever it derives from the rest.
//
// Where FastTracker 2 plays an effect otherwise (FT2 mode, MUSIC_FT2), its
// form follows the default one under the same name with Ft2 added, and the
// FT2 tables at the end of each part name them.
#include "effects.h"

const int8_t VibratoSine[32] = {
    0,   12,  25,  37,  49,  60,  71,  81,  90,  98,  106, 112, 117, 122, 125, 126,
    127, 126, 125, 122, 117, 112, 106, 98,  90,  81,  71,  60,  49,  37,  25,  12,
};

namespace {

int64_t RetrigVolume64(uint32_t code, int64_t v) {
    switch (code) {
    case 1: return v - 1;
    case 2: return v - 2;
    case 3: return v - 4;
    case 4: return v - 8;
    case 5: return v - 16;
    case 6: return (2 * v) / 3;  // toward zero
    case 7: return v >> 1;       // arithmetic
    case 8: return v;
    case 9: return v + 1;
    case 10: return v + 2;
    case 11: return v + 4;
    case 12: return v + 8;
    case 13: return v + 16;
    case 14: return (3 * v) >> 1;
    case 15: return 2 * v;
    default: return v;
    }
}

}  // namespace

int32_t RetrigVolumeTable(uint32_t code, int32_t v) { return Saturate32(RetrigVolume64(code, v)); }

int32_t WaveformValue(uint32_t position, uint32_t control) {
    position &= 63;
    switch (control & 3) {
    case 0:
        return position < 32 ? VibratoSine[position] : -VibratoSine[position - 32];
    case 1:
        // Straight line from +127 at 0 to -127 at 63; positive up to 31.
        return 127 - (int32_t)(position * 254 / 63);
    default:
        return position < 32 ? 127 : -127;
    }
}

// Periods here are four times finer than the classic ones (64 units a
// semitone), so the depth is scaled by 4 as the portamento speeds are: depth
// F swings almost two semitones.
void ApplyVibrato(Channel* c) {
    int32_t w = WaveformValue(c->vibratoPos, c->waveControl & 3);
    c->vibratoPos = (uint8_t)((c->vibratoPos + c->vibratoSpeed) & 63);
    c->periodOffset = (w * c->vibratoDepth) >> 4;
    c->changes |= CHANGE_PITCH;
}

void ApplyTremolo(Channel* c) {
    int32_t w = WaveformValue(c->tremoloPos, (c->waveControl >> 4) & 3);
    c->tremoloPos = (uint8_t)((c->tremoloPos + c->tremoloSpeed) & 63);
    c->volumeOffset = (w * c->tremoloDepth) >> 5;
    c->changes |= CHANGE_VOLUME;
}

namespace {

// FT2's vibrato and tremolo: an 8-bit position advanced by 4 x speed, a
// half wave of 32 steps at (position >> 2) & 31 and a sign from the half of
// the cycle. The vibrato lowers the pitch first in both frequency tables.
const uint8_t Ft2Sine[32] = {
    0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
    255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24,
};

int32_t Ft2Wave(uint8_t position, uint32_t control, bool invertRamp) {
    int32_t i = (position >> 2) & 31;
    switch (control & 3) {
    case 0: return Ft2Sine[i];
    case 1: return invertRamp ? 255 - i * 8 : i * 8;
    default: return 255;
    }
}

// The heard period this tick: periodOffset counts toward a higher pitch in
// linear mode and is added to the period in Amiga mode.
void SetHeardPeriod(const Song& song, Channel* c, int32_t period) {
    int64_t offset = (song.flags & XM_FLAG_LINEAR_TABLE) ? (int64_t)c->period - period : (int64_t)period - c->period;
    c->periodOffset = Saturate32(offset);
    c->changes |= CHANGE_PITCH;
}

// Tick 0 hears the vibrato where it stands; the later ticks hear it, then
// move it on.
void VibratoOutputFt2(const Song& song, Channel* c) {
    uint8_t p = c->vibratoPos;
    int32_t delta = (Ft2Wave(p, c->waveControl & 3, p >= 128) * c->vibratoDepth) >> 5;
    SetHeardPeriod(song, c, c->period + (p < 128 ? delta : -delta));
}

void VibratoStepFt2(const Song& song, Channel* c) {
    VibratoOutputFt2(song, c);
    c->vibratoPos = (uint8_t)(c->vibratoPos + 4 * c->vibratoSpeed);
}

// The tremolo is heard clamped to 0..64 and leaves the volume as it is; its
// ramp is inverted while the vibrato's position is in its second half.
void TremoloOutputFt2(Channel* c) {
    uint8_t p = c->tremoloPos;
    int32_t delta = (Ft2Wave(p, (c->waveControl >> 4) & 3, c->vibratoPos >= 128) * c->tremoloDepth) >> 6;
    c->volumeOffset = ClampVolume((int64_t)c->volume + (p < 128 ? delta : -delta)) - c->volume;
    c->changes |= CHANGE_VOLUME;
}

void TremoloStepFt2(Channel* c) {
    TremoloOutputFt2(c);
    c->tremoloPos = (uint8_t)(c->tremoloPos + 4 * c->tremoloSpeed);
}

}  // namespace

int32_t NearestNote(const Song& song, int32_t period, int32_t finetune, int32_t guess) {
    if (song.flags & XM_FLAG_LINEAR_TABLE) return (int32_t)FloorShift((int64_t)7680 - finetune / 2 - period + 31, 6);
    // Amiga periods fall as the note rises: walk to the pair around the period.
    int32_t n = guess;
    for (int i = 0; i < 256 && NotePeriod(song, n, finetune) < period; i++) n--;
    for (int i = 0; i < 256 && NotePeriod(song, n + 1, finetune) >= period; i++) n++;
    int64_t above = (int64_t)NotePeriod(song, n, finetune) - period, below = (int64_t)period - NotePeriod(song, n + 1, finetune);
    return below < above ? n + 1 : n;
}

void TonePortaStep(Channel* c) {
    c->changes |= CHANGE_PITCH;
    int32_t d = 4 * c->tonePortaSpeed;
    if (c->period > c->portaTarget) {
        c->period -= d;
        if (c->period < c->portaTarget) c->period = c->portaTarget;
    } else if (c->period < c->portaTarget) {
        c->period += d;
        if (c->period > c->portaTarget) c->period = c->portaTarget;
    }
}

namespace {

// With glissando on, the slide runs on smoothly but is heard in semitones.
// Only a note beside a portamento gives it a target: until one has, it
// stands still.
void TonePortaStepFt2(const Song& song, Channel* c) {
    if (c->portaTarget == 0) return;
    TonePortaStep(c);
    if (c->glissando) SetHeardPeriod(song, c, NotePeriod(song, NearestNote(song, c->period, c->finetune, c->realNote), c->finetune));
}

}  // namespace

void VolumeSlideStep(Channel* c) {
    uint32_t up = c->volSlide >> 4, down = c->volSlide & 15;
    c->volume = ClampVolume((int64_t)c->volume + (up != 0 ? (int64_t)up : -(int64_t)down));
    c->changes |= CHANGE_VOLUME;
}

void ApplyTremor(Channel* c) {
    c->changes |= CHANGE_VOLUME;
    if (c->tremorCount > c->tremorOn) c->volumeOffset = Saturate32(-(int64_t)c->volume);
    if (c->tremorCount > c->tremorOn + c->tremorOff) c->tremorCount = 0;
    else c->tremorCount++;
}

namespace {

// FT2: ticks 1.. only, x + 1 on and y + 1 off; the mute is heard until a
// volume command, a note or an instrument (the cell's processing ends it).
void TremorStepFt2(Channel* c) {
    c->changes |= CHANGE_VOLUME;
    c->tremorMuted = c->tremorCount > c->tremorOn;
    if (c->tremorCount >= c->tremorOn + c->tremorOff + 1) c->tremorCount = 0;
    else c->tremorCount++;
}

}  // namespace

bool TonePortaInForce(const Cell* cell) {
    return cell->effect == XM_EFFECT_TONE_PORTA || cell->effect == XM_EFFECT_TONE_PORTA_VOLUME_SLIDE ||
           (cell->volume & XM_VOLUME_COMMAND_MASK) == XM_VOLUME_TONE_PORTA;
}

// ---- Volume column ---------------------------------------------------------

void VolumeColumnRow(Channel* c, uint8_t v) {
    int32_t y = v & 15;
    switch (v & XM_VOLUME_COMMAND_MASK) {
    case XM_VOLUME_SET: case XM_VOLUME_SET + 0x10: case XM_VOLUME_SET + 0x20: case XM_VOLUME_SET + 0x30:
        c->volume = v - XM_VOLUME_SET;
        break;
    case XM_VOLUME_SET_LAST:
        if (v == XM_VOLUME_SET_LAST) c->volume = 64;
        break;
    case XM_VOLUME_SLIDE_DOWN: case XM_VOLUME_FINE_SLIDE_DOWN: c->volume = ClampVolume((int64_t)c->volume - y); break;
    case XM_VOLUME_SLIDE_UP: case XM_VOLUME_FINE_SLIDE_UP: c->volume = ClampVolume((int64_t)c->volume + y); break;
    case XM_VOLUME_VIBRATO_SPEED: c->vibratoSpeed = (uint8_t)y; break;
    case XM_VOLUME_VIBRATO: c->vibratoDepth = (uint8_t)y; break;
    case XM_VOLUME_SET_PANNING: c->panning = 16 * y; c->changes |= CHANGE_PANNING; break;
    case XM_VOLUME_PANNING_SLIDE_LEFT: c->panning = Saturate32((int64_t)c->panning - y); c->changes |= CHANGE_PANNING; break;
    case XM_VOLUME_PANNING_SLIDE_RIGHT: c->panning = Saturate32((int64_t)c->panning + y); c->changes |= CHANGE_PANNING; break;
    case XM_VOLUME_TONE_PORTA:
        if (y != 0) c->tonePortaSpeed = (uint8_t)(16 * y);
        c->changes &= ~CHANGE_NEW_NOTE;
        c->portaTarget = c->notePeriod;
        break;
    default: break;
    }
}

void VolumeColumnTick(Channel* c, uint8_t v) {
    int32_t y = v & 15;
    switch (v & XM_VOLUME_COMMAND_MASK) {
    case XM_VOLUME_SLIDE_DOWN: c->volume = ClampVolume((int64_t)c->volume - y); c->changes |= CHANGE_VOLUME; break;
    case XM_VOLUME_SLIDE_UP: c->volume = ClampVolume((int64_t)c->volume + y); c->changes |= CHANGE_VOLUME; break;
    case XM_VOLUME_VIBRATO: c->vibratoDepth = (uint8_t)y; ApplyVibrato(c); break;
    case XM_VOLUME_PANNING_SLIDE_LEFT: c->panning = Saturate32((int64_t)c->panning - y); c->changes |= CHANGE_PANNING; break;
    case XM_VOLUME_PANNING_SLIDE_RIGHT: c->panning = Saturate32((int64_t)c->panning + y); c->changes |= CHANGE_PANNING; break;
    case XM_VOLUME_TONE_PORTA: TonePortaStep(c); break;
    default: break;
    }
}

// FT2: tick 0 sets, fine-slides and writes the vibrato and portamento
// memories; the slides wait for the later ticks. Fy takes its note as the
// target only when the cell has one, and beside a 3xx it doubles the speed
// (the effect column's own speed is then ignored).
void VolumeColumnRowFt2(Channel* c, const Cell* cell) {
    uint8_t v = cell->volume;
    int32_t y = v & 15;
    switch (v & XM_VOLUME_COMMAND_MASK) {
    case XM_VOLUME_SET: case XM_VOLUME_SET + 0x10: case XM_VOLUME_SET + 0x20: case XM_VOLUME_SET + 0x30:
        c->volume = v - XM_VOLUME_SET;
        break;
    case XM_VOLUME_SET_LAST:
        if (v == XM_VOLUME_SET_LAST) c->volume = 64;
        break;
    case XM_VOLUME_FINE_SLIDE_DOWN: c->volume = ClampVolume((int64_t)c->volume - y); break;
    case XM_VOLUME_FINE_SLIDE_UP: c->volume = ClampVolume((int64_t)c->volume + y); break;
    case XM_VOLUME_VIBRATO_SPEED: c->vibratoSpeed = (uint8_t)y; break;
    case XM_VOLUME_VIBRATO: c->vibratoDepth = (uint8_t)y; break;
    case XM_VOLUME_SET_PANNING: c->panning = 16 * y; c->changes |= CHANGE_PANNING; break;
    case XM_VOLUME_TONE_PORTA:
        if (y != 0) c->tonePortaSpeed = (uint8_t)(16 * y);
        if (cell->effect == XM_EFFECT_TONE_PORTA) c->tonePortaSpeed = (uint8_t)(c->tonePortaSpeed > 127 ? 255 : 2 * c->tonePortaSpeed);
        break;
    default: break;
    }
}

// FT2: Bx runs the vibrato at the depth in force (beside a 4xy that is the
// 4xy's), D0 sets the panning to 0, Fy is heard in semitones under glissando
// and, beside a 3xx, leaves the slide to it (at the doubled speed).
void VolumeColumnTickFt2(const Song& song, Channel* c, const Cell* cell) {
    uint8_t v = cell->volume;
    int32_t y = v & 15;
    switch (v & XM_VOLUME_COMMAND_MASK) {
    case XM_VOLUME_SLIDE_DOWN: c->volume = ClampVolume((int64_t)c->volume - y); c->changes |= CHANGE_VOLUME; break;
    case XM_VOLUME_SLIDE_UP: c->volume = ClampVolume((int64_t)c->volume + y); c->changes |= CHANGE_VOLUME; break;
    case XM_VOLUME_VIBRATO: VibratoStepFt2(song, c); break;
    case XM_VOLUME_PANNING_SLIDE_LEFT:
        c->panning = y == 0 ? 0 : ClampInt((int64_t)c->panning - y, 0, 255);
        c->changes |= CHANGE_PANNING;
        break;
    case XM_VOLUME_PANNING_SLIDE_RIGHT: c->panning = ClampInt((int64_t)c->panning + y, 0, 255); c->changes |= CHANGE_PANNING; break;
    case XM_VOLUME_TONE_PORTA:
        if (cell->effect != XM_EFFECT_TONE_PORTA) TonePortaStepFt2(song, c);
        break;
    default: break;
    }
}

// ---- FT2 mode's retriggers -----------------------------------------------------

// FT2's retrigger (E9x) restarts the volume envelope with the note, heard
// from its first point on this tick.
void RetriggerFt2(Channel* c, EffectContext* k) {
    c->changes |= CHANGE_PITCH | CHANGE_VOLUME | CHANGE_NEW_NOTE;
    c->volEnvTick = c->volEnvPoint = c->volEnvStep = 0;
    c->volEnvDone = 0;
    if (k->instrument->volumeType & XM_ENVELOPE_ON) StepEnvelope(*k->song, c, k->instrument, CHANGE_VOLUME);
}

// FT2: FT2's volume steps (x = 6 is v/2 + v/8), then the cell's set-volume
// again, on the count's restarts.
void RetrigStepFt2(Channel* c, EffectContext* k) {
    if (c->retrigInterval == 0) return;
    if (++c->retrigCount < c->retrigInterval) return;
    c->retrigCount = 0;
    int32_t v = c->volume;
    c->volume = ClampVolume(c->retrigVolume == 6 ? (v >> 1) + (v >> 3) : RetrigVolumeTable(c->retrigVolume, v));
    uint8_t set = k->cell->volume;
    if (set >= XM_VOLUME_SET && set <= XM_VOLUME_SET_LAST) c->volume = set - XM_VOLUME_SET;
    c->changes |= CHANGE_PITCH | CHANGE_VOLUME | CHANGE_NEW_NOTE;
}

// ---- Row handlers (tick 0) -----------------------------------------------------

namespace {

uint8_t Param(const EffectContext* k) { return k->cell->parameter; }

void Row1xx2xx(Channel* c, EffectContext* k) {
    if (Param(k) != 0) c->portaSpeed = Param(k);
}

// FT2: 2xx keeps a memory of its own.
void Row2xxFt2(Channel* c, EffectContext* k) {
    if (Param(k) != 0) c->portaDownSpeed = Param(k);
}

void Row3xx(Channel* c, EffectContext* k) {
    if (Param(k) != 0) c->tonePortaSpeed = Param(k);
    c->portaTarget = c->notePeriod;
    c->changes &= ~(CHANGE_PITCH | CHANGE_NEW_NOTE);
}

// FT2: only a note in the cell sets the target (the cell's processing does
// that); beside the volume column's Fy the speed is Fy's.
void Row3xxFt2(Channel* c, EffectContext* k) {
    bool volumePorta = (k->cell->volume & XM_VOLUME_COMMAND_MASK) == XM_VOLUME_TONE_PORTA;
    if (Param(k) != 0 && !volumePorta) c->tonePortaSpeed = Param(k);
}

void Row4xy(Channel* c, EffectContext* k) {
    if (k->x != 0) c->vibratoSpeed = k->x;
    if (k->y != 0) c->vibratoDepth = k->y;
    ApplyVibrato(c);
}

// FT2: tick 0 hears the vibrato where it stands, without moving it.
void Row4xyFt2(Channel* c, EffectContext* k) {
    if (k->x != 0) c->vibratoSpeed = k->x;
    if (k->y != 0) c->vibratoDepth = k->y;
    VibratoOutputFt2(*k->song, c);
}

void Row5xy(Channel* c, EffectContext* k) {
    if (Param(k) != 0) c->volSlide = Param(k);
    c->portaTarget = c->notePeriod;
    c->changes &= ~(CHANGE_PITCH | CHANGE_NEW_NOTE);
}

// FT2: the target comes from the cell's note only (the cell's processing).
void Row5xyFt2(Channel* c, EffectContext* k) {
    if (Param(k) != 0) c->volSlide = Param(k);
}

void Row6xy(Channel* c, EffectContext* k) {
    if (Param(k) != 0) c->volSlide = Param(k);
    ApplyVibrato(c);
}

void Row6xyFt2(Channel* c, EffectContext* k) {
    if (Param(k) != 0) c->volSlide = Param(k);
    VibratoOutputFt2(*k->song, c);
}

void Row7xy(Channel* c, EffectContext* k) {
    if (k->x != 0) c->tremoloSpeed = k->x;
    if (k->y != 0) c->tremoloDepth = k->y;
}

void Row7xyFt2(Channel* c, EffectContext* k) {
    Row7xy(c, k);
    TremoloOutputFt2(c);
}

void Row8xx(Channel* c, EffectContext* k) {
    c->panning = Param(k);
    c->changes |= CHANGE_PANNING;
}

void Row9xx(Channel* c, EffectContext* k) {
    if (Param(k) != 0) c->sampleOffset = Param(k) * 256;
    uint32_t end = k->sample->loopStart + k->sample->loopLength;
    Voice* v = c->voice;
    if ((uint32_t)c->sampleOffset < end) {
        // The offset belongs to the note this row starts. A row that starts
        // none (no note, or one held back by a tone portamento) must not
        // leave it waiting for some later note of the channel.
        if (c->changes & CHANGE_NEW_NOTE) v->startOffset = (uint32_t)c->sampleOffset;
    } else {
        c->changes &= ~CHANGE_NEW_NOTE;
        v->samplePos = 0;
        v->samplePosFrac = 0;
        v->startOffset = 0;
    }
}

// FT2: ignored beside a tone portamento, memory included; only a note that
// starts on tick 0 takes the offset, and one at or past the sample's usable
// length (its loop end when it loops) stops the channel.
void Row9xxFt2(Channel* c, EffectContext* k) {
    if (TonePortaInForce(k->cell)) return;
    if (Param(k) != 0) c->sampleOffset = Param(k) * 256;
    if (!(c->changes & CHANGE_NEW_NOTE)) return;
    uint32_t end = k->sample->loopStart + k->sample->loopLength;
    if ((uint32_t)c->sampleOffset < end) c->voice->startOffset = (uint32_t)c->sampleOffset;
    else k->sample = &k->state->silentSample;
}

void RowAxy(Channel* c, EffectContext* k) {
    if (Param(k) != 0) c->volSlide = Param(k);
}

void RowBxx(Channel*, EffectContext* k) {
    int32_t target = Param(k);
    k->song->nextOrder = target < PlayedSongLength(*k->song) ? target : 0;
    k->song->nextRow = 0;
    k->positionJump = 1;
}

// FT2: a jump goes to row 0, so a row an E6x left for the next pattern is dropped.
void RowBxxFt2(Channel* c, EffectContext* k) {
    RowBxx(c, k);
    k->song->carriedRow = 0;
}

void RowCxx(Channel* c, EffectContext* k) { c->volume = ClampVolume(Param(k)); }

void RowDxy(Channel*, EffectContext* k) {
    k->song->nextRow = 10 * k->x + k->y;
    if (!k->positionJump) {
        int32_t next = k->song->order + 1;
        k->song->nextOrder = next < PlayedSongLength(*k->song) ? next : 0;
    }
}

void RowDxyFt2(Channel* c, EffectContext* k) {
    RowDxy(c, k);
    k->song->carriedRow = 0;
}

void RowExy(Channel* c, EffectContext* k) {
    int32_t y = k->y;
    switch (k->x) {
    case XM_EXTENDED_FINE_PORTA_UP:
        if (y != 0) c->finePortaUp = (uint8_t)y;
        c->period = Saturate32((int64_t)c->period - 4 * c->finePortaUp);
        break;
    case XM_EXTENDED_FINE_PORTA_DOWN:
        if (y != 0) c->finePortaDown = (uint8_t)y;
        c->period = Saturate32((int64_t)c->period + 4 * c->finePortaDown);
        break;
    case XM_EXTENDED_VIBRATO_CONTROL: c->waveControl = (uint8_t)((c->waveControl & 0xF0) | y); break;
    case XM_EXTENDED_SET_FINETUNE: break;  // taken by the row's note trigger (RowFinetune)
    case XM_EXTENDED_PATTERN_LOOP:
        if (y == 0) {
            c->loopRow = k->song->row;
        } else if (c->loopCount == 0) {
            c->loopCount = (uint8_t)y;
            k->song->nextRow = c->loopRow;
        } else if (--c->loopCount > 0) {
            k->song->nextRow = c->loopRow;
        }
        break;
    case XM_EXTENDED_TREMOLO_CONTROL: c->waveControl = (uint8_t)((c->waveControl & 0x0F) | (y << 4)); break;
    case XM_EXTENDED_SET_PANNING: c->panning = 16 * y; c->changes |= CHANGE_PANNING; break;
    case XM_EXTENDED_FINE_VOLUME_UP:
        if (y != 0) c->fineVolSlide = (int8_t)-y;
        c->volume = ClampVolume((int64_t)c->volume - c->fineVolSlide);
        break;
    case XM_EXTENDED_FINE_VOLUME_DOWN:
        if (y != 0) c->fineVolSlide = (int8_t)y;
        c->volume = ClampVolume((int64_t)c->volume - c->fineVolSlide);
        break;
    case XM_EXTENDED_NOTE_DELAY:
        c->period = k->periodBefore;
        c->volume = k->volumeBefore;
        c->panning = k->panningBefore;
        c->changes = 0;
        break;
    case XM_EXTENDED_PATTERN_DELAY: k->song->extraTicks = y * k->song->speed; break;
    default: break;
    }
}

// FT2's E effects on tick 0, where they differ: E3x glissando; E6x's jump
// also names the row the next pattern starts at; E8x does nothing; E90
// retriggers on tick 0 and EC0 cuts there; EAy and EBy keep a memory each;
// EDy holds the whole cell back (the cell's processing), ED0 is no delay;
// EEx repeats the row x times (the first EEx of the row counts).
void RowExyFt2(Channel* c, EffectContext* k) {
    int32_t y = k->y;
    switch (k->x) {
    case XM_EXTENDED_GLISSANDO: c->glissando = (uint8_t)y; break;
    case XM_EXTENDED_PATTERN_LOOP: {
        bool jumps = y != 0 && c->loopCount != 1;
        RowExy(c, k);
        if (jumps) k->song->carriedRow = c->loopRow;
        break;
    }
    case XM_EXTENDED_SET_PANNING: break;
    case XM_EXTENDED_RETRIG:
        if (y == 0) RetriggerFt2(c, k);
        break;
    case XM_EXTENDED_FINE_VOLUME_UP:
        if (y != 0) c->fineVolUp = (uint8_t)y;
        c->volume = ClampVolume((int64_t)c->volume + c->fineVolUp);
        break;
    case XM_EXTENDED_FINE_VOLUME_DOWN:
        if (y != 0) c->fineVolDown = (uint8_t)y;
        c->volume = ClampVolume((int64_t)c->volume - c->fineVolDown);
        break;
    case XM_EXTENDED_NOTE_CUT:
        if (y == 0) c->volume = 0;
        break;
    case XM_EXTENDED_NOTE_DELAY: break;
    case XM_EXTENDED_PATTERN_DELAY:
        if (!k->song->repeatingRow && k->song->delayRepeats == 0) k->song->delayRepeats = y;
        break;
    default: RowExy(c, k); break;
    }
}

void RowFxx(Channel*, EffectContext* k) {
    uint8_t x = Param(k);
    if (x < 32) k->song->speed = x;
    else SetBpm(*k->song, x);
}

// FT2: F00 is ignored.
void RowFxxFt2(Channel* c, EffectContext* k) {
    if (Param(k) != 0) RowFxx(c, k);
}

void RowGxx(Channel*, EffectContext* k) { k->song->globalVolume = ClampVolume(Param(k)); }

// FT2: every channel hears the new global volume from the row's second tick.
void RowGxxFt2(Channel*, EffectContext* k) { k->song->pendingGlobalVolume = ClampVolume(Param(k)); }

void RowHxy(Channel*, EffectContext* k) {
    if (Param(k) != 0) k->song->globalVolumeSlide = Param(k);
}

// Moves the volume (kind CHANGE_VOLUME) or panning envelope to tick p.
void SetEnvelopePosition(Channel* c, const Instrument* ins, int kind, int32_t p) {
    const bool volume = kind == CHANGE_VOLUME;
    if (!((volume ? ins->volumeType : ins->panningType) & XM_ENVELOPE_ON)) return;
    uint8_t points = volume ? ins->volumePoints : ins->panningPoints;
    int32_t n = points > XM_ENVELOPE_POINTS ? (int32_t)XM_ENVELOPE_POINTS : points;
    if (n == 0) return;
    const EnvelopePoint* e = volume ? ins->volumeEnvelope : ins->panningEnvelope;
    int32_t& tick = volume ? c->volEnvTick : c->panEnvTick;
    int32_t& point = volume ? c->volEnvPoint : c->panEnvPoint;
    int32_t& step = volume ? c->volEnvStep : c->panEnvStep;
    int32_t& value = volume ? c->volEnvValue : c->panEnvValue;
    int32_t& output = volume ? c->volEnvVolume : c->panEnvPanning;
    uint8_t& done = volume ? c->volEnvDone : c->panEnvDone;
    int32_t j = 0;
    while (j <= n - 2 && p > e[j + 1].x) j++;
    if (j > n - 2) {
        done = 1;
        output = e[n - 1].y;
        return;
    }
    // Envelope values are 16-bit in the file, so the 16.16 arithmetic is done
    // in 64 bits and kept modulo 2^32, as the envelope step keeps it.
    int64_t dx = (int64_t)e[j + 1].x - e[j].x;
    int64_t slope = dx == 0 ? 0 : (((int64_t)e[j + 1].y - e[j].y) * 65536) / dx;
    done = 0;
    tick = p;
    step = (int32_t)(uint32_t)slope;
    value = (int32_t)(uint32_t)((int64_t)e[j].y * 65536 + (p - (int64_t)e[j].x) * step);
    output = value >> 16;
    point = j + 1;
}

void RowLxx(Channel* c, EffectContext* k) { SetEnvelopePosition(c, k->instrument, CHANGE_VOLUME, Param(k)); }

// FT2: the panning envelope moves too when the volume envelope has its
// sustain bit (the volume envelope's, not its own).
void RowLxxFt2(Channel* c, EffectContext* k) {
    SetEnvelopePosition(c, k->instrument, CHANGE_VOLUME, Param(k));
    if (k->instrument->volumeType & XM_ENVELOPE_SUSTAIN) SetEnvelopePosition(c, k->instrument, CHANGE_PANNING, Param(k));
}

void RowPxy(Channel* c, EffectContext* k) {
    if (Param(k) != 0) {
        c->panSlide = Param(k);
        c->changes |= CHANGE_PANNING;
    }
}

void RowRxy(Channel* c, EffectContext* k) {
    if (Param(k) != 0) {
        c->retrigVolume = k->x;
        c->retrigInterval = k->y;
    }
}

// FT2: R0y keeps the last x, Rx0 the last y; the counter counts tick 0 too.
void RowRxyFt2(Channel* c, EffectContext* k) {
    if (k->x != 0) c->retrigVolume = k->x;
    if (k->y != 0) c->retrigInterval = k->y;
    RetrigStepFt2(c, k);
}

void RowTxy(Channel* c, EffectContext* k) {
    if (Param(k) != 0) {
        c->tremorOn = k->x;
        c->tremorOff = k->y;
    }
    ApplyTremor(c);
}

// FT2: tick 0 does not count.
void RowTxyFt2(Channel* c, EffectContext* k) {
    if (Param(k) != 0) {
        c->tremorOn = k->x;
        c->tremorOff = k->y;
    }
}

void RowXxy(Channel* c, EffectContext* k) {
    if (k->x == XM_EXTRA_FINE_PORTA_UP) {
        if (k->y != 0) c->extraFinePortaUp = k->y;
        c->period = Saturate32((int64_t)c->period - c->extraFinePortaUp);
    } else if (k->x == XM_EXTRA_FINE_PORTA_DOWN) {
        if (k->y != 0) c->extraFinePortaDown = k->y;
        c->period = Saturate32((int64_t)c->period + c->extraFinePortaDown);
    }
}

}  // namespace

// Index: effect number, 0 to Z. Key off (K) is done by the cell's processing.
const EffectHandler rowHandlers[XM_EFFECTS] = {
    nullptr, Row1xx2xx, Row1xx2xx, Row3xx, Row4xy, Row5xy, Row6xy, Row7xy,
    Row8xx, Row9xx, RowAxy, RowBxx, RowCxx, RowDxy, RowExy, RowFxx,
    RowGxx, RowHxy, nullptr, nullptr, nullptr, RowLxx, nullptr, nullptr,
    nullptr, RowPxy, nullptr, RowRxy, nullptr, RowTxy, nullptr, nullptr,
    nullptr, RowXxy, nullptr, nullptr,
};

const EffectHandler rowHandlersFt2[XM_EFFECTS] = {
    nullptr, Row1xx2xx, Row2xxFt2, Row3xxFt2, Row4xyFt2, Row5xyFt2, Row6xyFt2, Row7xyFt2,
    Row8xx, Row9xxFt2, RowAxy, RowBxxFt2, RowCxx, RowDxyFt2, RowExyFt2, RowFxxFt2,
    RowGxxFt2, RowHxy, nullptr, nullptr, nullptr, RowLxxFt2, nullptr, nullptr,
    nullptr, RowPxy, nullptr, RowRxyFt2, nullptr, RowTxyFt2, nullptr, nullptr,
    nullptr, RowXxy, nullptr, nullptr,
};

void RunRowEffect(Channel* channel, EffectContext* context) {
    uint8_t e = context->cell->effect;
    const EffectHandler* handlers = context->song->dialect.rowHandlers;
    if (e < XM_EFFECTS && handlers[e]) handlers[e](channel, context);
}

// ---- Tick handlers (ticks 1 and later) ------------------------------------------

namespace {

void Tick0xy(Channel* c, EffectContext* k) {
    if (Param(k) == 0) return;
    int32_t phase = k->song->tick % 3;
    int32_t n = phase == 0 ? 0 : phase == 1 ? k->x : k->y;
    if (k->song->flags & XM_FLAG_LINEAR_TABLE) {
        c->periodOffset = 64 * n;
    } else {
        c->periodOffset = AmigaPeriod(c->realNote + n, k->sample) -
                          AmigaPeriod(c->realNote, k->sample);
    }
    c->changes |= CHANGE_PITCH;
}

// FT2: nothing on the row's first tick; then by the ticks left in the row,
// reading FT2's 16-entry table past its end from 16 ticks left on. A
// nonzero step is heard from the semitone nearest the (slid) period, up to
// note 96.
void Tick0xyFt2(Channel* c, EffectContext* k) {
    if (Param(k) == 0) return;
    int32_t left = k->song->speed - k->song->tick;
    int32_t n = left < 1 || left == 16 ? 0 : left > 16 ? k->y : left % 3 == 0 ? 0 : left % 3 == 1 ? k->x : k->y;
    if (n == 0) {
        c->periodOffset = 0;
        c->changes |= CHANGE_PITCH;
        return;
    }
    int32_t note = NearestNote(*k->song, c->period, c->finetune, c->realNote) + n;
    SetHeardPeriod(*k->song, c, NotePeriod(*k->song, note > 96 ? 96 : note, c->finetune));
}

void Tick1xx(Channel* c, EffectContext*) {
    int64_t period = (int64_t)c->period - 4 * c->portaSpeed;
    c->period = period < 1 ? 1 : Saturate32(period);
    c->periodOffset = 0;
    c->changes |= CHANGE_PITCH;
}

void Tick2xx(Channel* c, EffectContext*) {
    int64_t period = (int64_t)c->period + 4 * c->portaSpeed;
    c->period = period < 1 ? 1 : Saturate32(period);
    c->periodOffset = 0;
    c->changes |= CHANGE_PITCH;
}

// FT2: its own memory, and the period is 16 bits: it wraps past 65535.
void Tick2xxFt2(Channel* c, EffectContext*) {
    c->period = (int32_t)(((int64_t)c->period + 4 * c->portaDownSpeed) & 0xFFFF);
    c->periodOffset = 0;
    c->changes |= CHANGE_PITCH;
}

void Tick3xx(Channel* c, EffectContext*) { TonePortaStep(c); }
void Tick3xxFt2(Channel* c, EffectContext* k) { TonePortaStepFt2(*k->song, c); }
void Tick4xy(Channel* c, EffectContext*) { ApplyVibrato(c); }
void Tick4xyFt2(Channel* c, EffectContext* k) { VibratoStepFt2(*k->song, c); }

void Tick5xy(Channel* c, EffectContext*) {
    TonePortaStep(c);
    VolumeSlideStep(c);
}

void Tick5xyFt2(Channel* c, EffectContext* k) {
    TonePortaStepFt2(*k->song, c);
    VolumeSlideStep(c);
}

void Tick6xy(Channel* c, EffectContext*) {
    ApplyVibrato(c);
    VolumeSlideStep(c);
}

void Tick6xyFt2(Channel* c, EffectContext* k) {
    VibratoStepFt2(*k->song, c);
    VolumeSlideStep(c);
}

void Tick7xy(Channel* c, EffectContext*) { ApplyTremolo(c); }
void Tick7xyFt2(Channel* c, EffectContext*) { TremoloStepFt2(c); }
void TickAxy(Channel* c, EffectContext*) { VolumeSlideStep(c); }

// The note delay's start on tick y: the row's note begins as if triggered now,
// at the sample's volume. With an instrument byte it also takes the sample's
// panning, and its pitch from the sample the row selected: a cell with an
// instrument but no note restarts the last note on the new sample, whose
// relative note and finetune the stored notePeriod does not know. Without
// one the channel keeps the panning from before the row.
void StartDelayedNote(Channel* c, EffectContext* k) {
    const Cell* cell = k->cell;
    const Sample* smp = k->sample;
    c->fadeoutVolume = 65536;
    c->volume = ClampVolume(smp->volume);
    c->volEnvVolume = c->volEnvVolume > 9 ? 64 : 0;
    RestartEnvelopes(c);
    if (cell->instrument != 0) {
        c->panning = smp->panning;
        c->changes |= CHANGE_PANNING;
        // Under a tone portamento the instrument was not stored and
        // notePeriod is the slide's target: leave it.
        if (!TonePortaInForce(cell)) {
            int32_t note = c->note + smp->relativeNote;
            c->realNote = (uint8_t)(note & 255);
            c->notePeriod = NotePeriod(*k->song, note, smp->finetune);
        }
    }
    c->period = c->notePeriod;
    c->changes |= CHANGE_PITCH | CHANGE_VOLUME | CHANGE_NEW_NOTE;
    VolumeColumnRow(c, cell->volume);
}

void TickExy(Channel* c, EffectContext* k) {
    int32_t tick = k->song->tick;
    switch (k->x) {
    case XM_EXTENDED_RETRIG:
        if (k->y != 0 && tick % k->y == 0)
            c->changes |= CHANGE_PITCH | CHANGE_VOLUME | CHANGE_NEW_NOTE;
        break;
    case XM_EXTENDED_NOTE_CUT:
        if (tick == k->y) {
            c->volume = 0;
            c->changes |= CHANGE_VOLUME;
        }
        break;
    case XM_EXTENDED_NOTE_DELAY:
        // Until the delayed note starts the voice hears nothing of the row;
        // from its start on, its envelopes, fade-out and slides reach it as
        // on any tick. ED0 never starts.
        if (tick == k->y) StartDelayedNote(c, k);
        else if (k->y == 0 || tick < k->y) c->changes = 0;
        break;
    default: break;
    }
}

// FT2's delayed start at tick y: the stored note (none: the last note again,
// a key-off: a key-off), the sample's volume and panning only with an
// instrument, the envelopes, fade-out and auto-vibrato restarted in any case
// and heard from their start, then the volume column's set-volume or
// set-panning. Beside Fy the note starts all the same.
void StartDelayedNoteFt2(Channel* c, EffectContext* k) {
    const Cell* cell = k->cell;
    uint8_t n = cell->note;
    if (cell->instrument >= 1 && cell->instrument <= XM_MAX_INSTRUMENTS) c->instrument = (uint8_t)(cell->instrument - 1);
    if (n == 0) n = (uint8_t)(c->note + XM_NOTE_FIRST);
    if (n <= XM_NOTE_LAST) TriggerNoteFt2(c, k, n);
    else KeyOffFt2(c, k->instrument);
    if (cell->instrument != 0) ResetToSampleFt2(c, k->sample);
    RestartInstrumentFt2(c);
    if (k->instrument->volumeType & XM_ENVELOPE_ON) StepEnvelope(*k->song, c, k->instrument, CHANGE_VOLUME);
    if (k->instrument->panningType & XM_ENVELOPE_ON) StepEnvelope(*k->song, c, k->instrument, CHANGE_PANNING);
    uint8_t v = cell->volume;
    if (v >= XM_VOLUME_SET && v <= XM_VOLUME_SET_LAST) c->volume = v - XM_VOLUME_SET;
    if ((v & XM_VOLUME_COMMAND_MASK) == XM_VOLUME_SET_PANNING) c->panning = 16 * (v & 15);
    c->changes |= CHANGE_PITCH | CHANGE_VOLUME | CHANGE_PANNING;
}

// FT2: E9x retriggers the volume envelope with the note; EDy as above (ED0
// never waits).
void TickExyFt2(Channel* c, EffectContext* k) {
    int32_t tick = k->song->tick;
    switch (k->x) {
    case XM_EXTENDED_RETRIG:
        if (k->y != 0 && tick % k->y == 0) RetriggerFt2(c, k);
        break;
    case XM_EXTENDED_NOTE_CUT:
        if (tick == k->y) {
            c->volume = 0;
            c->changes |= CHANGE_VOLUME;
        }
        break;
    case XM_EXTENDED_NOTE_DELAY:
        if (k->y != 0 && tick == k->y) StartDelayedNoteFt2(c, k);
        break;
    default: break;
    }
}

// FT2: Kxx keys off at tick xx (K00 is the cell's, on tick 0).
void TickKxxFt2(Channel* c, EffectContext* k) {
    if (k->song->tick == Param(k)) KeyOffFt2(c, k->instrument);
}

void TickHxy(Channel*, EffectContext* k) {
    uint32_t m = k->song->globalVolumeSlide;
    int64_t change = (m >> 4) ? (int64_t)(m >> 4) : -(int64_t)(m & 15);
    k->song->globalVolume = ClampVolume((int64_t)k->song->globalVolume + change);
}

void TickPxy(Channel* c, EffectContext*) {
    int64_t up = c->panSlide >> 4, down = c->panSlide & 15;
    // 64 bits: the volume column's slides may have left panning at a 32-bit limit.
    if (up != 0) {
        int64_t p = (int64_t)c->panning + up;
        c->panning = p > 255 ? 255 : (int32_t)p;
    } else {
        int64_t p = (int64_t)c->panning - down;
        c->panning = p < 0 ? 0 : (int32_t)p;
    }
    c->changes |= CHANGE_PANNING;
}

void TickRxy(Channel* c, EffectContext* k) {
    if (c->retrigInterval == 0 || k->song->tick % c->retrigInterval != 0) return;
    c->changes |= CHANGE_NEW_NOTE;
    if (c->retrigVolume != 0) {
        c->changes |= CHANGE_VOLUME;
        c->volume = ClampVolume(RetrigVolumeTable(c->retrigVolume, c->volume));
    }
}

void TickRxyFt2(Channel* c, EffectContext* k) { RetrigStepFt2(c, k); }

void TickTxy(Channel* c, EffectContext*) { ApplyTremor(c); }
void TickTxyFt2(Channel* c, EffectContext*) { TremorStepFt2(c); }

}  // namespace

const EffectHandler tickHandlers[XM_EFFECTS] = {
    Tick0xy, Tick1xx, Tick2xx, Tick3xx, Tick4xy, Tick5xy, Tick6xy, Tick7xy,
    nullptr, nullptr, TickAxy, nullptr, nullptr, nullptr, TickExy, nullptr,
    nullptr, TickHxy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, TickPxy, nullptr, TickRxy, nullptr, TickTxy, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

const EffectHandler tickHandlersFt2[XM_EFFECTS] = {
    Tick0xyFt2, Tick1xx, Tick2xxFt2, Tick3xxFt2, Tick4xyFt2, Tick5xyFt2, Tick6xyFt2, Tick7xyFt2,
    nullptr, nullptr, TickAxy, nullptr, nullptr, nullptr, TickExyFt2, nullptr,
    nullptr, TickHxy, nullptr, nullptr, TickKxxFt2, nullptr, nullptr, nullptr,
    nullptr, TickPxy, nullptr, TickRxyFt2, nullptr, TickTxyFt2, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

// The volume commands of every tick (as VolumeColumnTick and
// VolumeColumnTickFt2 take them) and the effects with a tick handler, but an
// arpeggio of 00.
bool ActsOnLaterTicks(const Song& song, const Cell* cell) {
    switch (cell->volume & XM_VOLUME_COMMAND_MASK) {
    case XM_VOLUME_SLIDE_DOWN: case XM_VOLUME_SLIDE_UP: case XM_VOLUME_VIBRATO:
    case XM_VOLUME_PANNING_SLIDE_LEFT: case XM_VOLUME_PANNING_SLIDE_RIGHT: case XM_VOLUME_TONE_PORTA:
        return true;
    default:
        break;
    }
    uint8_t e = cell->effect;
    if (e == 0) return cell->parameter != 0;
    return e <= XM_EFFECT_TREMOR && song.dialect.tickHandlers[e] != nullptr;
}

void RunTickEffect(Channel* channel, EffectContext* context) {
    uint8_t e = context->cell->effect;
    const EffectHandler* handlers = context->song->dialect.tickHandlers;
    if (e < XM_EFFECTS && handlers[e]) handlers[e](channel, context);
}
