// Frame loops with SSE4.1, four frames a step. Each frame's pair (s0, s1) is
// one 32-bit word; for steps up to 2 the four words come from one 16-byte
// window of the sample by a byte shuffle, else from four loads. The
// interpolation term is the high word of a signed 32 x 32 -> 64 product
// (128 (s1 - s0) times frac / 2), so it is exact. A last group of fewer than
// four frames is mixed whole and stored by its live frames only. The final
// stage of this level is here too.
#include <string.h>

#include "engine.h"
#include "kernel_table.h"

#if MIX_X86
#include <smmintrin.h>

#include "vector128.h"

namespace {

inline __m128i Word(const int16_t* at) {
    int32_t w;
    memcpy(&w, at, sizeof(w));
    return _mm_cvtsi32_si128(w);
}

// The pairs of four frames at offsets 0..7 from base: bytes 2o .. 2o + 3 of
// the window.
inline __m128i WindowPairs(const int16_t* data, __m128i offset, uint32_t base) {
    const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
    const __m128i bytes = _mm_set1_epi32(0x03020100);
    __m128i control = _mm_add_epi8(_mm_shuffle_epi8(_mm_add_epi32(offset, offset), spread), bytes);
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base));
    return _mm_shuffle_epi8(w, control);
}

// Forward, the group's lowest index is its first frame's, lane 0.
inline __m128i ForwardWindowPairs(const int16_t* data, __m128i idx) {
    uint32_t base = uint32_t(_mm_cvtsi128_si32(idx));
    return WindowPairs(data, _mm_sub_epi32(idx, _mm_shuffle_epi32(idx, 0)), base);
}

// The pairs of the four frames whose indices are idx; base is the lowest
// index of the frames mixed (window) or a frame that may be read (else:
// lanes outside live are read at base instead).
inline __m128i Pairs(const int16_t* data, __m128i idx, uint32_t base, bool window, __m128i live) {
    if (window) return WindowPairs(data, _mm_sub_epi32(idx, _mm_set1_epi32(int32_t(base))), base);
    idx = _mm_blendv_epi8(_mm_set1_epi32(int32_t(base)), idx, live);
    __m128i w = Word(data + uint32_t(_mm_cvtsi128_si32(idx)));
    w = _mm_insert_epi32(w, _mm_cvtsi128_si32(Word(data + uint32_t(_mm_extract_epi32(idx, 1)))), 1);
    w = _mm_insert_epi32(w, _mm_cvtsi128_si32(Word(data + uint32_t(_mm_extract_epi32(idx, 2)))), 2);
    w = _mm_insert_epi32(w, _mm_cvtsi128_si32(Word(data + uint32_t(_mm_extract_epi32(idx, 3)))), 3);
    return w;
}

// x = 64 s0 + floor((s1 - s0) floor(frac / 2) / 2^25) for frames 0, 1 (pa) and 2, 3 (pb).
inline __m128i Interpolate(__m128i pairs, __m128i pa, __m128i pb) {
    __m128i d = _mm_madd_epi16(pairs, _mm_set1_epi32(0x0080FF80));  // 128 (s1 - s0)
    __m128i x = _mm_madd_epi16(pairs, _mm_set1_epi32(64));          // 64 s0
    __m128i ta = _mm_mul_epi32(_mm_unpacklo_epi32(d, d), _mm_srli_epi32(pa, 1));
    __m128i tb = _mm_mul_epi32(_mm_unpackhi_epi32(d, d), _mm_srli_epi32(pb, 1));
    __m128i t = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(ta), _mm_castsi128_ps(tb), 0xDD));
    return _mm_add_epi32(x, t);
}

// The volume law for v = 128 h + l (0 <= l < 128): p = x v splits into
// 128 x h + x l, so the contribution is x h + floor((floor(x l / 64) + neg) / 2),
// neg = 1 when p < 0; where x or v is 0 the sign bit of x ^ v changes nothing.
inline __m128i Law(__m128i x, __m128i v) {
    __m128i h = _mm_srai_epi32(v, 7);
    __m128i l = _mm_and_si128(v, _mm_set1_epi32(127));
    __m128i neg = _mm_srli_epi32(_mm_xor_si128(x, v), 31);
    __m128i part = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(_mm_mullo_epi32(x, l), 6), neg), 1);
    return _mm_add_epi32(_mm_mullo_epi32(x, h), part);
}

inline void Add(uint32_t* out, __m128i c) {
    __m128i* at = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), c));
}

inline void AddOne(uint32_t* out, __m128i c) {
    __m128i* at = reinterpret_cast<__m128i*>(out);
    _mm_storel_epi64(at, _mm_add_epi32(_mm_loadl_epi64(at), c));
}

struct Sse41Loops {
template <bool Backward, bool Whole, bool Window>
static void Mix(const int16_t* data, uint64_t p, uint64_t step, uint32_t* out, uint32_t m, int32_t left,
                int32_t right, int32_t incLeft, int32_t incRight) {
    const uint64_t s1 = Backward ? 0 - step : step;
    __m128i pa = _mm_set_epi64x(int64_t(p + s1), int64_t(p));
    __m128i pb = _mm_set_epi64x(int64_t(p + 3 * s1), int64_t(p + 2 * s1));
    const __m128i advance = _mm_set1_epi64x(int64_t(4 * s1));
    const __m128i frame = _mm_setr_epi32(0, 1, 2, 3);
    __m128i vl, vr, dl, dr;
    if (Whole) {
        vl = _mm_set1_epi32(left >> 7);
        vr = _mm_set1_epi32(right >> 7);
        dl = dr = _mm_setzero_si128();
    } else {
        vl = _mm_add_epi32(_mm_set1_epi32(left), _mm_mullo_epi32(frame, _mm_set1_epi32(incLeft)));
        vr = _mm_add_epi32(_mm_set1_epi32(right), _mm_mullo_epi32(frame, _mm_set1_epi32(incRight)));
        dl = _mm_set1_epi32(int32_t(4 * uint32_t(incLeft)));
        dr = _mm_set1_epi32(int32_t(4 * uint32_t(incRight)));
    }
    const __m128i all = _mm_set1_epi32(-1);
    uint64_t q = p;  // position of the group's first frame
    uint32_t n = m;
#pragma GCC unroll 2
    for (; n >= 4; n -= 4) {
        __m128i idx = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(pa), _mm_castsi128_ps(pb), 0xDD));
        __m128i pairs = Window && !Backward ? ForwardWindowPairs(data, idx)
                                            : Pairs(data, idx, uint32_t((Window ? q + 3 * s1 : q) >> 32), Window, all);
        __m128i x = Interpolate(pairs, pa, pb);
        __m128i cl = Whole ? _mm_mullo_epi32(x, vl) : Law(x, vl);
        __m128i cr = Whole ? _mm_mullo_epi32(x, vr) : Law(x, vr);
        Add(out, _mm_unpacklo_epi32(cl, cr));
        Add(out + 4, _mm_unpackhi_epi32(cl, cr));
        out += 8;
        q += 4 * s1;
        pa = _mm_add_epi64(pa, advance);
        pb = _mm_add_epi64(pb, advance);
        if (!Whole) {
            vl = _mm_add_epi32(vl, dl);
            vr = _mm_add_epi32(vr, dr);
        }
    }
    if (n == 0) return;
    __m128i live = _mm_cmpgt_epi32(_mm_set1_epi32(int32_t(n)), frame);
    __m128i idx = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(pa), _mm_castsi128_ps(pb), 0xDD));
    __m128i pairs = Window && !Backward ? ForwardWindowPairs(data, idx)
                                        : Pairs(data, idx, uint32_t((Window ? q + (n - 1) * s1 : q) >> 32), Window, live);
    __m128i x = Interpolate(pairs, pa, pb);
    __m128i cl = Whole ? _mm_mullo_epi32(x, vl) : Law(x, vl);
    __m128i cr = Whole ? _mm_mullo_epi32(x, vr) : Law(x, vr);
    __m128i lo = _mm_unpacklo_epi32(cl, cr);
    if (n >= 2) Add(out, lo); else AddOne(out, lo);
    if (n == 3) AddOne(out + 4, _mm_unpackhi_epi32(cl, cr));
}

};

// floor((|s| + 8160) / 16320) for four values, as in the SSE2 stage; the
// magnitude and the halves' blend take one instruction each here.
inline __m128i Quotients(__m128i s) {
    __m128i n = _mm_add_epi32(_mm_abs_epi32(s), QuotientBias());  // |-2^31| stays 2^31 as unsigned
    __m128i even = _mm_srli_epi64(_mm_mul_epu32(n, QuotientReciprocal()), 45);
    __m128i high = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), QuotientReciprocal()), 13);
    return _mm_blend_epi16(even, high, 0xCC);
}

// The sign comes back from the mix values packed with saturation, which keeps
// each one's sign and zero: psignw negates, keeps or (where the value was 0,
// and so is the sample) zeroes.
struct Sse41Signs {
    static __m128i Magnitudes(__m128i a, __m128i b) { return _mm_packs_epi32(Quotients(a), Quotients(b)); }
    static __m128i Signed(__m128i v, __m128i a, __m128i b) { return _mm_sign_epi16(v, _mm_packs_epi32(a, b)); }
};

struct Sse41Stage {
    template <bool FullVolume>
    static uint32_t Run(int32_t* mix, uint8_t* destination, uint32_t masterVolume) {
        return FinalStage128<Sse41Signs, FullVolume>(mix, destination, masterVolume);
    }
};

constexpr MixKernels sse41Kernels = KernelsOf<Sse41Loops>();

}  // namespace

extern const MixLevelRecord sse41Level = {MIX_SSE41, "SSE4.1", &sse41Kernels, FinalStageOf<Sse41Stage>};

#endif
