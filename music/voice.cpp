// Voice update: envelopes, auto-vibrato, the volume and panning laws, the
// voice switch on new notes, and periods to frequencies in both modes.
#include <math.h>
#include <string.h>

#include "engine.h"
#include "int_math.h"
#include "xm_format.h"

// Quarter sine wave, round(64 sin(pi i / 128)), i = 0..64.
extern const uint8_t AutoVibratoTable[65] = {
    0,  2,  3,  5,  6,  8,  9,  11, 12, 14, 16, 17, 19, 20, 22, 23, 24,
    26, 27, 29, 30, 32, 33, 34, 36, 37, 38, 39, 41, 42, 43, 44, 45, 46,
    47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 56, 57, 58, 59, 59, 60, 60,
    61, 61, 62, 62, 62, 63, 63, 63, 64, 64, 64, 64, 64, 64};

namespace {

const float ONE_TWELFTH = 1.0f / 12.0f;      // 0x3DAAAAAB
const float ONE_768TH = 1.0f / 768.0f;       // 0x3AAAAAAB
const uint32_t AMIGA_CLOCK = 14317456;       // 8363 x 1712
const uint32_t FLOOR_HZ = 40;

// base x 2^(n c), with the exponent split into its nearest integer and the
// rest, and the result rounded to the nearest integer (ties to even). Results
// beyond 2^31 are held there.
int64_t ScaledPower(int64_t n, float c, double base) {
    double x = double(n) * double(c);
    double k = nearbyint(x);
    double f = ldexp(exp2(x - k), int(fmax(fmin(k, 4096.0), -4096.0))) * base;
    f = nearbyint(f);
    if (!(f < 2147483648.0)) f = 2147483648.0;
    return int64_t(f);
}

// The linear frequency of an exponent through the song's memo
// (SongState::linearCache). A multiplicative hash spreads the periods,
// which often lie 64 apart.
int64_t LinearFrequency(SongState& state, int64_t n) {
    LinearEntry& e = state.linearCache[(uint64_t(n) * 0x9E3779B97F4A7C15ull) >> 56];
    if (!e.used || e.n != n) {
        e.frequency = ScaledPower(n, ONE_768TH, 8363.0);
        e.n = n;
        e.used = 1;
    }
    return e.frequency;
}

int64_t AmigaNotePeriod(int64_t k) { return ScaledPower(132 - k, ONE_TWELFTH, 13.375); }

// The envelope's tick counter runs for as long as the note lasts; it rests
// at the 32-bit limit.
inline void AdvanceTick(int32_t& tick) {
    if (tick < INT32_MAX) ++tick;
}


// Auto-vibrato wave, -64..64, for position 0..255 and the instrument's type.
inline int32_t AutoVibratoWave(int32_t pos, uint8_t type) {
    switch (type) {
        case XM_AUTO_VIBRATO_SINE: {
            int32_t i = pos & 127;
            if (i > 64) i = 128 - i;
            return pos >= 128 ? -int32_t(AutoVibratoTable[i]) : AutoVibratoTable[i];
        }
        case XM_AUTO_VIBRATO_SQUARE:
            return pos < 128 ? 64 : -64;
        case XM_AUTO_VIBRATO_RAMP_DOWN:
            return int32_t(FloorShift(128 - ((pos - 128) & 255), 1));
        default:  // XM_AUTO_VIBRATO_RAMP_UP and anything above
            return int32_t(FloorShift(128 - ((128 - pos) & 255), 1));
    }
}

// floor(sqrt(n)), digit by digit.
constexpr uint32_t IntegerSquareRoot(uint64_t n) {
    uint64_t root = 0, bit = uint64_t(1) << 62;
    while (bit > n) bit >>= 2;
    while (bit != 0) {
        if (n >= root + bit) {
            n -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return uint32_t(root);
}

// sqrt(p / 256) in 16.16 for p = 0..256, made by the compiler.
struct SquareRootSplit {
    uint32_t value[257];
};

constexpr SquareRootSplit MakeSquareRootSplit() {
    SquareRootSplit t{};
    for (uint32_t p = 0; p <= 256; ++p) t.value[p] = IntegerSquareRoot(uint64_t(p) << 24);
    return t;
}

constexpr SquareRootSplit kSquareRootSplit = MakeSquareRootSplit();

// Linear: the volume split by pan / 255. FT2 mode: by the square roots of
// pan / 256 and (256 - pan) / 256, so a centred voice is 3 dB down on each
// side and pan 255 leaves 1/16 on the left.
void SetTargets(const Song& song, Voice* v) {
    if (song.dialect.squareRootPanning) {
        v->targetRight = int32_t((uint64_t(v->finalVolume) * kSquareRootSplit.value[v->finalPan]) >> 16);
        v->targetLeft = int32_t((uint64_t(v->finalVolume) * kSquareRootSplit.value[256 - v->finalPan]) >> 16);
        return;
    }
    // Unsigned: both factors are never negative (0..127, 0..255).
    uint32_t volume = uint32_t(v->finalVolume), pan = uint32_t(v->finalPan);
    v->targetRight = int32_t(volume * pan / 255);
    v->targetLeft = int32_t(volume * (255 - pan) / 255);
}

// StepEnvelope for one kind, so that each reads its own fields directly.
template <int Kind>
void StepEnvelopeOf(const Song& song, Channel* channel, const Instrument* instrument) {
    channel->changes |= uint8_t(Kind);
    const bool volume = Kind == CHANGE_VOLUME;
    int32_t& tick = volume ? channel->volEnvTick : channel->panEnvTick;
    int32_t& point = volume ? channel->volEnvPoint : channel->panEnvPoint;
    int32_t& step = volume ? channel->volEnvStep : channel->panEnvStep;
    int32_t& value = volume ? channel->volEnvValue : channel->panEnvValue;
    int32_t& output = volume ? channel->volEnvVolume : channel->panEnvPanning;
    uint8_t& done = volume ? channel->volEnvDone : channel->panEnvDone;
    const EnvelopePoint* env = volume ? instrument->volumeEnvelope : instrument->panningEnvelope;
    int32_t count = volume ? instrument->volumePoints : instrument->panningPoints;
    if (count > XM_ENVELOPE_POINTS) count = XM_ENVELOPE_POINTS;

    if (done) return;
    if (point < 0 || point >= count) {
        output = value >> 16;
        AdvanceTick(tick);
        return;
    }
    if (tick != env[point].x) {
        // Toward a point that is never reached the value runs on without end:
        // it rests at its 32-bit limit instead of wrapping to the other sign.
        value = ClampInt(int64_t(value) + step, INT32_MIN, INT32_MAX);
        output = value >> 16;
        AdvanceTick(tick);
        return;
    }
    // At a point (most ticks lie between two, above): its loop and sustain.
    int32_t sustain = volume ? instrument->volumeSustain : instrument->panningSustain;
    int32_t loopStart = volume ? instrument->volumeLoopStart : instrument->panningLoopStart;
    int32_t loopEnd = volume ? instrument->volumeLoopEnd : instrument->panningLoopEnd;
    uint8_t type = volume ? instrument->volumeType : instrument->panningType;
    const bool loop = (type & XM_ENVELOPE_LOOP) && loopStart < count && loopEnd < count;
    const Dialect& dialect = song.dialect;
    const bool atSustain = (type & XM_ENVELOPE_SUSTAIN) && point == sustain;
    // FT2 mode: once the key is released, a loop ending at the sustain point is not taken.
    if (loop && point == loopEnd && !(atSustain && channel->keyOff && dialect.releasedSustainEndsLoop)) {
        point = loopStart;
        tick = env[loopStart].x;
    }
    output = env[point].y;
    if (point == count - 1) {
        done = 1;
        return;
    }
    if ((type & XM_ENVELOPE_SUSTAIN) && point == sustain) {
        // FT2 mode: a panning sustain reached with the key down holds for good.
        const bool latches = !volume && dialect.panSustainLatches;
        if (!channel->keyOff) {
            if (latches) channel->panSustainHeld = 1;
            return;
        }
        if (latches && channel->panSustainHeld) return;
    }

    // y values are 16 bits: the 16.16 forms are built in 64 bits and kept as
    // 32-bit words.
    value = int32_t(uint32_t(env[point].y) << 16);
    ++point;
    int32_t dx = int32_t(env[point].x) - int32_t(env[point - 1].x);
    int64_t dy = (int64_t(env[point].y) - int64_t(env[point - 1].y)) * 65536;
    step = dx == 0 ? 0 : int32_t(uint32_t(uint64_t(dy / dx)));
    output = value >> 16;
    AdvanceTick(tick);
}

}  // namespace

void StepVolumeEnvelope(const Song& song, Channel* channel, const Instrument* instrument) {
    StepEnvelopeOf<CHANGE_VOLUME>(song, channel, instrument);
}

void StepPanningEnvelope(const Song& song, Channel* channel, const Instrument* instrument) {
    StepEnvelopeOf<CHANGE_PANNING>(song, channel, instrument);
}

namespace {

// The instrument's auto-vibrato, added to this tick's period offset. It runs
// on every call, also at depth 0, so the pitch is recomputed on every row and
// tick. A sweep fades the depth in after an instrument trigger; the counter is
// read before it is raised, so the first tick of a swept vibrato is still.
void ApplyAutoVibrato(Channel* channel, const Instrument* instrument) {
    uint8_t vibType = instrument ? instrument->vibratoType : 0;
    int32_t vibSweep = instrument ? instrument->vibratoSweep : 0;
    int32_t vibDepth = instrument ? instrument->vibratoDepth : 0;
    int32_t vibRate = instrument ? instrument->vibratoRate : 0;
    int32_t pos = channel->autoVibratoPos & 255;
    if (vibDepth != 0) {  // at depth 0 the offset adds 0
        // |wave x depth x sweep| < 2^22 (64 x 255 x 255): a 32-bit division.
        int32_t a = AutoVibratoWave(pos, vibType) * vibDepth;
        // A sweep that has run its course scales by exactly 1: no division.
        if (vibSweep != 0 && channel->autoVibratoSweep != vibSweep) a = a * channel->autoVibratoSweep / vibSweep;
        channel->periodOffset = int32_t(uint32_t(channel->periodOffset) + uint32_t(FloorShift(a, 6)));
    }
    if (channel->autoVibratoSweep < vibSweep) {
        ++channel->autoVibratoSweep;
    } else {
        channel->autoVibratoSweep = vibSweep;
    }
    channel->autoVibratoPos = (pos + vibRate) & 255;
    channel->changes |= CHANGE_PITCH;
}

// FT2 mode's auto-vibrato: the position moves on before it is heard, the
// sweep grows only while the key is down, and the pitch rises first in both
// frequency tables.
void ApplyAutoVibratoFt2(const Song& song, Channel* channel, const Instrument* instrument) {
    uint8_t vibType = instrument ? instrument->vibratoType : 0;
    int32_t vibSweep = instrument ? instrument->vibratoSweep : 0;
    int32_t vibDepth = instrument ? instrument->vibratoDepth : 0;
    int32_t vibRate = instrument ? instrument->vibratoRate : 0;
    int32_t pos = (channel->autoVibratoPos + vibRate) & 255;
    channel->autoVibratoPos = pos;
    if (!channel->keyOff && channel->autoVibratoSweep < vibSweep) ++channel->autoVibratoSweep;
    if (channel->autoVibratoSweep > vibSweep) channel->autoVibratoSweep = vibSweep;
    if (vibDepth != 0) {  // at depth 0 the offset adds 0
        int32_t a = AutoVibratoWave(pos, vibType) * vibDepth;  // 32 bits, as above
        if (vibSweep != 0 && channel->autoVibratoSweep != vibSweep) a = a * channel->autoVibratoSweep / vibSweep;
        int64_t offset = a >= 0 ? a >> 6 : -(-a >> 6);  // toward zero, as FT2 rounds it
        if (!(song.flags & XM_FLAG_LINEAR_TABLE)) offset = -offset;
        channel->periodOffset = int32_t(uint32_t(channel->periodOffset) + uint32_t(offset));
    }
    channel->changes |= CHANGE_PITCH;
}

// Starts the sample on the channel's voice and returns that voice. A voice
// that still sounds is not cut (a click): its state moves to the pair's other
// voice, which takes the new note, while the old one keeps its sample and
// position and ramps down to silence on its own. The new note fades in from
// 0 and starts at the offset a 9xx of its row left.
Voice* StartNote(Song& song, Channel* channel, const Sample* sample) {
    Voice* v = channel->voice;
    if (v->sample) {
        ptrdiff_t index = v - song.voices;
        Voice* w = (index & 1) ? v - 1 : v + 1;
        memcpy(&w->finalVolume, &v->finalVolume, offsetof(Voice, rampIncLeft) + sizeof(v->rampIncLeft));
        v->finalVolume = 0;
        v->targetRight = 0;
        v->targetLeft = 0;
        channel->voice = w;
        v = w;
    }
    v->sample = sample;
    v->samplePosFrac = 0;
    v->currentRight = 0;
    v->currentLeft = 0;
    v->rampLeft = 0;
    v->rampKey &= ~RAMP_KEY_SETTLED;  // the volumes start again from 0
    v->direction = 0;
    v->samplePos = v->startOffset;
    v->startOffset = 0;
    MarkSounding(song, v);
    return v;
}

// Volume law: volume and tremolo/tremor offset, global volume, envelope and
// fade-out multiplied into 0..127, which only envelope values beyond 64 could
// leave. The targets keep the voice's current panning.
void SetVolume(const SongState& state, const Channel* channel, Voice* v) {
    const Song& song = state.song;
    // Any global volume beyond +-1044481 lands on a clamp bound by the sign
    // alone; holding it there keeps the product inside 64 bits.
    int64_t global = song.globalVolume;
    if (global > 1044481) global = 1044481;
    if (global < -1044481) global = -1044481;
    int64_t amp = (int64_t(channel->volume) + channel->volumeOffset) * 255 * global;
    if (amp < 0) amp = 0;
    if (amp > 1044480) amp = 1044480;
    int64_t product = amp * channel->volEnvVolume * channel->fadeoutVolume;
    v->finalVolume = ClampInt(FloorShift(product, 35), 0, 127);
    if (state.muting) {
        uint32_t c = uint32_t(channel - song.channels);
        if (state.muteMask[c >> 5] & (1u << (c & 31))) v->finalVolume = 0;
    }
    SetTargets(song, v);
}

// Panning law: the envelope swings the panning less the nearer it is to a
// side, and not at all within 32 of one.
void SetPanning(const Song& song, const Channel* channel, Voice* v) {
    int64_t pan = channel->panning;
    int64_t distance = pan - 128;
    if (distance < 0) distance = -distance;
    int64_t p = pan + (int64_t(channel->panEnvPanning) - 32) * FloorShift(128 - distance, 5);
    v->finalPan = ClampInt(p, 0, 255);
    SetTargets(song, v);
}

// Pitch: period and offset to the resampling step at the output rate. A period at or
// below 0 plays at 40 Hz instead of failing. In linear mode the offset counts
// toward higher pitch, in Amiga mode it is added to the period.
void SetPitch(SongState& state, Channel* channel, Voice* v) {
    if (channel->pitchKnown && channel->pitchPeriod == channel->period && channel->pitchOffset == channel->periodOffset)
        return;
    channel->pitchKnown = 1;
    channel->pitchPeriod = channel->period;
    channel->pitchOffset = channel->periodOffset;
    int64_t period = int64_t(channel->period) + channel->periodOffset;
    int64_t f;
    if (period <= 0) {
        f = FLOOR_HZ;
    } else if (!(state.song.flags & XM_FLAG_LINEAR_TABLE)) {
        f = AMIGA_CLOCK / period;
    } else {
        f = LinearFrequency(state, 4608 - int64_t(channel->period) + channel->periodOffset);
    }
    // f lies in 0 .. 2^31, so f 2^32 fits 64 bits, and one division gives the
    // step's whole frames (f / rate) and its fraction ((f % rate) 2^32 / rate).
    uint64_t rate = state.song.outputRate ? state.song.outputRate : uint64_t(MUSIC_SAMPLE_RATE);
    uint64_t step = (uint64_t(f) << 32) / rate;
    v->stepInt = uint32_t(step >> 32);
    v->stepFrac = uint32_t(step);
}

}  // namespace

// Turns the channel's state into its voice's sample, volume targets and step,
// as the change bits ask (the auto-vibrato always asks for the pitch). sample
// is the one the note maps to and is used only for a new note; instrument may
// be null (no auto-vibrato). The volume comes before the panning because both
// set the targets and the panning's must use the volume of this same tick.
void UpdateVoice(SongState& state, Channel* channel, const Sample* sample, const Instrument* instrument) {
    if (state.song.dialect.autoVibratoFt2) ApplyAutoVibratoFt2(state.song, channel, instrument);
    else ApplyAutoVibrato(channel, instrument);
    Voice* v = channel->voice;
    if (!v) return;
    if (channel->changes & CHANGE_NEW_NOTE) v = StartNote(state.song, channel, sample);
    if (channel->changes & CHANGE_VOLUME) SetVolume(state, channel, v);
    if (channel->changes & CHANGE_PANNING) SetPanning(state.song, channel, v);
    SetPitch(state, channel, v);
}

void ApplyMute(SongState& state, const uint32_t changed[ORVMUSIC_MUTE_WORDS]) {
    Song& song = state.song;
    if (!song.channels) return;
    for (uint32_t i = 0; i < song.channelCount; i++) {
        Channel* c = &song.channels[i];
        if (c->voice && (changed[i >> 5] & (1u << (i & 31)))) SetVolume(state, c, c->voice);
    }
}

void RestartEnvelopes(Channel* c) {
    c->volEnvTick = c->volEnvPoint = c->volEnvStep = 0;
    c->panEnvTick = c->panEnvPoint = c->panEnvStep = 0;
    c->autoVibratoSweep = c->autoVibratoPos = 0;
    c->keyOff = c->volEnvDone = c->panEnvDone = 0;
    if (((c->waveControl >> 4) & 15) < 4) c->tremoloPos = 0;
    if ((c->waveControl & 15) < 4) c->vibratoPos = 0;
}

int32_t NotePeriod(const Song& song, int32_t n, int32_t finetune) {
    if (song.flags & XM_FLAG_LINEAR_TABLE) return 7680 - 64 * n - finetune / 2;
    return AmigaPeriodForFinetune(n, finetune);
}

// Amiga period of note n (0-based semitones, relative note included, any
// value) for the sample's finetune, interpolated toward the neighbouring
// semitone; sample may be null (finetune 0).
int32_t AmigaPeriod(int32_t note, const Sample* sample) {
    return AmigaPeriodForFinetune(note, sample ? sample->finetune : 0);
}

// ft in 1/128 semitone, -128..127.
int32_t AmigaPeriodForFinetune(int32_t note, int32_t ft) {
    int64_t here = AmigaNotePeriod(note);
    int64_t there = AmigaNotePeriod(ft >= 0 ? int64_t(note) + 1 : int64_t(note) - 1);
    int64_t magnitude = ft < 0 ? -int64_t(ft) : ft;
    return ClampInt(here + magnitude * (there - here) / 128, INT32_MIN, INT32_MAX);
}
