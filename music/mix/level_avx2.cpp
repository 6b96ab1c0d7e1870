// Frame loops and final stage with AVX2, eight frames (sixteen mix values) a
// step. Within a group the frames sit in the lane order 0 1 4 5 | 2 3 6 7:
// one shuffle of the two 64-bit position vectors then gives every frame's
// index, and the low and high unpacks of the left and right contributions
// give the mix values in memory order without moves across the halves.
// For steps up to 2 each frame's pair (s0, s1) is picked by permutes from
// two 32-byte windows of the sample (at the group's lowest index and one
// after), blended by the parity of the frame's offset; larger steps gather.
// The last group of fewer than eight frames uses masked gathers and stores.
#include "engine.h"
#include "kernel_table.h"

#if MIX_X86
#include <immintrin.h>

#include "vector128.h"

namespace {

inline __m256i Indices(__m256i pa, __m256i pb) {
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(pa), _mm256_castsi256_ps(pb), 0xDD));
}

inline __m256i WindowPairsAt(const int16_t* data, __m256i offset, uint32_t base) {
    __m256i half = _mm256_srli_epi32(offset, 1);
    __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + base));
    __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + base + 1));
    __m256 a = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(even, half));
    __m256 b = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(odd, half));
    return _mm256_castps_si256(_mm256_blendv_ps(a, b, _mm256_castsi256_ps(_mm256_slli_epi32(offset, 31))));
}

inline __m256i WindowPairs(const int16_t* data, __m256i idx, uint32_t base) {
    return WindowPairsAt(data, _mm256_sub_epi32(idx, _mm256_set1_epi32(int32_t(base))), base);
}

// Forward, the group's lowest index is its first frame's, lane 0: taken from
// the vector, no scalar position to keep.
inline __m256i ForwardWindowPairs(const int16_t* data, __m256i idx) {
    uint32_t base = uint32_t(_mm256_cvtsi256_si32(idx));
    return WindowPairsAt(data, _mm256_sub_epi32(idx, _mm256_broadcastd_epi32(_mm256_castsi256_si128(idx))), base);
}

// x = 64 s0 + floor((s1 - s0) floor(frac / 2) / 2^25); pa holds frames 0..3, pb 4..7.
inline __m256i Interpolate(__m256i pairs, __m256i pa, __m256i pb) {
    __m256i d = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x0080FF80));  // 128 (s1 - s0)
    __m256i x = _mm256_madd_epi16(pairs, _mm256_set1_epi32(64));          // 64 s0
    __m256i ta = _mm256_mul_epi32(_mm256_unpacklo_epi32(d, d), _mm256_srli_epi32(pa, 1));
    __m256i tb = _mm256_mul_epi32(_mm256_unpackhi_epi32(d, d), _mm256_srli_epi32(pb, 1));
    return _mm256_add_epi32(x, Indices(ta, tb));
}

// The volume law split at v = 128 h + l, as in the SSE4.1 loops.
inline __m256i Law(__m256i x, __m256i v) {
    __m256i h = _mm256_srai_epi32(v, 7);
    __m256i l = _mm256_and_si256(v, _mm256_set1_epi32(127));
    __m256i neg = _mm256_srli_epi32(_mm256_xor_si256(x, v), 31);
    __m256i part =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(x, l), 6), neg), 1);
    return _mm256_add_epi32(_mm256_mullo_epi32(x, h), part);
}

inline void Add(uint32_t* out, __m256i c) {
    __m256i* at = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), c));
}

inline void AddMasked(uint32_t* out, __m256i c, __m256i mask) {
    int* at = reinterpret_cast<int*>(out);
    _mm256_maskstore_epi32(at, mask, _mm256_add_epi32(_mm256_maskload_epi32(at, mask), c));
}

struct Avx2Loops {
template <bool Backward, bool Whole, bool Window>
static void Mix(const int16_t* data, uint64_t p, uint64_t step, uint32_t* out, uint32_t m, int32_t left,
                int32_t right, int32_t incLeft, int32_t incRight) {
    const uint64_t s1 = Backward ? 0 - step : step;
    __m256i pa = _mm256_set_epi64x(int64_t(p + 3 * s1), int64_t(p + 2 * s1), int64_t(p + s1), int64_t(p));
    __m256i pb = _mm256_add_epi64(pa, _mm256_set1_epi64x(int64_t(4 * s1)));
    const __m256i advance = _mm256_set1_epi64x(int64_t(8 * s1));
    const __m256i frame = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    __m256i vl, vr, dl, dr;
    if (Whole) {
        vl = _mm256_set1_epi32(left >> 7);
        vr = _mm256_set1_epi32(right >> 7);
        dl = dr = _mm256_setzero_si256();
    } else {
        vl = _mm256_add_epi32(_mm256_set1_epi32(left), _mm256_mullo_epi32(frame, _mm256_set1_epi32(incLeft)));
        vr = _mm256_add_epi32(_mm256_set1_epi32(right), _mm256_mullo_epi32(frame, _mm256_set1_epi32(incRight)));
        dl = _mm256_set1_epi32(int32_t(8 * uint32_t(incLeft)));
        dr = _mm256_set1_epi32(int32_t(8 * uint32_t(incRight)));
    }
    uint64_t q = p;  // position of the group's first frame
    const int* words = reinterpret_cast<const int*>(data);
    uint32_t n = m;
#pragma GCC unroll 2
    for (; n >= 8; n -= 8) {
        __m256i idx = Indices(pa, pb);
        __m256i pairs = !Window   ? _mm256_i32gather_epi32(words, idx, 2)
                        : Backward ? WindowPairs(data, idx, uint32_t((q + 7 * s1) >> 32))
                                   : ForwardWindowPairs(data, idx);
        __m256i x = Interpolate(pairs, pa, pb);
        __m256i cl = Whole ? _mm256_mullo_epi32(x, vl) : Law(x, vl);
        __m256i cr = Whole ? _mm256_mullo_epi32(x, vr) : Law(x, vr);
        Add(out, _mm256_unpacklo_epi32(cl, cr));
        Add(out + 8, _mm256_unpackhi_epi32(cl, cr));
        out += 16;
        q += 8 * s1;
        pa = _mm256_add_epi64(pa, advance);
        pb = _mm256_add_epi64(pb, advance);
        vl = _mm256_add_epi32(vl, dl);
        vr = _mm256_add_epi32(vr, dr);
    }
    if (n == 0) return;
    const __m256i count = _mm256_set1_epi32(int32_t(n));
    __m256i live = _mm256_cmpgt_epi32(count, frame);
    __m256i idx = Indices(pa, pb);
    __m256i pairs = !Window   ? _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), words, idx, live, 2)
                    : Backward ? WindowPairs(data, idx, uint32_t((q + (n - 1) * s1) >> 32))
                               : ForwardWindowPairs(data, idx);
    __m256i x = Interpolate(pairs, pa, pb);
    __m256i cl = Whole ? _mm256_mullo_epi32(x, vl) : Law(x, vl);
    __m256i cr = Whole ? _mm256_mullo_epi32(x, vr) : Law(x, vr);
    AddMasked(out, _mm256_unpacklo_epi32(cl, cr), _mm256_cmpgt_epi32(count, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)));
    AddMasked(out + 8, _mm256_unpackhi_epi32(cl, cr),
              _mm256_cmpgt_epi32(count, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7)));
}

};

// floor((|s| + 8160) / 16320) for eight values. The odd lanes' quotients sit
// in the high words of their products shifted by 13: one blend joins them to
// the even lanes'.
inline __m256i Quotients(__m256i s) {
    const __m256i bias = _mm256_broadcastsi128_si256(QuotientBias());
    const __m256i reciprocal = _mm256_broadcastsi128_si256(QuotientReciprocal());
    __m256i n = _mm256_add_epi32(_mm256_abs_epi32(s), bias);  // |-2^31| stays 2^31 as unsigned
    __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, reciprocal), 45);
    __m256i high = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), reciprocal), 13);
    return _mm256_blend_epi32(even, high, 0xAA);
}

// The SSE4.1 final stage at twice the width; the packs interleave the halves,
// one permute puts the samples back in order (the level sums need no order).
struct Avx2Stage {
    template <bool FullVolume>
    static uint32_t Run(int32_t* mix, uint8_t* destination, uint32_t masterVolume) {
        const __m256i volume = _mm256_set1_epi16(int16_t(uint16_t(masterVolume)));
        const __m256i low16 = _mm256_set1_epi32(0xFFFF);
        __m256i left = _mm256_setzero_si256();
        __m256i right = _mm256_setzero_si256();
        for (uint32_t i = 0; i < 2 * MIX_FRAMES; i += 16) {
            __m256i* at = reinterpret_cast<__m256i*>(mix + i);
            __m256i a = _mm256_loadu_si256(at);
            __m256i b = _mm256_loadu_si256(at + 1);
            _mm256_storeu_si256(at, _mm256_setzero_si256());
            _mm256_storeu_si256(at + 1, _mm256_setzero_si256());
            __m256i v = _mm256_packs_epi32(Quotients(a), Quotients(b));
            if (!FullVolume) {
                __m256i low = _mm256_mullo_epi16(v, volume);
                __m256i high = _mm256_mulhi_epu16(v, volume);
                v = _mm256_or_si256(_mm256_slli_epi16(high, 1), _mm256_srli_epi16(low, 15));
            }
            // The sign from the values packed with saturation, as in the SSE4.1 stage.
            __m256i out = _mm256_permute4x64_epi64(_mm256_sign_epi16(v, _mm256_packs_epi32(a, b)), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 2 * i), out);
            left = _mm256_add_epi32(left, _mm256_and_si256(v, low16));
            right = _mm256_add_epi32(right, _mm256_srli_epi32(v, 16));
        }
        // The halves' sums, then the 128-bit stages' reduction.
        __m128i l = _mm_add_epi32(_mm256_castsi256_si128(left), _mm256_extracti128_si256(left, 1));
        __m128i r = _mm_add_epi32(_mm256_castsi256_si128(right), _mm256_extracti128_si256(right, 1));
        _mm256_zeroupper();
        return BlockLevels(l, r);
    }
};

constexpr MixKernels avx2Kernels = KernelsOf<Avx2Loops>();

}  // namespace

extern const MixLevelRecord avx2Level = {MIX_AVX2, "AVX2", &avx2Kernels, FinalStageOf<Avx2Stage>};

#endif
