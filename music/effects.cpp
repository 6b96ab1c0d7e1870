// Pattern effects: one row handler and one tick handler per effect, dispatched
// from two tables indexed by the effect number. Parameters are taken as given;
// only portamento up/down (period >= 1) and Pxy (panning 0..255) clamp, the
// voice update clamps whatever it derives from the rest.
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

void VolumeSlideStep(Channel* c) {
    uint32_t up = c->volSlide >> 4, down = c->volSlide & 15;
    c->volume = Saturate32((int64_t)c->volume + (up != 0 ? (int64_t)up : -(int64_t)down));
    c->changes |= CHANGE_VOLUME;
}

void ApplyTremor(Channel* c) {
    c->changes |= CHANGE_VOLUME;
    if (c->tremorCount > c->tremorOn) c->volumeOffset = Saturate32(-(int64_t)c->volume);
    if (c->tremorCount > c->tremorOn + c->tremorOff) c->tremorCount = 0;
    else c->tremorCount++;
}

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
    case XM_VOLUME_SLIDE_DOWN: case XM_VOLUME_FINE_SLIDE_DOWN: c->volume = Saturate32((int64_t)c->volume - y); break;
    case XM_VOLUME_SLIDE_UP: case XM_VOLUME_FINE_SLIDE_UP: c->volume = Saturate32((int64_t)c->volume + y); break;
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
    case XM_VOLUME_SLIDE_DOWN: c->volume = Saturate32((int64_t)c->volume - y); c->changes |= CHANGE_VOLUME; break;
    case XM_VOLUME_SLIDE_UP: c->volume = Saturate32((int64_t)c->volume + y); c->changes |= CHANGE_VOLUME; break;
    case XM_VOLUME_VIBRATO: c->vibratoDepth = (uint8_t)y; ApplyVibrato(c); break;
    case XM_VOLUME_PANNING_SLIDE_LEFT: c->panning = Saturate32((int64_t)c->panning - y); c->changes |= CHANGE_PANNING; break;
    case XM_VOLUME_PANNING_SLIDE_RIGHT: c->panning = Saturate32((int64_t)c->panning + y); c->changes |= CHANGE_PANNING; break;
    case XM_VOLUME_TONE_PORTA: TonePortaStep(c); break;
    default: break;
    }
}

// ---- Row handlers (tick 0) -----------------------------------------------------

typedef void (*EffectHandler)(Channel*, EffectContext*);

namespace {

uint8_t Param(const EffectContext* k) { return k->cell->parameter; }

void Row1xx2xx(Channel* c, EffectContext* k) {
    if (Param(k) != 0) c->portaSpeed = Param(k);
}

void Row3xx(Channel* c, EffectContext* k) {
    if (Param(k) != 0) c->tonePortaSpeed = Param(k);
    c->portaTarget = c->notePeriod;
    c->changes &= ~(CHANGE_PITCH | CHANGE_NEW_NOTE);
}

void Row4xy(Channel* c, EffectContext* k) {
    if (k->x != 0) c->vibratoSpeed = k->x;
    if (k->y != 0) c->vibratoDepth = k->y;
    ApplyVibrato(c);
}

void Row5xy(Channel* c, EffectContext* k) {
    if (Param(k) != 0) c->volSlide = Param(k);
    c->portaTarget = c->notePeriod;
    c->changes &= ~(CHANGE_PITCH | CHANGE_NEW_NOTE);
}

void Row6xy(Channel* c, EffectContext* k) {
    if (Param(k) != 0) c->volSlide = Param(k);
    ApplyVibrato(c);
}

void Row7xy(Channel* c, EffectContext* k) {
    if (k->x != 0) c->tremoloSpeed = k->x;
    if (k->y != 0) c->tremoloDepth = k->y;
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

void RowAxy(Channel* c, EffectContext* k) {
    if (Param(k) != 0) c->volSlide = Param(k);
}

void RowBxx(Channel*, EffectContext* k) {
    int32_t target = Param(k);
    k->song->nextOrder = target < PlayedSongLength(*k->song) ? target : 0;
    k->song->nextRow = 0;
    k->positionJump = 1;
}

void RowCxx(Channel* c, EffectContext* k) { c->volume = Param(k); }

void RowDxy(Channel*, EffectContext* k) {
    k->song->nextRow = 10 * k->x + k->y;
    if (!k->positionJump) {
        int32_t next = k->song->order + 1;
        k->song->nextOrder = next < PlayedSongLength(*k->song) ? next : 0;
    }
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
        c->volume = Saturate32((int64_t)c->volume - c->fineVolSlide);
        break;
    case XM_EXTENDED_FINE_VOLUME_DOWN:
        if (y != 0) c->fineVolSlide = (int8_t)y;
        c->volume = Saturate32((int64_t)c->volume - c->fineVolSlide);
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

void RowFxx(Channel*, EffectContext* k) {
    uint8_t x = Param(k);
    if (x < 32) k->song->speed = x;
    else SetBpm(*k->song, x);
}

void RowGxx(Channel*, EffectContext* k) { k->song->globalVolume = Param(k); }

void RowHxy(Channel*, EffectContext* k) {
    if (Param(k) != 0) k->song->globalVolumeSlide = Param(k);
}

void RowLxx(Channel* c, EffectContext* k) {
    const Instrument* ins = k->instrument;
    if (!(ins->volumeType & XM_ENVELOPE_ON)) return;
    int32_t n = ins->volumePoints > XM_ENVELOPE_POINTS ? (int32_t)XM_ENVELOPE_POINTS : ins->volumePoints;
    if (n == 0) return;
    const EnvelopePoint* e = ins->volumeEnvelope;
    int32_t p = Param(k);
    int32_t j = 0;
    while (j <= n - 2 && p > e[j + 1].x) j++;
    if (j > n - 2) {
        c->volEnvDone = 1;
        c->volEnvVolume = e[n - 1].y;
        return;
    }
    // Envelope values are 16-bit in the file, so the 16.16 arithmetic is done
    // in 64 bits and kept modulo 2^32, as the envelope step keeps it.
    int64_t dx = (int64_t)e[j + 1].x - e[j].x;
    int64_t step = dx == 0 ? 0 : (((int64_t)e[j + 1].y - e[j].y) * 65536) / dx;
    c->volEnvDone = 0;
    c->volEnvTick = p;
    c->volEnvStep = (int32_t)(uint32_t)step;
    c->volEnvValue = (int32_t)(uint32_t)((int64_t)e[j].y * 65536 + (p - (int64_t)e[j].x) * c->volEnvStep);
    c->volEnvVolume = c->volEnvValue >> 16;
    c->volEnvPoint = j + 1;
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

void RowTxy(Channel* c, EffectContext* k) {
    if (Param(k) != 0) {
        c->tremorOn = k->x;
        c->tremorOff = k->y;
    }
    ApplyTremor(c);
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

// Index: effect number, 0 to Z. Key off (K) is done by ProcessRow itself.
const EffectHandler rowHandlers[XM_EFFECTS] = {
    nullptr, Row1xx2xx, Row1xx2xx, Row3xx, Row4xy, Row5xy, Row6xy, Row7xy,
    Row8xx, Row9xx, RowAxy, RowBxx, RowCxx, RowDxy, RowExy, RowFxx,
    RowGxx, RowHxy, nullptr, nullptr, nullptr, RowLxx, nullptr, nullptr,
    nullptr, RowPxy, nullptr, RowRxy, nullptr, RowTxy, nullptr, nullptr,
    nullptr, RowXxy, nullptr, nullptr,
};

}  // namespace

void RunRowEffect(Channel* channel, EffectContext* context) {
    uint8_t e = context->cell->effect;
    if (e < XM_EFFECTS && rowHandlers[e]) rowHandlers[e](channel, context);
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

void Tick3xx(Channel* c, EffectContext*) { TonePortaStep(c); }
void Tick4xy(Channel* c, EffectContext*) { ApplyVibrato(c); }

void Tick5xy(Channel* c, EffectContext*) {
    TonePortaStep(c);
    VolumeSlideStep(c);
}

void Tick6xy(Channel* c, EffectContext*) {
    ApplyVibrato(c);
    VolumeSlideStep(c);
}

void Tick7xy(Channel* c, EffectContext*) { ApplyTremolo(c); }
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
    c->volume = smp->volume;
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

void TickHxy(Channel*, EffectContext* k) {
    uint32_t m = k->song->globalVolumeSlide;
    int64_t change = (m >> 4) ? (int64_t)(m >> 4) : -(int64_t)(m & 15);
    k->song->globalVolume = Saturate32((int64_t)k->song->globalVolume + change);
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
        c->volume = RetrigVolumeTable(c->retrigVolume, c->volume);
    }
}

void TickTxy(Channel* c, EffectContext*) { ApplyTremor(c); }

const EffectHandler tickHandlers[XM_EFFECTS] = {
    Tick0xy, Tick1xx, Tick2xx, Tick3xx, Tick4xy, Tick5xy, Tick6xy, Tick7xy,
    nullptr, nullptr, TickAxy, nullptr, nullptr, nullptr, TickExy, nullptr,
    nullptr, TickHxy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, TickPxy, nullptr, TickRxy, nullptr, TickTxy, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

void RunTickEffect(Channel* channel, EffectContext* context) {
    uint8_t e = context->cell->effect;
    if (e < XM_EFFECTS && tickHandlers[e]) tickHandlers[e](channel, context);
}
