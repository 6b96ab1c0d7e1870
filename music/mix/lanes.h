// The vector levels' frame loops and final stage written once over the width
// of their registers. A Lanes class gives one width's operations (V its
// vector of 32-bit lanes, FRAMES frames a step, the few steps that differ);
// level_sse41.cpp instantiates these templates at 128 bits, level_avx2.cpp at
// 256, level_sse2.cpp its final stage at 128. Each level file compiles them
// for its own instruction set; internal linkage keeps the copies apart.
//
// The frame loops. Each frame's pair (s0, s1) is one 32-bit word. The
// interpolation term is the high word of a signed 32 x 32 -> 64 product
// (128 (s1 - s0) times frac / 2), so it is exact; the volume law is split so
// that every product stays within 32 bits. The lanes hold a group's frames in
// order, so the left and the right contributions are added to their planes
// of the mix as they are. A last group of fewer than FRAMES frames is mixed
// whole and stored by its live frames only.
#ifndef ORVALIS_MUSIC_LANES_H
#define ORVALIS_MUSIC_LANES_H

#include "engine.h"
#include "mix_kernel.h"

namespace {

// The rounded division of the final stage, floor((n + 8160) / 16320) for
// every 32-bit magnitude n, is floor(floor((n + 8160) / 64) / 255), and the
// quotient by 255 a product with the float nearest 1/255 (a little above
// it), truncated: a multiply where a division costs several times its
// cycles. For every dividend of 0 .. 2^25 + 127 (all that arise) it gives
// floor(d / 255) or, above 32767, a quotient the saturating pack clamps
// anyway, in every rounding mode (checked over all of them; the final stage
// test checks every mix value at each level). The truncation never depends
// on the mode.
const int32_t QUOTIENT_BIAS = 8160;
const float QUOTIENT_FACTOR = 1.0f / 255.0f;

// The dividend of each lane's quotient by 255. |-2^31| stays 2^31 as
// unsigned, and the shift is a logical one.
template <class L>
inline typename L::V Dividends(typename L::V n) {
    return L::template Srli32<6>(L::Add(n, L::Set1(QUOTIENT_BIAS)));
}

// floor((|s| + 8160) / 16320) for each lane.
template <class L>
inline typename L::V Quotients(typename L::V s) {
    return L::Quotient255(Dividends<L>(L::Abs(s)));
}

// 16-bit magnitudes q under the master volume: (q x volume) >> 15 from the
// high and low halves of the 16-bit product. At full volume (32768) that is
// q itself.
template <class L, bool FullVolume>
inline typename L::V ApplyMasterVolume(typename L::V q, typename L::V volume) {
    if (FullVolume) return q;
    typename L::V low = L::MulLo16(q, volume);
    typename L::V high = L::MulHiU16(q, volume);
    return L::Or(L::template Slli16<1>(high), L::template Srli16<15>(low));
}

// The final stage, FRAMES frames a step: a holds their left values, b their
// right ones. Signs gives the level's two steps: Magnitudes(a, b) the rounded
// quotients of |a| and |b| packed with saturation (the clamp to 32767; each
// 128-bit lane holds four of a, then four of b), Signed(v, a, b) the samples
// in memory order (left, right interleaved) with the mix values' signs put
// back. The level sums: each 32-bit lane of v holds two magnitudes of one
// side, which one multiply-add by 1 sums (a lane's sums stay far below
// 2^31); BlockLevels gets each lane's sum.
template <class L, class Signs, bool FullVolume>
uint32_t FinalStageLoop(int32_t* mix, uint8_t* destination, uint32_t masterVolume) {
    typedef typename L::V V;
    const V volume = L::Set1x16(int16_t(uint16_t(masterVolume)));
    const V ones = L::Set1x16(1);
    V sums = L::Zero();
#pragma GCC unroll 2
    for (uint32_t i = 0; i < MIX_FRAMES; i += L::FRAMES) {
        int32_t* at = mix + i;
        V a = L::Load(at);
        V b = L::Load(at + MIX_PLANE);
        L::Store(at, L::Zero());
        L::Store(at + MIX_PLANE, L::Zero());
        V v = ApplyMasterVolume<L, FullVolume>(Signs::Magnitudes(a, b), volume);
        L::Store(destination + 4 * i, Signs::Signed(v, a, b));
        sums = L::Add(sums, L::Madd16(v, ones));
    }
    return L::BlockLevels(sums);
}

// The stage in the form FinalStageOf (kernel_table.h) takes.
template <class L, class Signs>
struct StageOf {
    template <bool FullVolume>
    static uint32_t Run(int32_t* mix, uint8_t* destination, uint32_t masterVolume) {
        return FinalStageLoop<L, Signs, FullVolume>(mix, destination, masterVolume);
    }
};

// x = 64 s0 + floor((s1 - s0) floor(frac / 2) / 2^25); pa holds the 32.32
// positions of the group's first half of frames, pb of the second.
template <class L>
inline typename L::V Interpolate(typename L::V pairs, typename L::V pa, typename L::V pb) {
    typedef typename L::V V;
    V d = L::Madd16(pairs, L::Set1(0x0080FF80));  // 128 (s1 - s0)
    V x = L::Madd16(pairs, L::Set1(64));          // 64 s0
    V ta = L::MulEpi32(L::UnpackLo32(d, d), L::template Srli32<1>(pa));
    V tb = L::MulEpi32(L::UnpackHi32(d, d), L::template Srli32<1>(pb));
    return L::Add(x, L::OddWords(ta, tb));
}

// The volume law for v = 128 h + l (0 <= l < 128): p = x v splits into
// 128 x h + x l, so the contribution is x h + floor((floor(x l / 64) + neg) / 2),
// neg = 1 when p < 0; where x or v is 0 the sign bit of x ^ v changes nothing.
template <class L>
inline typename L::V Law(typename L::V x, typename L::V v) {
    typedef typename L::V V;
    V h = L::template Srai32<7>(v);
    V l = L::And(v, L::Set1(127));
    V neg = L::template Srli32<31>(L::Xor(x, v));
    V part = L::template Srai32<1>(L::Add(L::template Srai32<6>(L::MulLo(x, l)), neg));
    return L::Add(L::MulLo(x, h), part);
}

// The law for a settled v = 128 h + l in 0..32768, h and l given: p < 0 only
// where x < 0, and the law's two roundings are one, x h + floor((x l + 64
// [x < 0]) / 128), bias holding the 64s (|x l| < 2^28).
template <class L>
inline typename L::V SettledLaw(typename L::V x, typename L::V h, typename L::V l, typename L::V bias) {
    return L::Add(L::MulLo(x, h), L::template Srai32<7>(L::Add(L::MulLo(x, l), bias)));
}

// One side's contributions of the group at volume v (whole and settled
// kernels: v's h, settled ones with its l in low): whole volumes are a plain
// multiply; ramps between volumes of 0..32768 split each frame's v as the
// settled kernels do.
template <class L, int Kind>
inline typename L::V Contributions(typename L::V x, typename L::V v, typename L::V low, typename L::V bias) {
    if (Kind == KERNEL_WHOLE) return L::MulLo(x, v);
    if (Kind == KERNEL_SETTLED) return SettledLaw<L>(x, v, low, bias);
    if (Kind == KERNEL_RAMP) return SettledLaw<L>(x, L::template Srai32<7>(v), L::And(v, L::Set1(127)), bias);
    return Law<L>(x, v);
}

// The bias of SettledLaw: 64 where x < 0.
template <class L, int Kind>
inline typename L::V SettledBias(typename L::V x) {
    if (Kind != KERNEL_SETTLED && Kind != KERNEL_RAMP) return x;
    return L::And(L::template Srai32<31>(x), L::Set1(64));
}

// Where a frame loop stands: the positions of the group's frames (pa, pb),
// the 32.32 position of its first (q) and the mix it adds to. L::Pairs<
// Backward, Window, Tail>(data, idx, last, first, live) fetches the pairs of
// the frames at indices idx: windows of the sample for steps up to 2, else
// single loads; last and first are the 32.32 positions of the group's last
// and first frame, live the lanes of the frames mixed.
// The walk's steps are inlined into each loop whole, so that its fields live
// in registers.
#define GROUP_STEP inline __attribute__((always_inline))

template <class L, bool Backward>
struct GroupWalk {
    typedef typename L::V V;
    V pa, pb, advance, frame;  // frame: the lane of each frame's position
    uint64_t q, s1;
    uint32_t* out;

    GROUP_STEP GroupWalk(uint64_t p, uint64_t step, uint32_t* mix) : q(p), s1(Backward ? 0 - step : step), out(mix) {
        L::StartPositions(p, s1, &pa, &pb);
        advance = L::Set1x64(int64_t(L::FRAMES * s1));
        frame = L::FrameOrder();
    }

    GROUP_STEP void Next() {
        out += L::FRAMES;
        q += L::FRAMES * s1;
        pa = L::Add64(pa, advance);
        pb = L::Add64(pb, advance);
    }

    // One group at volumes vl and vr (whole and settled kernels: their h,
    // settled ones with their l in dl and dr); a tail group mixes its first n
    // frames only.
    template <int Kind, bool Window, bool Tail>
    GROUP_STEP void Mix(const int16_t* data, V vl, V vr, V dl, V dr, uint32_t n) {
        V live = Tail ? L::Greater(L::Set1(int32_t(n)), frame) : L::Set1(-1);
        V idx = L::OddWords(pa, pb);
        V pairs = L::template Pairs<Backward, Window, Tail>(data, idx, q + ((Tail ? n : L::FRAMES) - 1) * s1, q, live);
        V x = Interpolate<L>(pairs, pa, pb);
        V bias = SettledBias<L, Kind>(x);
        V cl = Contributions<L, Kind>(x, vl, dl, bias);
        V cr = Contributions<L, Kind>(x, vr, dr, bias);
        if (Tail) {
            L::AddLive(out, cl, n);
            L::AddLive(out + MIX_PLANE, cr, n);
        } else {
            L::AddTo(out, cl);
            L::AddTo(out + MIX_PLANE, cr);
        }
    }

    // n frames from here at the kind's volumes: whole groups, then a tail.
    template <int Kind, bool Window>
    GROUP_STEP void Run(const int16_t* data, uint32_t n, int32_t left, int32_t right, int32_t incLeft,
                        int32_t incRight) {
        V vl, vr, dl, dr;
        if (Kind == KERNEL_WHOLE || Kind == KERNEL_SETTLED) {
            vl = L::Set1(left >> 7);
            vr = L::Set1(right >> 7);
            dl = L::Set1(left & 127);
            dr = L::Set1(right & 127);
        } else {
            vl = L::Add(L::Set1(left), L::MulLo(frame, L::Set1(incLeft)));
            vr = L::Add(L::Set1(right), L::MulLo(frame, L::Set1(incRight)));
            dl = L::Set1(int32_t(L::FRAMES * uint32_t(incLeft)));
            dr = L::Set1(int32_t(L::FRAMES * uint32_t(incRight)));
        }
#pragma GCC unroll 2
        for (; n >= L::FRAMES; n -= L::FRAMES) {
            Mix<Kind, Window, false>(data, vl, vr, dl, dr, 0);
            Next();
            if (Kind == KERNEL_RAMP || Kind == KERNEL_LAW) {
                vl = L::Add(vl, dl);
                vr = L::Add(vr, dr);
            }
        }
        if (n != 0) Mix<Kind, Window, true>(data, vl, vr, dl, dr, n);
    }
};

// The frame loop of the kernel contract (mix_kernel.h).
template <class L, bool Backward, int Kind, bool Window>
void MixGroups(const int16_t* data, uint64_t p, uint64_t step, uint32_t* out, uint32_t m, int32_t left,
               int32_t right, int32_t incLeft, int32_t incRight) {
    GroupWalk<L, Backward> walk(p, step, out);
    walk.template Run<Kind, Window>(data, m, left, right, incLeft, incRight);
}

// A ramp-then kernel (mix_kernel.h): the ramp's whole groups, the group it
// ends in (its lanes past the ramp held at the end volumes, which the ramp's
// law gives as the others' would), then the rest, one walk throughout.
template <class L, bool Backward, int Rest, bool Window>
void MixRampGroups(const int16_t* data, uint64_t p, uint64_t step, uint32_t* out, uint32_t m, int32_t left,
                   int32_t right, int32_t incLeft, int32_t incRight, uint32_t ramp) {
    typedef typename L::V V;
    GroupWalk<L, Backward> walk(p, step, out);
    const uint32_t whole = ramp - ramp % L::FRAMES;
    walk.template Run<KERNEL_RAMP, Window>(data, whole, left, right, incLeft, incRight);
    const int32_t endLeft = int32_t(uint32_t(left) + uint32_t(incLeft) * ramp);
    const int32_t endRight = int32_t(uint32_t(right) + uint32_t(incRight) * ramp);
    uint32_t n = m - whole;
    if (uint32_t r = ramp - whole) {
        V held = L::MulLo(L::Min(walk.frame, L::Set1(int32_t(r))), L::Set1(incLeft));
        V vl = L::Add(L::Set1(int32_t(uint32_t(endLeft) - r * uint32_t(incLeft))), held);
        held = L::MulLo(L::Min(walk.frame, L::Set1(int32_t(r))), L::Set1(incRight));
        V vr = L::Add(L::Set1(int32_t(uint32_t(endRight) - r * uint32_t(incRight))), held);
        if (n < L::FRAMES) {
            walk.template Mix<KERNEL_RAMP, Window, true>(data, vl, vr, vl, vr, n);
            return;
        }
        walk.template Mix<KERNEL_RAMP, Window, false>(data, vl, vr, vl, vr, 0);
        walk.Next();
        n -= L::FRAMES;
    }
    if (n != 0) walk.template Run<Rest, Window>(data, n, endLeft, endRight, 0, 0);
}

template <class L>
struct LoopsOf {
    template <bool Backward, int Kind, bool Window>
    static void Mix(const int16_t* data, uint64_t p, uint64_t step, uint32_t* out, uint32_t m, int32_t left,
                    int32_t right, int32_t incLeft, int32_t incRight) {
        MixGroups<L, Backward, Kind, Window>(data, p, step, out, m, left, right, incLeft, incRight);
    }
    template <bool Backward, int Rest, bool Window>
    static void MixRampThen(const int16_t* data, uint64_t p, uint64_t step, uint32_t* out, uint32_t m, int32_t left,
                            int32_t right, int32_t incLeft, int32_t incRight, uint32_t ramp) {
        MixRampGroups<L, Backward, Rest, Window>(data, p, step, out, m, left, right, incLeft, incRight, ramp);
    }
};

#undef GROUP_STEP

}  // namespace

#endif
