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

Instrument* SelectInstrument(SongState& state, const Channel* c) {
    Song& song = state.song;
    if (song.instruments == nullptr || c->instrument >= (song.instrumentCount & 255))
        return &state.blankInstrument;
    return &song.instruments[c->instrument];
}

Sample* SelectSample(SongState& state, const Instrument* ins, const Channel* c) {
    uint8_t k = ins->sampleMap[c->note];
    if (k < XM_INSTRUMENT_SAMPLES && ins->samples[k]) return ins->samples[k];
    return &state.silentSample;
}

bool HasCells(const Pattern* p) { return p->cells != nullptr && p->rows != 0; }

void FadeOut(Channel* c, const Instrument* ins) {
    c->fadeoutVolume -= ins->fadeout;
    if (c->fadeoutVolume < 0) c->fadeoutVolume = 0;
}

// Instrument trigger: volume, panning, envelopes and the key from the sample.
void ResetFromSample(Channel* c, const Sample* smp) {
    c->volume = smp->volume;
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
    if (watch.playedRows[bit >> 3] & (1u << (bit & 7))) {
        memset(watch.playedRows, 0, sizeof watch.playedRows);
        watch.reached = 1;
        watch.point = (uint32_t)order << 16 | (uint32_t)row;
    }
    watch.playedRows[bit >> 3] |= (uint8_t)(1u << (bit & 7));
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

const Pattern* ProcessRow(SongState& state) {
    Song& song = state.song;
    Pattern* p = CurrentPattern(song);
    state.sequencer.jumpPastEnd = 0;
    state.sequencer.patternLoopJumped = 0;
    // A successor row beyond this pattern (Dxy up to 165, a pattern loop back
    // to a row of a longer pattern) plays the pattern from its first row.
    if (song.row >= p->rows) song.row = 0;
    if (!HasCells(p)) return p;

    EffectContext k = {};
    k.song = &song;
    const Cell* rowCells = p->cells + (size_t)song.row * song.channelCount;
    for (uint32_t i = 0; i < song.channelCount; i++) {
        Channel* c = &song.channels[i];
        const Cell* cell = &rowCells[i];
        uint8_t n = cell->note, e = cell->effect, x = cell->parameter;
        k.cell = cell;
        k.x = x >> 4;
        k.y = x & 15;
        bool tonePorta = TonePortaInForce(cell);
        if (!tonePorta) {
            if (cell->instrument >= 1 && cell->instrument <= XM_MAX_INSTRUMENTS) c->instrument = (uint8_t)(cell->instrument - 1);
            if (n >= XM_NOTE_FIRST && n <= XM_NOTE_LAST) c->note = (uint8_t)(n - XM_NOTE_FIRST);
        }
        Instrument* ins = SelectInstrument(state, c);
        Sample* smp = SelectSample(state, ins, c);
        k.instrument = ins;
        k.sample = smp;
        k.periodBefore = c->period;
        k.volumeBefore = c->volume;
        k.panningBefore = c->panning;

        // The last tremolo offset becomes part of the volume when tremolo ends.
        if (e != XM_EFFECT_TREMOLO && c->lastEffect == XM_EFFECT_TREMOLO) c->volume = Saturate32((int64_t)c->volume + c->volumeOffset);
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

        if (ins->volumeType & XM_ENVELOPE_ON) StepEnvelope(c, ins, CHANGE_VOLUME);
        else if (c->keyOff) c->volEnvVolume = 0;
        if (ins->panningType & XM_ENVELOPE_ON) StepEnvelope(c, ins, CHANGE_PANNING);
        if (c->keyOff) FadeOut(c, ins);

        bool positionJumpBefore = k.positionJump != 0;
        if (e >= XM_EFFECT_PORTA_UP && e <= XM_EFFECT_EXTRA_FINE_PORTA) RunRowEffect(c, &k);
        NoteFlow(state, song, c, e, x, positionJumpBefore);
        UpdateVoice(state, c, smp, ins);
    }
    return p;
}

void ProcessTick(SongState& state) {
    Song& song = state.song;
    Pattern* p = CurrentPattern(song);
    if (!HasCells(p)) return;
    EffectContext k = {};
    k.song = &song;
    const Cell* rowCells = p->cells + (size_t)song.row * song.channelCount;
    for (uint32_t i = 0; i < song.channelCount; i++) {
        Channel* c = &song.channels[i];
        const Cell* cell = &rowCells[i];
        Instrument* ins = SelectInstrument(state, c);
        Sample* smp = SelectSample(state, ins, c);
        k.cell = cell;
        k.x = cell->parameter >> 4;
        k.y = cell->parameter & 15;
        k.instrument = ins;
        k.sample = smp;

        c->volumeOffset = 0;
        c->periodOffset = 0;
        c->changes = 0;
        if (ins->volumeType & XM_ENVELOPE_ON) StepEnvelope(c, ins, CHANGE_VOLUME);
        if (ins->panningType & XM_ENVELOPE_ON) StepEnvelope(c, ins, CHANGE_PANNING);
        if (c->keyOff) {
            FadeOut(c, ins);
            c->changes |= CHANGE_VOLUME;
        }
        VolumeColumnTick(c, cell->volume);
        if (cell->effect <= XM_EFFECT_TREMOR) RunTickEffect(c, &k);
        UpdateVoice(state, c, smp, ins);
    }
}

int RunTick(SongState& state) {
    Song& song = state.song;
    if (song.tick == 0) {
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
        if (state.sequencer.patternLoopJumped && song.nextOrder < 0 && song.nextRow >= 0)
            UnbookRows(state, song.order, song.nextRow, song.row);

        if (state.noLoop && state.sequencer.jumpPastEnd) {
            // A break or jump past the last order ends the song as the list's end does.
            song.nextOrder = SONG_OVER;
        } else if (song.nextRow == -1) {
            if (song.row + 1 < p->rows) {
                song.nextRow = song.row + 1;
            } else if (song.order + 1 < PlayedSongLength(song)) {
                song.nextOrder = song.order + 1;
                song.nextRow = 0;
            } else {
                if (state.noLoop) {
                    song.nextOrder = SONG_OVER;
                    song.nextRow = -1;
                } else {
                    song.nextOrder = song.restartPosition < PlayedSongLength(song) ? song.restartPosition : 0;
                    song.nextRow = 0;
                }
            }
        }
    } else {
        ProcessTick(state);
    }
    song.tick++;
    if (song.tick >= song.speed + song.extraTicks) {
        song.tick = 0;
        song.extraTicks = 0;
    }
    return 1;
}
