// Mixer: resamples every active voice with linear interpolation, ramps its
// volumes over 128 frames and sums it into the block's 32-bit mix.
//
// Positions and steps are 32.32 numbers (integer frames in the high word).
// Each segment is planned first (frames to the boundary, to the ramp's end,
// to the end of the call, at most one division), so the frame loops below
// test only their count. All rounding is toward minus infinity unless said
// otherwise. The loops here are the portable ones; the vector kernels of
// mix_sse41.cpp and mix_avx2.cpp take the segments whose volumes they can
// hold exactly, at the level chosen once from the processor's features.
#include <string.h>

#include "engine.h"
#include "int_math.h"
#include "xm_format.h"
#include "mixkernel.h"

#if defined(__GNUC__) && !defined(__clang__)
// GCC pairs the two 32-bit mix additions into vector moves that cost more
// than they save in the frame loop.
#define NO_VECTORIZE __attribute__((optimize("no-tree-vectorize")))
#else
#define NO_VECTORIZE
#endif

namespace {

// Steps of 32 frames or more are held just below 32 (frequencies from
// 1536000 Hz up), so a segment's frames times its step stays far inside 64 bits.
const uint64_t MAX_STEP = (uint64_t(32) << 32) - 1;
const uint32_t ZERO_STEP_FRAC = 3579136;  // about 40 Hz, stands in for steps below 32 units
const uint32_t RAMP_FRAMES = 128;

inline uint64_t Position(const Voice* v) {
    return (uint64_t(v->samplePos) << 32) | v->samplePosFrac;
}

inline void SetPosition(Voice* v, uint64_t p) {
    v->samplePos = uint32_t(p >> 32);
    v->samplePosFrac = uint32_t(p);
}

// floor(a / 2^s) for signed a: the arithmetic shift both compilers perform.

// One side's contribution of the interpolated sample x (sample x 64) at
// volume v (x 128): p = x v; t = floor(p / 64) as 32 bits; then t / 2 rounded
// toward minus infinity for p >= 0, (t + 1) / 2 for p < 0.
inline uint32_t Contribution(int64_t x, int32_t v) {
    int64_t p = x * v;
    int32_t t = int32_t(uint32_t(uint64_t(p >> 6)));
    int32_t neg = int32_t(uint64_t(p) >> 63);
    return uint32_t((t + neg) >> 1);
}

// The same for v >= 0, given bias = 64 when x < 0, else 0: then p < 0 only
// when x < 0, and floor((t + 1) / 2) = floor((p + 64) / 128) for p < 0 (for
// p = 0 with x < 0 the bias changes nothing). |p| < 2^37, so t fits 32 bits.
inline uint32_t ContributionNonnegative(int64_t x, int64_t bias, int32_t v) {
    return uint32_t(uint64_t((x * v + bias) >> 7));
}

// x = 64 s0 + floor((s1 - s0) floor(frac / 2) / 2^25), at the 32.32 position p.
inline int64_t Interpolate(const int16_t* data, uint64_t p) {
    const int16_t* at = data + (p >> 32);
    int64_t s0 = at[0];
    int64_t s1 = at[1];
    return s0 * 64 + (((s1 - s0) * int64_t(uint32_t(p) >> 1)) >> 25);
}

// Sums m >= 1 frames into out (left, right interleaved). Backward moves the
// position down (ping-pong), Ramp adds the increments after each frame,
// Nonnegative says both volumes stay >= 0 for all m frames.
template <bool Backward, bool Ramp, bool Nonnegative>
inline void MixOne(const int16_t* data, uint64_t& p, uint64_t step, uint32_t* out, int32_t& l,
                   int32_t& r, int32_t incLeft, int32_t incRight) {
    int64_t x = Interpolate(data, p);
    if (Nonnegative) {
        int64_t bias = (x >> 63) & 64;
        out[0] += ContributionNonnegative(x, bias, l);
        out[1] += ContributionNonnegative(x, bias, r);
    } else {
        out[0] += Contribution(x, l);
        out[1] += Contribution(x, r);
    }
    if (Ramp) {
        l += incLeft;
        r += incRight;
    }
    p = Backward ? p - step : p + step;
}

template <bool Backward, bool Ramp, bool Nonnegative>
NO_VECTORIZE void MixFrames(const int16_t* data, uint64_t& position, uint64_t step, uint32_t* out,
               uint32_t m, int32_t& left, int32_t& right, int32_t incLeft, int32_t incRight) {
    uint64_t p = position;
    int32_t l = left, r = right;
    if (m & 1) {
        MixOne<Backward, Ramp, Nonnegative>(data, p, step, out, l, r, incLeft, incRight);
        out += 2;
    }
    for (uint32_t* end = out + 2 * (m & ~1u); out != end; out += 4) {
        MixOne<Backward, Ramp, Nonnegative>(data, p, step, out, l, r, incLeft, incRight);
        MixOne<Backward, Ramp, Nonnegative>(data, p, step, out + 2, l, r, incLeft, incRight);
    }
    position = p;
    left = l;
    right = r;
}

// Settled volumes that are whole multiples of 128 (every note that faded in
// from 0, every ramp between whole volumes): with v = 128 T the law's
// p = 128 x T gives t = 2 x T and a contribution of exactly x T for either
// sign, so one 32-bit multiply per side does (|x T| < 2^28).
template <bool Backward>
NO_VECTORIZE void MixFramesWhole(const int16_t* data, uint64_t& position, uint64_t step,
                                 uint32_t* out, uint32_t m, int32_t left, int32_t right) {
    uint64_t p = position;
    const int32_t tl = left >> 7, tr = right >> 7;
    uint32_t* end = out + 2 * m;
    if (m & 1) {
        int32_t x = int32_t(Interpolate(data, p));
        out[0] += uint32_t(x * tl);
        out[1] += uint32_t(x * tr);
        p = Backward ? p - step : p + step;
        out += 2;
    }
#pragma GCC unroll 2
    for (; out != end; out += 4) {
        int32_t x0 = int32_t(Interpolate(data, p));
        p = Backward ? p - step : p + step;
        int32_t x1 = int32_t(Interpolate(data, p));
        p = Backward ? p - step : p + step;
        out[0] += uint32_t(x0 * tl);
        out[1] += uint32_t(x0 * tr);
        out[2] += uint32_t(x1 * tl);
        out[3] += uint32_t(x1 * tr);
    }
    position = p;
}

// Volumes inside this range keep every product of the vector kernels'
// split law within 32 bits.
const int64_t KERNEL_VOLUME_LIMIT = 32768;

inline bool KernelVolume(int64_t v) { return v >= -KERNEL_VOLUME_LIMIT && v <= KERNEL_VOLUME_LIMIT; }

template <bool Backward>
void MixSegment(const MixKernels* kernels, const int16_t* data, uint64_t& position, uint64_t step,
                uint32_t* out, uint32_t m, int32_t& left, int32_t& right, int32_t incLeft,
                int32_t incRight) {
    bool ramp = incLeft != 0 || incRight != 0;
    if (!ramp && left >= 0 && right >= 0 && left <= KERNEL_VOLUME_LIMIT &&
        right <= KERNEL_VOLUME_LIMIT && ((left | right) & 127) == 0) {
        if (kernels) {
            kernels->whole[Backward](data, position, step, out, m, left, right, 0, 0);
            position = Backward ? position - step * m : position + step * m;
        } else {
            MixFramesWhole<Backward>(data, position, step, out, m, left, right);
        }
        return;
    }
    // Volumes move linearly, so their ends bound them.
    int64_t lastLeft = int64_t(left) + int64_t(incLeft) * (m - 1);
    int64_t lastRight = int64_t(right) + int64_t(incRight) * (m - 1);
    if (kernels && KernelVolume(left) && KernelVolume(right) && KernelVolume(lastLeft) &&
        KernelVolume(lastRight)) {
        kernels->law[Backward](data, position, step, out, m, left, right, incLeft, incRight);
        position = Backward ? position - step * m : position + step * m;
        left = int32_t(uint32_t(left) + uint32_t(incLeft) * m);
        right = int32_t(uint32_t(right) + uint32_t(incRight) * m);
        return;
    }
    bool nonnegative = left >= 0 && right >= 0 && lastLeft >= 0 && lastRight >= 0;
    if (nonnegative) {
        if (ramp) {
            MixFrames<Backward, true, true>(data, position, step, out, m, left, right, incLeft, incRight);
        } else {
            MixFrames<Backward, false, true>(data, position, step, out, m, left, right, 0, 0);
        }
    } else {
        MixFrames<Backward, true, false>(data, position, step, out, m, left, right, incLeft, incRight);
    }
}

void EndVoice(Voice* v) {
    v->sample = nullptr;
    v->samplePos = 0;
    v->samplePosFrac = 0;
}

// Ping-pong boundary: mirror at the end the voice ran into, and again at the
// other end for as long as the position lies outside the loop. Pairs of
// mirrors move the position by two loop lengths; whole pairs are skipped
// arithmetically so a long overshoot of a short loop costs no long loop.
void MirrorPingPong(Voice* v, const Sample* s) {
    const int64_t one = int64_t(1) << 32;
    int64_t start = int64_t(s->loopStart) * one;
    int64_t end = (int64_t(s->loopStart) + s->loopLength) * one;
    int64_t twoLengths = 2 * (end - start);
    int64_t p = int64_t(Position(v));
    if (v->direction == 0) {
        p = 2 * end - p;
        v->direction = 1;
    } else {
        p = 2 * start - p;
        v->direction = 0;
    }
    for (;;) {
        if (v->direction == 1 && p < start) {
            p += (start - p) / twoLengths * twoLengths;
            if (p >= start) break;
            p = 2 * start - p;
            v->direction = 0;
        } else if (v->direction == 0 && p >= end) {
            p -= (p - end) / twoLengths * twoLengths;
            p = 2 * end - p;
            v->direction = 1;
        } else {
            break;
        }
    }
    SetPosition(v, uint64_t(p));
}

// At the boundary: forward loops wrap, ping-pong loops turn, anything else
// (no loop, type 3, or a loop of no length) ends the voice. Returns 0 when
// the voice has ended.
int HandleBoundary(Voice* v, const Sample* s) {
    if (s->loopLength == 0 || (s->loopType != 1 && s->loopType != 2)) {
        EndVoice(v);
        return 0;
    }
    if (s->loopType == XM_LOOP_FORWARD) {
        uint32_t end = s->loopStart + s->loopLength;
        if (v->samplePos > end) {
            v->samplePos = s->loopStart + (v->samplePos - end) % s->loopLength;
        } else {
            v->samplePos = v->samplePos >= s->loopLength ? v->samplePos - s->loopLength : 0;
        }
        return 1;
    }
    MirrorPingPong(v, s);
    return 1;
}

// A silent, settled voice inside a forward loop: n frames move it by n steps,
// wrapped into the loop by whole loop lengths, as boundary by boundary (each
// wrap keeps the fraction and lands in loopStart .. loop end - 1). False when
// the sum would leave 64 bits (then the frames are walked as usual).
bool SkipForwardLoop(Voice* v, const Sample* s, uint64_t position, uint64_t step, uint32_t n) {
    uint64_t travel, end;
    if (__builtin_mul_overflow(uint64_t(n), step, &travel) || __builtin_add_overflow(position, travel, &end))
        return false;
    uint64_t frame = end >> 32;
    uint64_t loopEnd = uint64_t(s->loopStart) + s->loopLength;
    if (frame >= loopEnd) frame = s->loopStart + (frame - s->loopStart) % s->loopLength;
    v->samplePos = uint32_t(frame);
    v->samplePosFrac = uint32_t(end);
    return true;
}

// Short forward loops, laid end to end: a voice inside one is mixed from the
// copy, so a call takes one segment instead of one per turn of the loop. The
// turns only take whole loop lengths off the position (the fraction stays),
// so the frames read and their order are the same; the copy's frame L is
// the loop's first, as the guard frame the loader writes. A copy serves
// whichever sample holds the same frames, checked at every use.
const uint32_t COPY_MAX_LOOP = 256;      // frames
const uint32_t COPY_MIN_FRAMES = MIX_FRAMES;  // a call at a step up to 1 stays inside
const uint32_t COPY_SLOTS = 64;          // voices 0..63 have one each
const uint32_t COPY_CAPACITY = COPY_MIN_FRAMES + 2 * COPY_MAX_LOOP + SAMPLE_GUARD_FRAMES;

struct LoopCopy {
    const int16_t* source;  // the loop's first frame in the sample it was made from
    uint32_t loopLength;
    uint32_t frames;        // whole turns, at least COPY_MIN_FRAMES + loopLength
    int16_t data[COPY_CAPACITY];
};

LoopCopy loopCopies[COPY_SLOTS];

// The copy for a voice in slot inside the forward loop of s, made anew when
// the slot holds another loop; null when the loop is too long or its guard
// frame is not its first frame.
const LoopCopy* CopyOfLoop(uint32_t slot, const Sample* s) {
    uint32_t length = s->loopLength;
    const int16_t* source = s->data + s->loopStart;
    if (slot >= COPY_SLOTS || length > COPY_MAX_LOOP || source[length] != source[0]) return nullptr;
    LoopCopy* c = &loopCopies[slot];
    if (c->source == source && c->loopLength == length && memcmp(c->data, source, 2 * length) == 0) return c;
    c->source = source;
    c->loopLength = length;
    c->frames = length * (COPY_MIN_FRAMES / length + 2);
    for (uint32_t at = 0; at < c->frames + SAMPLE_GUARD_FRAMES; at += length) {
        uint32_t part = c->frames + SAMPLE_GUARD_FRAMES - at;
        memcpy(c->data + at, source, 2 * (part < length ? part : length));
    }
    return c;
}

// Starts the ramp toward new targets (or notes that there is none).
inline void UpdateRamp(Voice* v) {
    uint32_t key = (uint32_t(v->targetLeft) << 16) + uint32_t(v->targetRight);
    if (v->rampLeft == 0 || v->rampKey != key) {
        v->rampKey = key;
        v->rampIncRight = FloorShift(128 * v->targetRight - v->currentRight, 7);
        v->rampIncLeft = FloorShift(128 * v->targetLeft - v->currentLeft, 7);
        v->rampLeft = (v->rampIncRight != 0 || v->rampIncLeft != 0) ? RAMP_FRAMES : 0;
    }
}

inline bool SilentSettled(const Voice* v) {
    return v->currentLeft == 0 && v->currentRight == 0 && v->rampLeft == 0;
}

// Mixes n frames of one voice (in slot) into mix frames d onward, with the
// kernels of the level in use (null: the portable loops).
void MixVoice(const MixKernels* kernels, Voice* v, uint32_t slot, uint32_t d, uint32_t n) {
    uint32_t* mix = reinterpret_cast<uint32_t*>(musicPlayer.mixBuffer);
    while (n > 0) {
        const Sample* s = v->sample;
        if (!s) return;

        uint64_t position = Position(v);
        uint64_t boundary;
        uint64_t distance;
        bool inLoop = false;
        if (v->direction == 0) {
            uint32_t end = s->loopStart + s->loopLength;
            boundary = uint64_t(end > v->samplePos ? end : s->length) << 32;
            if (position > boundary) return;  // past its boundary: silent, untouched
            distance = boundary - position;
            inLoop = s->loopType == XM_LOOP_FORWARD && s->loopLength != 0 && v->samplePos >= s->loopStart &&
                     v->samplePos < end;
        } else {
            boundary = uint64_t(s->loopStart) << 32;
            if (position < boundary) return;
            distance = position - boundary;
        }

        uint64_t step = (uint64_t(v->stepInt) << 32) | v->stepFrac;
        if (step > MAX_STEP) {
            step = MAX_STEP;
            v->stepInt = uint32_t(step >> 32);
            v->stepFrac = uint32_t(step);
        }
        if ((step >> 5) == 0) {
            v->stepFrac = ZERO_STEP_FRAC;
            step = ZERO_STEP_FRAC;
        }

        // Inside a short forward loop and audible: from the loop's copy, in
        // its coordinates (frame 0 = loopStart). The boundary is then the
        // copy's end; the turns of the loop are taken off after the segment.
        // (Inside the loop a frame or more is always left, so the ramp is
        // looked at here as on the way below.)
        const int16_t* data = s->data;
        const LoopCopy* copy = nullptr;
        if (inLoop) {
            UpdateRamp(v);
            if (!SilentSettled(v)) copy = CopyOfLoop(slot, s);
            if (copy) {
                data = copy->data;
                position -= uint64_t(s->loopStart) << 32;
                distance = (uint64_t(copy->frames) << 32) - position;
            }
        }

        // Frames before the boundary is reached or passed. Divided exactly:
        // the same division on values cut by 5 bits can plan a frame or two
        // beyond the boundary, and a ping-pong run back to a loop start of 0
        // would then read before the sample's data. A boundary out of reach
        // in this call (n steps fall short of it) needs no division.
        uint64_t reach;
        uint64_t k = !__builtin_mul_overflow(uint64_t(n), step, &reach) && reach < distance
                         ? uint64_t(n) + 1
                         : distance / step + (distance % step != 0);

        if (k > 0) {
            int reached = k <= n;
            uint32_t planned = reached ? uint32_t(k) : n;

            UpdateRamp(v);
            uint32_t m = planned;
            if (v->rampLeft != 0 && v->rampLeft < m) m = v->rampLeft;

            if (SilentSettled(v)) {
                // Silent and settled: every contribution is 0, only the position moves.
                if (s->loopType == XM_LOOP_FORWARD && s->loopLength != 0 && v->direction == 0 &&
                    v->samplePos < s->loopStart + s->loopLength &&
                    SkipForwardLoop(v, s, position, step, n)) {
                    return;
                }
                position = v->direction == 0 ? position + step * m : position - step * m;
            } else if (v->direction == 0) {
                audibleVoiceFrames += m;
                MixSegment<false>(kernels, data, position, step, mix + 2 * d, m, v->currentLeft,
                                  v->currentRight, v->rampIncLeft, v->rampIncRight);
            } else {
                audibleVoiceFrames += m;
                MixSegment<true>(kernels, data, position, step, mix + 2 * d, m, v->currentLeft,
                                 v->currentRight, v->rampIncLeft, v->rampIncRight);
            }
            if (copy) {
                // Back in the sample's coordinates, whole turns taken off.
                uint32_t frame = s->loopStart + uint32_t(position >> 32) % s->loopLength;
                position = (uint64_t(frame) << 32) | uint32_t(position);
            }
            SetPosition(v, position);
            d += m;
            n -= m;

            if (v->rampLeft != 0) {
                v->rampLeft = uint16_t(v->rampLeft - m);
                if (v->rampLeft == 0) {
                    v->rampIncRight = 0;
                    v->rampIncLeft = 0;
                }
                if (m < planned) continue;  // ramp ended first: plan the rest anew
            }
            if (!reached) return;
            if (copy) continue;  // the copy's end: the turns are already taken off
        }
        if (!HandleBoundary(v, s)) return;
    }
}

int mixLevelInUse = -1;  // -1: not chosen yet
const MixKernels* mixKernels = nullptr;
FinalStage finalStage = nullptr;

int DetectMixLevel() {
#if MIX_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return MIX_AVX2;
    if (__builtin_cpu_supports("sse4.1")) return MIX_SSE41;
    if (__builtin_cpu_supports("sse2")) return MIX_SSE2;
#endif
    return MIX_SCALAR;
}

void UseMixLevel(int level) {
    const MixKernels* kernels = nullptr;
    FinalStage stage = nullptr;
#if MIX_X86
    if (level >= MIX_SSE2) stage = FinalStageSse2;
    if (level >= MIX_SSE41) {
        kernels = &sse41Kernels;
        stage = FinalStageSse41;
    }
    if (level >= MIX_AVX2) {
        kernels = &avx2Kernels;
        stage = FinalStageAvx2;
    }
#endif
    __atomic_store_n(&mixKernels, kernels, __ATOMIC_RELAXED);
    __atomic_store_n(&finalStage, stage, __ATOMIC_RELAXED);
    __atomic_store_n(&mixLevelInUse, level, __ATOMIC_RELEASE);
}

void ChooseMixLevel() {
    if (__atomic_load_n(&mixLevelInUse, __ATOMIC_ACQUIRE) < 0) UseMixLevel(SupportedMixLevel());
}

}  // namespace

// Asked afresh each time (a few cpuid instructions, and rarely): a guarded
// local static would pull the C++ runtime's exception support into the programs.
int SupportedMixLevel() { return DetectMixLevel(); }

int MixLevel() {
    ChooseMixLevel();
    return __atomic_load_n(&mixLevelInUse, __ATOMIC_RELAXED);
}

void CapMixLevel(int level) {
    int supported = SupportedMixLevel();
    UseMixLevel(level < MIX_SCALAR ? MIX_SCALAR : (level > supported ? supported : level));
}

const MixKernels* ActiveMixKernels() {
    ChooseMixLevel();
    return __atomic_load_n(&mixKernels, __ATOMIC_RELAXED);
}

FinalStage ActiveFinalStage() {
    ChooseMixLevel();
    return __atomic_load_n(&finalStage, __ATOMIC_RELAXED);
}

// Mixes frameCount (>= 1) frames of every voice into mixBuffer from frame
// destinationFrame on, summing (wrapping on 32-bit overflow), and advances
// the voices. Rendering thread only.
void MixVoices(uint32_t destinationFrame, uint32_t frameCount) {
    Song& song = musicPlayer.song;
    if (!song.voices) return;
    uint32_t voiceCount = 2 * song.channelCount;
    const MixKernels* kernels = ActiveMixKernels();
    for (uint32_t i = 0; i < voiceCount; ++i) {
        MixVoice(kernels, &song.voices[i], i, destinationFrame, frameCount);
    }
}
