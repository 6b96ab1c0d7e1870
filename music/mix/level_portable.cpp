// The portable level: frame loops and final stage in plain C++, the reference
// every other level matches byte for byte. All rounding is toward minus
// infinity unless said otherwise.
#include <string.h>

#include "engine.h"
#include "kernel_table.h"

#if defined(__GNUC__) && !defined(__clang__)
// GCC pairs the two 32-bit mix additions into vector moves that cost more
// than they save in the frame loop.
#define NO_VECTORIZE __attribute__((optimize("no-tree-vectorize")))
#else
#define NO_VECTORIZE
#endif

namespace {

// ---- Frame loops -------------------------------------------------------------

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

// Sums one frame into out (left; right MIX_PLANE on). Backward moves the position down
// (ping-pong), Ramp adds the increments after the frame, Nonnegative says
// both volumes stay >= 0.
template <bool Backward, bool Ramp, bool Nonnegative>
inline void MixOne(const int16_t* data, uint64_t& p, uint64_t step, uint32_t* out, int32_t& l,
                   int32_t& r, int32_t incLeft, int32_t incRight) {
    int64_t x = Interpolate(data, p);
    if (Nonnegative) {
        int64_t bias = (x >> 63) & 64;
        out[0] += ContributionNonnegative(x, bias, l);
        out[MIX_PLANE] += ContributionNonnegative(x, bias, r);
    } else {
        out[0] += Contribution(x, l);
        out[MIX_PLANE] += Contribution(x, r);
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
        out += 1;
    }
    for (uint32_t* end = out + (m & ~1u); out != end; out += 2) {
        MixOne<Backward, Ramp, Nonnegative>(data, p, step, out, l, r, incLeft, incRight);
        MixOne<Backward, Ramp, Nonnegative>(data, p, step, out + 1, l, r, incLeft, incRight);
    }
    position = p;
    left = l;
    right = r;
}

// Any volumes: the cheaper law where both stay >= 0 (volumes move linearly,
// so their ends bound them).
template <bool Backward>
void MixAny(const int16_t* data, uint64_t& position, uint64_t step, uint32_t* out, uint32_t m, int32_t& left,
            int32_t& right, int32_t incLeft, int32_t incRight) {
    bool ramp = incLeft != 0 || incRight != 0;
    int64_t lastLeft = int64_t(left) + int64_t(incLeft) * (m - 1);
    int64_t lastRight = int64_t(right) + int64_t(incRight) * (m - 1);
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

// Settled volumes that are whole multiples of 128 (every note that faded in
// from 0, every ramp between whole volumes): with v = 128 T the law's
// p = 128 x T gives t = 2 x T and a contribution of exactly x T for either
// sign, so one 32-bit multiply per side does (|x T| < 2^28).
template <bool Backward>
NO_VECTORIZE void MixFramesWhole(const int16_t* data, uint64_t p, uint64_t step, uint32_t* out, uint32_t m,
                                 int32_t left, int32_t right) {
    const int32_t tl = left >> 7, tr = right >> 7;
    uint32_t* end = out + m;
    if (m & 1) {
        int32_t x = int32_t(Interpolate(data, p));
        out[0] += uint32_t(x * tl);
        out[MIX_PLANE] += uint32_t(x * tr);
        p = Backward ? p - step : p + step;
        out += 1;
    }
#pragma GCC unroll 2
    for (; out != end; out += 2) {
        int32_t x0 = int32_t(Interpolate(data, p));
        p = Backward ? p - step : p + step;
        int32_t x1 = int32_t(Interpolate(data, p));
        p = Backward ? p - step : p + step;
        out[0] += uint32_t(x0 * tl);
        out[MIX_PLANE] += uint32_t(x0 * tr);
        out[1] += uint32_t(x1 * tl);
        out[1 + MIX_PLANE] += uint32_t(x1 * tr);
    }
}

// The kernels' form of the loops above (the step needs no switch here).
struct PortableLoops {
    template <bool Backward, int Kind, bool Window>
    static void Mix(const int16_t* data, uint64_t p, uint64_t step, uint32_t* out, uint32_t m, int32_t left,
                    int32_t right, int32_t incLeft, int32_t incRight) {
        if (Kind == KERNEL_WHOLE)
            MixFramesWhole<Backward>(data, p, step, out, m, left, right);
        else
            MixAny<Backward>(data, p, step, out, m, left, right, incLeft, incRight);
    }
    // The ramp, then the rest from where it left the position and volumes.
    template <bool Backward, int Rest, bool Window>
    static void MixRampThen(const int16_t* data, uint64_t p, uint64_t step, uint32_t* out, uint32_t m, int32_t left,
                            int32_t right, int32_t incLeft, int32_t incRight, uint32_t ramp) {
        MixAny<Backward>(data, p, step, out, ramp, left, right, incLeft, incRight);
        Mix<Backward, Rest, Window>(data, p, step, out + ramp, m - ramp, left, right, 0, 0);
    }
};

// ---- Final stage ----------------------------------------------------------------

const uint32_t MIX_UNIT = 16320;  // mix magnitude of one output step (0x3FC0)
// Magnitudes from 32767 x 16320 + 8160 on give 32767: clamped there first,
// the rounded quotient never needs a clamp of its own.
const uint32_t MIX_CEILING = 32767 * MIX_UNIT + MIX_UNIT / 2 - 1;

// One mix value: round half up in magnitude at 16320, clamp to 32767, apply
// the master volume; the sign is restored last, so the output is symmetric
// and never -32768. Returns the magnitude; *out gets the sample. No branches:
// the sign is a mask, the rounding a bias before the division.
// 16320 = 64 x 255 and floor(floor(n / 64) / 255) = floor(n / 16320); the
// quotient by 255 of a < 2^23 is exact in single precision: a / 255 is an
// integer or lies at least 1/255 below the next one, more than half a unit
// in the last place of any float under 2^15, so correct rounding never
// reaches the next integer (nor does any wider evaluation). The 32-bit
// arithmetic (q x volume < 2^31) lets the compiler vectorise the loop.
template <bool FullVolume>
inline uint32_t FinalSample(int32_t s, uint32_t masterVolume, int16_t* out) {
    uint32_t sign = uint32_t(s >> 31);
    uint32_t m = (uint32_t(s) ^ sign) - sign;
    m = m < MIX_CEILING ? m : MIX_CEILING;
    int32_t a = int32_t((m + MIX_UNIT / 2) >> 6);
    uint32_t q = uint32_t(int32_t(float(a) / 255.0f));
    uint32_t v = FullVolume ? q : (q * masterVolume) >> 15;
    *out = int16_t(uint16_t((v ^ sign) - sign));
    return v;
}

struct PortableStage {
    template <bool FullVolume>
    static uint32_t Run(int32_t* mix, uint8_t* destination, uint32_t masterVolume) {
        // Samples in a block of their own, copied out whole (little-endian on both targets).
        int16_t samples[2 * MIX_FRAMES];
        const int32_t* __restrict in = mix;
        int16_t* __restrict out = samples;
        uint32_t leftSum = 0;
        uint32_t rightSum = 0;
        for (uint32_t i = 0; i < MIX_FRAMES; i++) {
            leftSum += FinalSample<FullVolume>(in[i], masterVolume, out + 2 * i);
            rightSum += FinalSample<FullVolume>(in[i + MIX_PLANE], masterVolume, out + 2 * i + 1);
        }
        // cppcheck-suppress uninitvar ; every value was written through out above
        memcpy(destination, samples, sizeof(samples));
        memset(mix, 0, MIX_FRAMES * sizeof(int32_t));
        memset(mix + MIX_PLANE, 0, MIX_FRAMES * sizeof(int32_t));
        return (leftSum / MIX_FRAMES) * 65536u + rightSum / MIX_FRAMES;
    }
};

}  // namespace

void MixAnyVolume(bool backward, const int16_t* data, uint64_t& position, uint64_t step, uint32_t* out,
                  uint32_t m, int32_t& left, int32_t& right, int32_t incLeft, int32_t incRight) {
    if (backward)
        MixAny<true>(data, position, step, out, m, left, right, incLeft, incRight);
    else
        MixAny<false>(data, position, step, out, m, left, right, incLeft, incRight);
}

extern const MixKernels portableKernels = KernelsOf<PortableLoops>();
extern const MixLevelRecord portableLevel = {MIX_SCALAR, "portable", &portableKernels, FinalStageOf<PortableStage>, nullptr};
