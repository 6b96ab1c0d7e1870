// The 128-bit lanes of the final stage: the SSE2 operations lanes.h needs
// for it, shared by level_sse2.cpp and level_sse41.cpp (which adds the
// frame loops' operations), and the block's levels that the AVX2 stage ends
// with too.
#ifndef ORVALIS_MUSIC_VECTOR128_H
#define ORVALIS_MUSIC_VECTOR128_H

#include <emmintrin.h>

#include "lanes.h"

namespace {

// The block's levels as the final stage returns them, from four lanes of
// sums: two of left magnitudes, then two of right ones (as the packs leave them).
inline uint32_t BlockLevels128(__m128i sums) {
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xB1));
    uint32_t leftSum = uint32_t(_mm_cvtsi128_si32(sums));
    uint32_t rightSum = uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    return (leftSum / MIX_FRAMES) * 65536u + rightSum / MIX_FRAMES;
}

// The byte order that takes four left samples then four right ones to
// left, right pairs (SSSE3's byte shuffle; the SSE2 stage unpacks instead).
inline __m128i SideBySide() { return _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15); }

struct Lanes128 {
    typedef __m128i V;
    static const uint32_t FRAMES = 4;  // 32-bit lanes, also frames a step of the frame loops
    static V Set1(int32_t v) { return _mm_set1_epi32(v); }
    static V Set1x16(int16_t v) { return _mm_set1_epi16(v); }
    static V Zero() { return _mm_setzero_si128(); }
    static V Load(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }
    static void Store(void* at, V v) { _mm_storeu_si128(static_cast<__m128i*>(at), v); }
    static V Add(V a, V b) { return _mm_add_epi32(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi32(a, b); }
    // Truncated quotients by 255 of 0 <= a < 2^31 (lanes.h).
    static V Quotient255(V a) { return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(a), _mm_set1_ps(QUOTIENT_FACTOR))); }
    static V And(V a, V b) { return _mm_and_si128(a, b); }
    static V Or(V a, V b) { return _mm_or_si128(a, b); }
    static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
    static V MulLo16(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V MulHiU16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V Madd16(V a, V b) { return _mm_madd_epi16(a, b); }
    template <int N> static V Slli16(V v) { return _mm_slli_epi16(v, N); }
    template <int N> static V Srli16(V v) { return _mm_srli_epi16(v, N); }
    template <int N> static V Srli32(V v) { return _mm_srli_epi32(v, N); }
    template <int N> static V Slli32(V v) { return _mm_slli_epi32(v, N); }
    template <int N> static V Srai32(V v) { return _mm_srai_epi32(v, N); }
    static uint32_t BlockLevels(V sums) { return BlockLevels128(sums); }
};

}  // namespace

#endif
