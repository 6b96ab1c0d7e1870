// The sequencer: walks orders, rows and ticks, decodes cells, triggers notes
// and instruments, dispatches the effects and hands each channel to the voice
// update once per tick. Runs on the rendering thread only; the one input from
// another thread is the order-jump request, a single atomic word.
#include <string.h>

#include "effects.h"

namespace {

// Bit 31 of the order-jump request: a request is pending; bits 0..15: the order index asked for.
const uint32_t JUMP_PENDING = 0x80000000u;

// nextOrder once a once-through song is over: the next row start ends it, so
// the last row plays all its ticks first.
const int32_t SONG_OVER = -2;

}  // namespace

void RequestOrderJump(SongState& state, int32_t order) {
    state.sequencer.orderJumpRequest = JUMP_PENDING | ((uint32_t)order & 0xFFFFu);
}

void ClearOrderJump(SongState& state) { state.sequencer.orderJumpRequest = 0; }

int32_t PlayedSongLength(const Song& song) {
    uint32_t length = song.songLength;
    if (length == 0) return 1;
    return length > XM_ORDERS ? (int32_t)XM_ORDERS : (int32_t)length;
}

namespace {

Pattern* CurrentPattern(Song& song) { return &song.patterns[song.orders[song.order]]; }

Instrument* InstrumentNumber(SongState& state, uint8_t number) {
    Song& song = state.song;
    if (song.instruments == nullptr || number >= (song.instrumentCount & 255)) return &state.blankInstrument;
    return &song.instruments[number];
}

Instrument* SelectInstrument(SongState& state, const Channel* c) { return InstrumentNumber(state, c->instrument); }

Sample* NoteSample(SongState& state, const Instrument* ins, uint8_t note) {
    uint8_t k = ins->sampleMap[note];
    if (k < XM_INSTRUMENT_SAMPLES && ins->samples[k]) return ins->samples[k];
    return &state.silentSample;
}

Sample* SelectSample(SongState& state, const Instrument* ins, const Channel* c) {
    return NoteSample(state, ins, c->note);
}

bool HasCells(const Pattern* p) { return p->cells != nullptr && p->rows != 0; }

void FadeOut(Channel* c, const Instrument* ins) {
    c->fadeoutVolume -= ins->fadeout;
    if (c->fadeoutVolume < 0) c->fadeoutVolume = 0;
}

// Instrument trigger: volume, panning, envelopes and the key from the sample.
void ResetFromSample(Channel* c, const Sample* smp) {
    c->volume = ClampVolume(smp->volume);
    c->panning = smp->panning;
    c->volEnvVolume = 64;
    c->panEnvPanning = 32;
    c->fadeoutVolume = 65536;
    RestartEnvelopes(c);
    c->changes |= CHANGE_VOLUME | CHANGE_PANNING;
}

// E5y tunes the note beside it, on this channel only: (y - 8) sixteenths of
// the finetune's range, -128..+112. The sample's own finetune is left as
// loaded, so other channels and later notes do not hear it.
int32_t RowFinetune(const Cell* cell, const Sample* smp) {
    if (cell->effect == XM_EFFECT_EXTENDED && (cell->parameter >> 4) == XM_EXTENDED_SET_FINETUNE) return ((cell->parameter & 15) - 8) * 16;
    return smp->finetune;
}

// Follows the row handlers' choice of successor, in channel order: a later
// Bxx replaces the target, a Dxy after a Bxx keeps it.
void NoteFlow(SongState& state, const Song& song, const Channel* c, uint8_t e, uint8_t x, bool positionJumpBefore) {
    SequencerState& flow = state.sequencer;
    if (e == XM_EFFECT_POSITION_JUMP) {
        flow.jumpPastEnd = x >= PlayedSongLength(song);
    } else if (e == XM_EFFECT_PATTERN_BREAK) {
        if (!positionJumpBefore) flow.jumpPastEnd = song.order + 1 >= PlayedSongLength(song);
    } else if (e == XM_EFFECT_EXTENDED && (x >> 4) == XM_EXTENDED_PATTERN_LOOP && (x & 15) != 0 && c->loopCount != 0) {
        flow.patternLoopJumped = 1;
    }
}

}  // namespace

void WatchForLoops(SongState& state, int on) {
    LoopWatch& watch = state.loopWatch;
    watch.watching = on != 0;
    memset(watch.playedRows, 0, sizeof watch.playedRows);
    watch.reached = 0;
    watch.point = 0;
    watch.loopFlowCount = 0;
    watch.loopAtNextRow = 0;
}

int TakeLoopPoint(SongState& state, uint32_t* position) {
    LoopWatch& watch = state.loopWatch;
    if (!watch.reached) return 0;
    watch.reached = 0;
    *position = watch.point;
    return 1;
}

namespace {

// Books the row that has just begun; a row already booked is a loop point,
// and the booking starts over from it.
void BookRow(SongState& state, int32_t order, int32_t row) {
    LoopWatch& watch = state.loopWatch;
    if (!watch.watching || order < 0 || order > 255 || row < 0 || row > 255) return;
    uint32_t bit = (uint32_t)order * 256 + (uint32_t)row;
    if ((watch.playedRows[bit >> 3] & (1u << (bit & 7))) || watch.loopAtNextRow) {
        memset(watch.playedRows, 0, sizeof watch.playedRows);
        watch.loopFlowCount = 0;
        watch.loopAtNextRow = 0;
        watch.reached = 1;
        watch.point = (uint32_t)order << 16 | (uint32_t)row;
    }
    watch.playedRows[bit >> 3] |= (uint8_t)(1u << (bit & 7));
}

// Books the flow after an E6x jump back; one seen before makes the next row
// start a loop point. A full record starts over (a loop longer than it goes
// unnoticed, as it did before).
void BookLoopFlow(SongState& state) {
    const Song& song = state.song;
    LoopWatch& watch = state.loopWatch;
    if (!watch.watching) return;
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](uint32_t v) { h = (h ^ v) * 0x100000001b3ull; };
    mix((uint32_t)song.order);
    mix((uint32_t)song.row);
    mix((uint32_t)song.nextRow);
    mix((uint32_t)song.carriedRow);
    for (uint32_t i = 0; i < song.channelCount; i++) {
        mix((uint32_t)song.channels[i].loopRow);
        mix(song.channels[i].loopCount);
    }
    for (uint32_t i = 0; i < watch.loopFlowCount; i++)
        if (watch.loopFlows[i] == h) {
            watch.loopAtNextRow = 1;
            return;
        }
    if (watch.loopFlowCount == sizeof watch.loopFlows / sizeof watch.loopFlows[0]) watch.loopFlowCount = 0;
    watch.loopFlows[watch.loopFlowCount++] = h;
}

// An E6x jump back plays rows from..to of the order again: they are unbooked.
void UnbookRows(SongState& state, int32_t order, int32_t from, int32_t to) {
    LoopWatch& watch = state.loopWatch;
    if (!watch.watching || order < 0 || order > 255) return;
    if (from < 0) from = 0;
    if (to > 255) to = 255;
    for (int32_t row = from; row <= to; row++) {
        uint32_t bit = (uint32_t)order * 256 + (uint32_t)row;
        watch.playedRows[bit >> 3] &= (uint8_t)~(1u << (bit & 7));
    }
}

}  // namespace

namespace {

// The default dialect's tick 0 of one cell.
void ProcessCell(Channel* c, EffectContext* k) {
    SongState& state = *k->state;
    Song& song = state.song;
    const Cell* cell = k->cell;
    uint8_t n = cell->note, e = cell->effect, x = cell->parameter;
    bool tonePorta = TonePortaInForce(cell);
    if (!tonePorta) {
        if (cell->instrument >= 1 && cell->instrument <= XM_MAX_INSTRUMENTS) c->instrument = (uint8_t)(cell->instrument - 1);
        if (n >= XM_NOTE_FIRST && n <= XM_NOTE_LAST) c->note = (uint8_t)(n - XM_NOTE_FIRST);
    }
    Instrument* ins = SelectInstrument(state, c);
    Sample* smp = SelectSample(state, ins, c);
    k->instrument = ins;
    k->sample = smp;
    k->periodBefore = c->period;
    k->volumeBefore = c->volume;
    k->panningBefore = c->panning;

    // The last tremolo offset becomes part of the volume when tremolo ends.
    if (e != XM_EFFECT_TREMOLO && c->lastEffect == XM_EFFECT_TREMOLO) c->volume = ClampVolume((int64_t)c->volume + c->volumeOffset);
    c->lastEffect = e;
    c->volumeOffset = 0;
    c->periodOffset = 0;
    c->changes = CHANGE_PITCH | CHANGE_VOLUME;

    if (n >= XM_NOTE_FIRST && n <= XM_NOTE_LAST) {
        int32_t note = (n - XM_NOTE_FIRST) + smp->relativeNote;
        c->realNote = (uint8_t)(note & 255);
        c->notePeriod = NotePeriod(song, note, RowFinetune(cell, smp));
        if (!tonePorta) c->period = c->notePeriod;
        c->changes |= CHANGE_NEW_NOTE;
    }
    if (cell->instrument != 0) ResetFromSample(c, smp);
    VolumeColumnRow(c, cell->volume);
    if (n >= XM_NOTE_KEY_OFF || e == XM_EFFECT_KEY_OFF) c->keyOff = 1;

    if (ins->volumeType & XM_ENVELOPE_ON) StepEnvelope(song, c, ins, CHANGE_VOLUME);
    else if (c->keyOff) c->volEnvVolume = 0;
    if (ins->panningType & XM_ENVELOPE_ON) StepEnvelope(song, c, ins, CHANGE_PANNING);
    if (c->keyOff) FadeOut(c, ins);

    bool positionJumpBefore = k->positionJump != 0;
    if (e >= XM_EFFECT_PORTA_UP && e <= XM_EFFECT_EXTRA_FINE_PORTA) RunRowEffect(c, k);
    NoteFlow(state, song, c, e, x, positionJumpBefore);
    UpdateVoice(state, c, k->sample, ins);
}

}  // namespace

// ---- FT2 mode's notes and instruments -------------------------------------------

bool TriggerNoteFt2(Channel* c, EffectContext* k, uint8_t n) {
    SongState& state = *k->state;
    Song& song = state.song;
    Instrument* ins = SelectInstrument(state, c);
    Sample* smp = NoteSample(state, ins, (uint8_t)(n - XM_NOTE_FIRST));
    int32_t note = (n - XM_NOTE_FIRST) + smp->relativeNote;
    if (note < 0 || note > 118) return false;
    c->note = (uint8_t)(n - XM_NOTE_FIRST);
    c->soundingInstrument = c->instrument;
    c->realNote = (uint8_t)note;
    c->finetune = (int8_t)RowFinetune(k->cell, smp);
    c->notePeriod = NotePeriod(song, note, c->finetune);
    c->period = c->notePeriod;
    c->fadeoutVolume = 65536;
    c->retrigCount = 0;
    c->tremorMuted = 0;
    c->heldPeriodOffset = 0;
    if (((c->waveControl >> 4) & 15) < 4) c->tremoloPos = 0;
    if ((c->waveControl & 15) < 4) c->vibratoPos = 0;
    c->changes |= CHANGE_PITCH | CHANGE_NEW_NOTE;
    k->instrument = ins;
    k->sample = smp;
    return true;
}

void KeyOffFt2(Channel* c, const Instrument* ins) {
    c->keyOff = 1;
    if (!(ins->volumeType & XM_ENVELOPE_ON)) {
        c->volume = 0;
        c->changes |= CHANGE_VOLUME;
    }
}

void ResetToSampleFt2(Channel* c, const Sample* smp) {
    c->volume = ClampVolume(smp->volume);
    c->panning = smp->panning;
    c->changes |= CHANGE_VOLUME | CHANGE_PANNING;
}

void RestartInstrumentFt2(Channel* c) {
    c->volEnvTick = c->volEnvPoint = c->volEnvStep = 0;
    c->panEnvTick = c->panEnvPoint = c->panEnvStep = 0;
    c->autoVibratoSweep = c->autoVibratoPos = 0;
    c->keyOff = c->volEnvDone = c->panEnvDone = c->panSustainHeld = 0;
    c->volEnvVolume = 64;
    c->panEnvPanning = 32;
    c->fadeoutVolume = 65536;
}

namespace {

// A command that sets or slides the channel volume: it ends a tremor's mute.
bool VolumeCommand(const Cell* cell) {
    uint8_t v = cell->volume, e = cell->effect, x = cell->parameter >> 4;
    return (v >= XM_VOLUME_SET && v <= XM_VOLUME_SET_LAST) || (v >= XM_VOLUME_SLIDE_DOWN && v < XM_VOLUME_VIBRATO_SPEED) ||
           e == XM_EFFECT_SET_VOLUME || e == XM_EFFECT_VOLUME_SLIDE || e == XM_EFFECT_TONE_PORTA_VOLUME_SLIDE ||
           e == XM_EFFECT_VIBRATO_VOLUME_SLIDE ||
           (e == XM_EFFECT_EXTENDED && (x == XM_EXTENDED_FINE_VOLUME_UP || x == XM_EXTENDED_FINE_VOLUME_DOWN));
}

// Effects that set the pitch themselves: they end a kept volume-column vibrato.
bool PitchEffect(const Cell* cell) {
    uint8_t e = cell->effect, x = cell->parameter >> 4;
    return (e == 0 && cell->parameter != 0) || (e >= XM_EFFECT_PORTA_UP && e <= XM_EFFECT_VIBRATO_VOLUME_SLIDE) ||
           e == XM_EFFECT_EXTRA_FINE_PORTA ||
           (e == XM_EFFECT_EXTENDED && (x == XM_EXTENDED_FINE_PORTA_UP || x == XM_EXTENDED_FINE_PORTA_DOWN));
}

// What every tick ends with in FT2 mode: a tremor's mute is heard, and a
// new global volume reaches every channel's final volume.
void HearChannelFt2(const Song& song, Channel* c) {
    if (c->tremorMuted) {
        c->volumeOffset = -c->volume;
        c->changes |= CHANGE_VOLUME;
    }
    if (c->heardGlobalVolume != song.globalVolume) {
        c->heardGlobalVolume = song.globalVolume;
        c->changes |= CHANGE_VOLUME;
    }
}

// FT2's tick 0 of one cell, in FT2's order: the instrument number is kept
// for the next note; the note triggers (a note out of range is discarded, a
// note beside a tone portamento becomes its target, a key-off keys off); an
// instrument number resets the volume and panning from the sample that
// sounds then and, but beside a key-off, restarts its envelopes and the
// tremor and retrigger counts; then the volume column and the effect. K00
// ignores the note and instrument beside it (then it only releases the
// key); EDy with y >= 1 holds the whole cell back to tick y.
void ProcessCellFt2(Channel* c, EffectContext* k) {
    SongState& state = *k->state;
    Song& song = state.song;
    const Cell* cell = k->cell;
    uint8_t n = cell->note, e = cell->effect, x = cell->parameter;
    bool delayed = e == XM_EFFECT_EXTENDED && (x >> 4) == XM_EXTENDED_NOTE_DELAY && (x & 15) != 0;
    bool k00 = e == XM_EFFECT_KEY_OFF && x == 0;
    bool releaseOnly = k00 && (n != 0 || cell->instrument != 0);
    uint8_t instrument = k00 ? 0 : cell->instrument;
    if (k00) n = 0;
    c->lastEffect = e;
    c->volumeOffset = 0;
    c->changes = CHANGE_PITCH | CHANGE_VOLUME;
    if ((n >= XM_NOTE_FIRST && n <= XM_NOTE_LAST && !TonePortaInForce(cell)) || PitchEffect(cell)) c->heldPeriodOffset = 0;
    c->periodOffset = c->heldPeriodOffset;
    k->instrument = InstrumentNumber(state, c->soundingInstrument);
    k->sample = SelectSample(state, k->instrument, c);

    if (!delayed) {
        bool tonePorta = TonePortaInForce(cell);
        if (instrument >= 1 && instrument <= XM_MAX_INSTRUMENTS && !tonePorta) c->instrument = (uint8_t)(instrument - 1);
        if (n >= XM_NOTE_FIRST && n <= XM_NOTE_LAST) {
            if (tonePorta) {
                int32_t note = (n - XM_NOTE_FIRST) + k->sample->relativeNote;
                if (note >= 0 && note <= 118) {
                    c->notePeriod = NotePeriod(song, note, RowFinetune(cell, k->sample));
                    c->portaTarget = c->notePeriod;
                }
            } else {
                TriggerNoteFt2(c, k, n);
            }
        } else if (n >= XM_NOTE_KEY_OFF) {
            KeyOffFt2(c, k->instrument);
        }
        if (instrument != 0) {
            ResetToSampleFt2(c, k->sample);
            if (n < XM_NOTE_KEY_OFF) {
                RestartInstrumentFt2(c);
                c->tremorCount = 0;
                c->retrigCount = 0;
                c->tremorMuted = 0;
            }
        }
        VolumeColumnRowFt2(c, cell);
        if (VolumeCommand(cell)) c->tremorMuted = 0;
        if (k00) {
            if (releaseOnly) c->keyOff = 1;
            else KeyOffFt2(c, k->instrument);
        }
    }

    const Instrument* ins = k->instrument;
    if (ins->volumeType & XM_ENVELOPE_ON) StepEnvelope(song, c, ins, CHANGE_VOLUME);
    if (ins->panningType & XM_ENVELOPE_ON) StepEnvelope(song, c, ins, CHANGE_PANNING);
    if (c->keyOff) FadeOut(c, ins);

    bool positionJumpBefore = k->positionJump != 0;
    if (e >= XM_EFFECT_PORTA_UP && e <= XM_EFFECT_EXTRA_FINE_PORTA) RunRowEffect(c, k);
    NoteFlow(state, song, c, e, x, positionJumpBefore);
    HearChannelFt2(song, c);
    UpdateVoice(state, c, k->sample, k->instrument);
}

// A row's cells channel by channel through one dialect's cell step (inlined
// into the loop), with one context for the whole row.
template <void (*CellStep)(Channel*, EffectContext*)>
void RunCells(SongState& state, const Cell* rowCells) {
    Song& song = state.song;
    EffectContext k = {};
    k.state = &state;
    k.song = &song;
    for (uint32_t i = 0; i < song.channelCount; i++) {
        const Cell* cell = &rowCells[i];
        k.cell = cell;
        k.x = cell->parameter >> 4;
        k.y = cell->parameter & 15;
        CellStep(&song.channels[i], &k);
    }
}

}  // namespace

const Pattern* ProcessRow(SongState& state) {
    Song& song = state.song;
    Pattern* p = CurrentPattern(song);
    state.sequencer.jumpPastEnd = 0;
    state.sequencer.patternLoopJumped = 0;
    // A successor row beyond this pattern (Dxy up to 165, a pattern loop back
    // to a row of a longer pattern) plays the pattern from its first row.
    if (song.row >= p->rows) song.row = 0;
    if (!HasCells(p)) return p;
    song.dialect.ProcessCells(state, p->cells + (size_t)song.row * song.channelCount);
    return p;
}

namespace {

// A later tick that would leave the channel as it finds it: its instrument
// (the one the dialect reads) has no envelope or auto-vibrato to move and
// the sweep has run its course, its key is down (no fade-out), nothing is
// held muted or waits for a new global volume, the tick's offsets are the
// ones the last tick left and worked the step out from, and nothing in its
// cell acts after tick 0. Then the tick would store only what is already
// there but for its change bits (the pitch's, which asks for nothing new).
bool StillTick(const Song& song, const Channel* c, const Instrument* ins, const Cell* cell) {
    if (((ins->volumeType | ins->panningType) & XM_ENVELOPE_ON) || ins->vibratoDepth != 0 || ins->vibratoRate != 0 ||
        c->autoVibratoSweep != ins->vibratoSweep)
        return false;
    const bool ft2 = song.dialect.ft2 != 0;
    int32_t offset = ft2 ? c->heldPeriodOffset : 0;
    if (c->keyOff || c->volumeOffset != 0 || c->periodOffset != offset || !c->pitchKnown ||
        c->pitchPeriod != c->period || c->pitchOffset != offset)
        return false;
    if (ft2 && (c->tremorMuted || c->heardGlobalVolume != song.globalVolume)) return false;
    return !ActsOnLaterTicks(song, cell);
}

// The default dialect's later ticks of one cell.
void ProcessTickCell(Channel* c, EffectContext* k) {
    SongState& state = *k->state;
    const Song& song = state.song;
    const Cell* cell = k->cell;
    Instrument* ins = SelectInstrument(state, c);
    if (StillTick(song, c, ins, cell)) {
        c->changes = CHANGE_PITCH;
        return;
    }
    Sample* smp = SelectSample(state, ins, c);
    k->instrument = ins;
    k->sample = smp;

    c->volumeOffset = 0;
    c->periodOffset = 0;
    c->changes = 0;
    if (ins->volumeType & XM_ENVELOPE_ON) StepEnvelope(song, c, ins, CHANGE_VOLUME);
    if (ins->panningType & XM_ENVELOPE_ON) StepEnvelope(song, c, ins, CHANGE_PANNING);
    if (c->keyOff) {
        FadeOut(c, ins);
        c->changes |= CHANGE_VOLUME;
    }
    VolumeColumnTick(c, cell->volume);
    if (cell->effect <= XM_EFFECT_TREMOR) RunTickEffect(c, k);
    UpdateVoice(state, c, smp, ins);
}

// FT2's later ticks: the instrument of the sounding note; a note delay still
// waiting holds its cell's volume column back; a volume-column vibrato
// alone leaves its offset for the rows after it.
void ProcessTickCellFt2(Channel* c, EffectContext* k) {
    SongState& state = *k->state;
    Song& song = state.song;
    const Cell* cell = k->cell;
    k->instrument = InstrumentNumber(state, c->soundingInstrument);
    if (StillTick(song, c, k->instrument, cell)) {
        c->changes = CHANGE_PITCH;
        return;
    }
    k->sample = SelectSample(state, k->instrument, c);
    const Instrument* ins = k->instrument;

    c->volumeOffset = 0;
    c->periodOffset = c->heldPeriodOffset;
    c->changes = 0;
    if (ins->volumeType & XM_ENVELOPE_ON) StepEnvelope(song, c, ins, CHANGE_VOLUME);
    if (ins->panningType & XM_ENVELOPE_ON) StepEnvelope(song, c, ins, CHANGE_PANNING);
    if (c->keyOff) {
        FadeOut(c, ins);
        c->changes |= CHANGE_VOLUME;
    }
    bool waiting = cell->effect == XM_EFFECT_EXTENDED && k->x == XM_EXTENDED_NOTE_DELAY && song.tick < k->y;
    if (!waiting) VolumeColumnTickFt2(song, c, cell);
    if (cell->effect <= XM_EFFECT_TREMOR) RunTickEffect(c, k);
    bool effectVibrato = cell->effect == XM_EFFECT_VIBRATO || cell->effect == XM_EFFECT_VIBRATO_VOLUME_SLIDE;
    if ((cell->volume & XM_VOLUME_COMMAND_MASK) == XM_VOLUME_VIBRATO && !effectVibrato) c->heldPeriodOffset = c->periodOffset;
    HearChannelFt2(song, c);
    UpdateVoice(state, c, k->sample, k->instrument);
}

}  // namespace

void ProcessTick(SongState& state) {
    Song& song = state.song;
    Pattern* p = CurrentPattern(song);
    if (!HasCells(p)) return;
    song.dialect.ProcessTickCells(state, p->cells + (size_t)song.row * song.channelCount);
}

// ---- The dialects ------------------------------------------------------------------

namespace {

const Dialect defaultDialect = {
    rowHandlers, tickHandlers, RunCells<ProcessCell>, RunCells<ProcessTickCell>, 0, 0, 0, 0, 0, 0,
};

const Dialect ft2Dialect = {
    rowHandlersFt2, tickHandlersFt2, RunCells<ProcessCellFt2>, RunCells<ProcessTickCellFt2>, 1, 1, 1, 1, 1, 1,
};

}  // namespace

void ChooseDialect(Song& song, uint32_t flags, const uint8_t* tracker) {
    bool ft2 = (flags & MUSIC_FT2) != 0;
    if (!ft2 && (flags & MUSIC_FT2_AUTO)) {
        // The field is padded with spaces (or zeros) to its 20 bytes.
        const char name[] = "FastTracker v2.00";
        size_t length = sizeof name - 1;
        ft2 = memcmp(tracker, name, length) == 0;
        for (size_t i = length; ft2 && i < XM_TRACKER_NAME_BYTES; i++) ft2 = tracker[i] == ' ' || tracker[i] == 0;
    }
    song.dialect = ft2 ? ft2Dialect : defaultDialect;
}

int RunTick(SongState& state) {
    Song& song = state.song;
    if (song.pendingGlobalVolume >= 0) {
        song.globalVolume = song.pendingGlobalVolume;
        song.pendingGlobalVolume = -1;
    }
    if (song.tick == 0 && !song.repeatingRow) {
        uint32_t request = state.sequencer.orderJumpRequest.Exchange(0);
        if (request & JUMP_PENDING) {
            int32_t order = (int32_t)(request & 0xFFFFu);
            // Below songLength also means below the 256 stored entries.
            song.nextOrder = order < PlayedSongLength(song) ? order : 0;
            song.nextRow = 0;
        }
        if (song.nextOrder == SONG_OVER) return 0;
        if (song.nextOrder >= 0) song.order = song.nextOrder;
        if (song.nextRow >= 0) song.row = song.nextRow;
        song.nextOrder = -1;
        song.nextRow = -1;

        const Pattern* p = ProcessRow(state);
        BookRow(state, song.order, song.row);
        if (state.sequencer.patternLoopJumped && song.nextOrder < 0 && song.nextRow >= 0) {
            UnbookRows(state, song.order, song.nextRow, song.row);
            BookLoopFlow(state);
        }

        if (state.noLoop && state.sequencer.jumpPastEnd) {
            // A break or jump past the last order ends the song as the list's end does.
            song.nextOrder = SONG_OVER;
        } else if (song.nextRow == -1) {
            if (song.row + 1 < p->rows) {
                song.nextRow = song.row + 1;
            } else {
                // FT2 mode: the next pattern starts at the row an E6x jump left (once).
                if (song.order + 1 < PlayedSongLength(song)) {
                    song.nextOrder = song.order + 1;
                    song.nextRow = song.carriedRow;
                } else if (state.noLoop) {
                    song.nextOrder = SONG_OVER;
                    song.nextRow = -1;
                } else {
                    song.nextOrder = song.restartPosition < PlayedSongLength(song) ? song.restartPosition : 0;
                    song.nextRow = song.carriedRow;
                }
                song.carriedRow = 0;
            }
        }
    } else {
        ProcessTick(state);
    }
    song.tick++;
    if (song.tick >= song.speed + song.extraTicks) {
        song.tick = 0;
        song.extraTicks = 0;
        // FT2 mode: a pattern delay plays the row again without reading it.
        song.repeatingRow = song.delayRepeats > 0;
        if (song.delayRepeats > 0) song.delayRepeats--;
    }
    return 1;
}
