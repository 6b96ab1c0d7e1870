// Mixer: plans each voice's segments and sums them into the block's 32-bit
// mix with the frame loops of the level in use; it resamples with linear
// interpolation and ramps volumes over 128 frames.
//
// Positions and steps are 32.32 numbers (integer frames in the high word).
// Each segment is planned first (frames to the boundary, to the ramp's end,
// to the end of the call, at most one division), so the frame loops test
// only their count. The loops themselves are the levels' (level_*.cpp).
#include <string.h>

#include "engine.h"
#include "int_math.h"
#include "mix_levels.h"
#include "xm_format.h"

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

// Volumes inside this range keep every product of the vector kernels'
// split law within 32 bits.
const int64_t KERNEL_VOLUME_LIMIT = 32768;

inline bool KernelVolume(int64_t v) { return v >= -KERNEL_VOLUME_LIMIT && v <= KERNEL_VOLUME_LIMIT; }

// One segment of m frames through the level's kernels: the whole kernel for
// settled whole volumes, the settled kernel for other settled volumes of 0 ..
// 32768, the ramp kernel for ramps within 0 .. 32768, the law kernel for
// volumes it can hold, the portable loops for any others (which read frames,
// where the kernels may read pairs). Advances position and volumes.
template <bool Backward>
void MixSegment(const MixKernels* kernels, const int16_t* data, const int16_t* frames, uint64_t& position,
                uint64_t step, uint32_t* out, uint32_t m, int32_t& left, int32_t& right, int32_t incLeft,
                int32_t incRight) {
    // (As unsigned, a negative volume lies beyond the limit too.)
    if ((incLeft | incRight) == 0 && uint32_t(left) <= uint32_t(KERNEL_VOLUME_LIMIT) &&
        uint32_t(right) <= uint32_t(KERNEL_VOLUME_LIMIT)) {
        MixKernel kernel = ((left | right) & 127) == 0 ? kernels->whole[Backward] : kernels->settled[Backward];
        kernel(data, position, step, out, m, left, right, 0, 0);
        position = Backward ? position - step * m : position + step * m;
        return;
    }
    // Volumes move linearly, so their ends bound them.
    int64_t lastLeft = int64_t(left) + int64_t(incLeft) * (m - 1);
    int64_t lastRight = int64_t(right) + int64_t(incRight) * (m - 1);
    if (KernelVolume(left) && KernelVolume(right) && KernelVolume(lastLeft) && KernelVolume(lastRight)) {
        bool nonnegative = left >= 0 && right >= 0 && lastLeft >= 0 && lastRight >= 0;
        (nonnegative ? kernels->ramp : kernels->law)[Backward](data, position, step, out, m, left, right, incLeft,
                                                               incRight);
        position = Backward ? position - step * m : position + step * m;
        left = int32_t(uint32_t(left) + uint32_t(incLeft) * m);
        right = int32_t(uint32_t(right) + uint32_t(incRight) * m);
        return;
    }
    MixAnyVolume(Backward, frames, position, step, out, m, left, right, incLeft, incRight);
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
    if (s->loopLength == 0 || (s->loopType != XM_LOOP_FORWARD && s->loopType != XM_LOOP_PING_PONG)) {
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


// The copy's frames as pairs, up to the last one a window reads.
void MakePairs(LoopCopy* c) {
    for (uint32_t i = 0; i + 1 < c->frames + SAMPLE_GUARD_FRAMES; ++i)
        c->pairs[i] = uint32_t(uint16_t(c->data[i])) | uint32_t(uint16_t(c->data[i + 1])) << 16;
    c->hasPairs = 1;
}

// The copy for a voice in slot inside the forward loop of s, made anew when
// the slot holds another loop (or was forgotten), with pairs when the level
// reads them; null when the loop is too long or its guard frame is not its
// first frame. The guard is looked at only when a copy is made: the frames
// never change, so a copy of the same loop passed it.
const LoopCopy* CopyOfLoop(Song& song, uint32_t slot, const Sample* s, bool pairs) {
    uint32_t length = s->loopLength;
    const int16_t* source = s->data + s->loopStart;
    if (slot >= song.copySlots || length > COPY_MAX_LOOP) return nullptr;
    LoopCopy* c = &song.loopCopies[slot];
    if (c->source == source && c->loopLength == length) {
        if (pairs && !c->hasPairs) MakePairs(c);
        return c;
    }
    if (source[length] != source[0]) return nullptr;
    c->source = source;
    c->loopLength = length;
    c->frames = length * (COPY_MIN_FRAMES / length + 2);
    for (uint32_t at = 0; at < c->frames + SAMPLE_GUARD_FRAMES; at += length) {
        uint32_t part = c->frames + SAMPLE_GUARD_FRAMES - at;
        memcpy(c->data + at, source, 2 * (part < length ? part : length));
    }
    c->hasPairs = 0;
    if (pairs) MakePairs(c);
    return c;
}

// Starts the ramp toward new targets (or notes that there is none). The
// ramp lasts 128 frames at 48000 Hz (2.67 ms), as long at any other rate
// (MixState::rampFrames, 0 for 128).
inline void UpdateRamp(Voice* v, uint32_t rampFrames) {
    uint32_t key = (uint32_t(v->targetLeft) << 16) + uint32_t(v->targetRight);
    if (v->rampKey == (key | RAMP_KEY_SETTLED)) return;  // as the last look found
    if (v->rampLeft == 0 || v->rampKey != key) {
        v->rampKey = key;
        if (rampFrames == 0 || rampFrames == RAMP_FRAMES) {
            rampFrames = RAMP_FRAMES;
            v->rampIncRight = FloorShift(128 * v->targetRight - v->currentRight, 7);
            v->rampIncLeft = FloorShift(128 * v->targetLeft - v->currentLeft, 7);
        } else {
            int64_t right = 128 * v->targetRight - v->currentRight, left = 128 * v->targetLeft - v->currentLeft;
            v->rampIncRight = FloorDivide(right, rampFrames);
            v->rampIncLeft = FloorDivide(left, rampFrames);
            // What a long ramp leaves short of its target (up to rampFrames
            // - 1) is ramped as at 48000 Hz, which stops within 127 of it.
            if (v->rampIncRight == 0 && v->rampIncLeft == 0 && rampFrames > RAMP_FRAMES) {
                rampFrames = RAMP_FRAMES;
                v->rampIncRight = FloorShift(right, 7);
                v->rampIncLeft = FloorShift(left, 7);
            }
        }
        v->rampLeft = (v->rampIncRight != 0 || v->rampIncLeft != 0) ? uint16_t(rampFrames) : 0;
        if (v->rampLeft == 0) v->rampKey = key | RAMP_KEY_SETTLED;
    }
}

inline bool SilentSettled(const Voice* v) {
    return v->currentLeft == 0 && v->currentRight == 0 && v->rampLeft == 0;
}

// Where one pass of MixVoice reads and how far it may go.
struct Segment {
    const int16_t* data;      // the sample's frames, or the loop copy's
    const LoopCopy* copy;     // non-null: positions are the copy's (frame 0 = loopStart)
    const MixKernels* kernels; // the level's, or its pair kernels on the copy's pairs
    const int16_t* source;    // what the kernels read: data, or the copy's pairs
    uint64_t position;
    uint64_t step;
    uint64_t distance;        // to the boundary, in 32.32 frames
    bool rampLooked;          // the plan looked at the ramp already (inside a loop)
};

// A voice moving forward inside its sample's forward loop.
inline bool InsideForwardLoop(const Voice* v, const Sample* s) {
    return v->direction == 0 && s->loopType == XM_LOOP_FORWARD && s->loopLength != 0 &&
           v->samplePos >= s->loopStart && v->samplePos < s->loopStart + s->loopLength;
}

// The voice's step, held inside the mixer's limits (and kept so).
inline uint64_t MixStep(Voice* v) {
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
    return step;
}

// Plans the voice's next segment: the boundary it runs toward, its step
// (held inside the mixer's range) and, inside a short forward loop while
// audible, the loop's copy (with pairs when wanted). False when the voice
// lies past its boundary (silent, left untouched).
bool PlanSegment(SongState& state, const MixLevelRecord* level, Voice* v, const Sample* s, uint32_t slot,
                 Segment* g) {
    g->position = Position(v);
    bool inLoop = false;
    if (v->direction == 0) {
        uint32_t end = s->loopStart + s->loopLength;
        uint64_t boundary = uint64_t(end > v->samplePos ? end : s->length) << 32;
        if (g->position > boundary) return false;
        g->distance = boundary - g->position;
        inLoop = InsideForwardLoop(v, s);
    } else {
        uint64_t boundary = uint64_t(s->loopStart) << 32;
        if (g->position < boundary) return false;
        g->distance = g->position - boundary;
    }

    uint64_t step = MixStep(v);
    g->step = step;

    // Inside a short forward loop and audible: from the loop's copy, in
    // its coordinates (frame 0 = loopStart). The boundary is then the
    // copy's end; the turns of the loop are taken off after the segment.
    // (Inside the loop a frame or more is always left, so the ramp is
    // looked at here as on the way below.)
    g->data = s->data;
    g->copy = nullptr;
    g->kernels = level->kernels;
    g->rampLooked = inLoop;
    if (inLoop) {
        UpdateRamp(v, state.mixState.rampFrames);
        if (!SilentSettled(v)) g->copy = CopyOfLoop(state.song, slot, s, level->pairKernels != nullptr);
        if (g->copy) {
            g->data = g->copy->data;
            g->position -= uint64_t(s->loopStart) << 32;
            g->distance = (uint64_t(g->copy->frames) << 32) - g->position;
        }
    }
    g->source = g->data;
    if (g->copy && level->pairKernels && step <= (uint64_t(1) << 32)) {
        g->kernels = level->pairKernels;
        g->source = reinterpret_cast<const int16_t*>(g->copy->pairs);
    }
    return true;
}

// Frames before the boundary is reached or passed. Divided exactly: the
// same division on values cut by 5 bits can plan a frame or two beyond the
// boundary, and a ping-pong run back to a loop start of 0 would then read
// before the sample's data. A boundary out of reach in this call (n steps
// fall short of it) needs no division: n + 1 then.
uint64_t FramesToBoundary(const Segment& g, uint32_t n) {
    uint64_t reach;
    if (!__builtin_mul_overflow(uint64_t(n), g.step, &reach) && reach < g.distance) return uint64_t(n) + 1;
    return g.distance / g.step + (g.distance % g.step != 0);
}

// A silent, settled voice: every contribution is 0, only the position moves,
// by m frames, or by all n of the call inside a forward loop (then true: the
// call is done for the voice).
bool SkipSilent(Voice* v, const Sample* s, Segment* g, uint32_t m, uint32_t n) {
    if (s->loopType == XM_LOOP_FORWARD && s->loopLength != 0 && v->direction == 0 &&
        v->samplePos < s->loopStart + s->loopLength && SkipForwardLoop(v, s, g->position, g->step, n)) {
        return true;
    }
    g->position = v->direction == 0 ? g->position + g->step * m : g->position - g->step * m;
    return false;
}

// A ramp of `ramp` frames that ends inside the segment's m, into volumes
// that then stay (no new ramp follows, the voice sounds, and they and the
// ramp's lie in 0..32768): the ramp and the frames after it in one kernel
// call, the voice left as the two calls would leave it. False, and nothing
// done, for anything else.
template <bool Backward>
bool MixRampThenSettled(const MixKernels* kernels, Voice* v, Segment& g, uint32_t* out, uint32_t ramp, uint32_t m,
                        uint32_t rampFrames) {
    const int32_t left = v->currentLeft, right = v->currentRight;
    const int32_t incLeft = v->rampIncLeft, incRight = v->rampIncRight;
    int64_t lastLeft = int64_t(left) + int64_t(incLeft) * (ramp - 1);
    int64_t lastRight = int64_t(right) + int64_t(incRight) * (ramp - 1);
    if (left < 0 || right < 0 || lastLeft < 0 || lastRight < 0 || !KernelVolume(left) || !KernelVolume(right) ||
        !KernelVolume(lastLeft) || !KernelVolume(lastRight))
        return false;
    Voice after = *v;  // as the ramp leaves it, and the look for the next
    after.currentLeft = int32_t(uint32_t(left) + uint32_t(incLeft) * ramp);
    after.currentRight = int32_t(uint32_t(right) + uint32_t(incRight) * ramp);
    after.rampLeft = 0;
    after.rampIncLeft = 0;
    after.rampIncRight = 0;
    UpdateRamp(&after, rampFrames);
    if (after.rampLeft != 0 || SilentSettled(&after) || uint32_t(after.currentLeft) > uint32_t(KERNEL_VOLUME_LIMIT) ||
        uint32_t(after.currentRight) > uint32_t(KERNEL_VOLUME_LIMIT))
        return false;
    bool settled = ((after.currentLeft | after.currentRight) & 127) != 0;
    kernels->rampThen[Backward][settled](g.source, g.position, g.step, out, m, left, right, incLeft, incRight, ramp);
    g.position = Backward ? g.position - g.step * m : g.position + g.step * m;
    v->currentLeft = after.currentLeft;
    v->currentRight = after.currentRight;
    v->rampLeft = 0;
    v->rampIncLeft = 0;
    v->rampIncRight = 0;
    v->rampKey = after.rampKey;
    return true;
}

// Mixes n frames of one voice (in slot) into mix frames d onward, with the
// kernels of the level in use (its pair kernels, if any, for loop copies).
// A channel's old voice (not the one its notes go to) that has faded out is
// ended: its targets stay 0, so it never sounds again, and the voice switch
// overwrites all of it before it plays anew. Its audible frames are added to
// audible.
void MixVoice(SongState& state, const MixLevelRecord* level, Voice* v, uint32_t slot, uint32_t d, uint32_t n,
              bool old, uint64_t& audible) {
    uint32_t* mix = reinterpret_cast<uint32_t*>(state.mixBuffer);
    const uint32_t rampFrames = state.mixState.rampFrames;
    // A silent, settled voice inside a forward loop whose targets are 0 as
    // well (no ramp will wake it) only moves on through its loop: what the
    // planning below comes to for it, without planning a segment.
    if (!old && SilentSettled(v) && v->targetLeft == 0 && v->targetRight == 0 && InsideForwardLoop(v, v->sample)) {
        UpdateRamp(v, rampFrames);  // noted as settled, as a plan would
        if (SkipForwardLoop(v, v->sample, Position(v), MixStep(v), n)) return;
    }
    while (n > 0) {
        const Sample* s = v->sample;
        if (!s) return;
        Segment g;
        if (!PlanSegment(state, level, v, s, slot, &g)) return;
        uint64_t k = FramesToBoundary(g, n);
        bool replan = false;
        if (k > 0 && !g.rampLooked) UpdateRamp(v, rampFrames);
        while (k > 0) {
            bool reached = k <= n;
            uint32_t planned = reached ? uint32_t(k) : n;
            uint32_t m = planned;
            if (v->rampLeft != 0 && v->rampLeft < m) m = v->rampLeft;

            if (SilentSettled(v)) {
                if (old) {
                    EndVoice(v);
                    return;
                }
                if (SkipSilent(v, s, &g, m, n)) return;
            } else {
                // A ramp ending inside the segment and the settled rest go
                // in one call where they can (then m is all that was planned).
                if (m < planned &&
                    (v->direction == 0
                         ? MixRampThenSettled<false>(g.kernels, v, g, mix + d, m, planned, rampFrames)
                         : MixRampThenSettled<true>(g.kernels, v, g, mix + d, m, planned, rampFrames)))
                    m = planned;
                else if (v->direction == 0)
                    MixSegment<false>(g.kernels, g.source, g.data, g.position, g.step, mix + d, m,
                                      v->currentLeft, v->currentRight, v->rampIncLeft, v->rampIncRight);
                else
                    MixSegment<true>(g.kernels, g.source, g.data, g.position, g.step, mix + d, m, v->currentLeft,
                                     v->currentRight, v->rampIncLeft, v->rampIncRight);
                audible += m;
            }
            if (g.copy) {
                // Back in the sample's coordinates, whole turns taken off.
                uint32_t frame = s->loopStart + uint32_t(g.position >> 32) % s->loopLength;
                g.position = (uint64_t(frame) << 32) | uint32_t(g.position);
            }
            SetPosition(v, g.position);
            d += m;
            n -= m;

            if (v->rampLeft != 0) {
                v->rampLeft = uint16_t(v->rampLeft - m);
                if (v->rampLeft == 0) {
                    v->rampIncRight = 0;
                    v->rampIncLeft = 0;
                }
                if (m < planned) {
                    // The ramp ended first. Planned anew, the rest would
                    // find this boundary, step and data again (the copy
                    // from its first turn on), so it goes on from here;
                    // a voice fallen silent is planned anew (it reads no
                    // copy).
                    UpdateRamp(v, rampFrames);
                    if (SilentSettled(v)) {
                        replan = true;
                        break;
                    }
                    if (g.copy) {
                        g.position -= uint64_t(s->loopStart) << 32;
                        g.distance = (uint64_t(g.copy->frames) << 32) - g.position;
                    } else {
                        g.distance -= uint64_t(m) * g.step;
                    }
                    k = FramesToBoundary(g, n);
                    continue;
                }
            }
            if (!reached) return;
            replan = g.copy != nullptr;  // the copy's end: the turns are already taken off
            break;
        }
        if (replan) continue;
        if (!HandleBoundary(v, s)) return;
    }
}

}  // namespace

void ForgetLoopCopies(Song& song) {
    for (uint32_t i = 0; i < song.copySlots; ++i) song.loopCopies[i].source = nullptr;
}

// Mixes frameCount (>= 1) frames of every voice into mixBuffer from frame
// destinationFrame on, summing (wrapping on 32-bit overflow), and advances
// the voices. Rendering thread only.
void MixVoices(SongState& state, uint32_t destinationFrame, uint32_t frameCount) {
    Song& song = state.song;
    if (!song.voices) return;
    uint32_t voiceCount = 2 * song.channelCount;
    const MixLevelRecord* level = SongMixLevel(state);
    Voice* voices = song.voices;  // held here: the mixer's stores cannot move them
    const Channel* channels = song.channels;
    uint64_t audible = 0;
    uint64_t* marks = song.soundingVoices;
    for (uint32_t word = 0; 64 * word < voiceCount; ++word) {
        uint64_t bits = marks[word];
        if (voiceCount - 64 * word < 64) bits &= (uint64_t(1) << (voiceCount - 64 * word)) - 1;
        while (bits != 0) {
            uint32_t i = 64 * word + uint32_t(__builtin_ctzll(bits));
            bits &= bits - 1;
            Voice* v = voices + i;
            if (v->sample)
                MixVoice(state, level, v, i, destinationFrame, frameCount, channels[i >> 1].voice != v, audible);
            if (!v->sample) marks[word] &= ~(uint64_t(1) << (i & 63));
        }
    }
    state.mixState.audibleVoiceFrames += audible;
}
