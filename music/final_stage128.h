// Pieces the two 128-bit final stages share (mix_sse2.cpp, mix_sse41.cpp).
// Each kernel file includes them and compiles them for its own instruction
// set; their internal linkage keeps one file's copy from standing in for the
// other's.
#ifndef ORVALIS_MUSIC_FINAL_STAGE128_H
#define ORVALIS_MUSIC_FINAL_STAGE128_H

#include <emmintrin.h>

#include "engine.h"

namespace {

// Eight 16-bit magnitudes q under the master volume: (q x volume) >> 15 from
// the high and low halves of the 16-bit product. At full volume (32768) that
// is q itself.
template <bool FullVolume>
inline __m128i ApplyMasterVolume(__m128i q, __m128i volume) {
    if (FullVolume) return q;
    __m128i low = _mm_mullo_epi16(q, volume);
    __m128i high = _mm_mulhi_epu16(q, volume);
    return _mm_or_si128(_mm_slli_epi16(high, 1), _mm_srli_epi16(low, 15));
}

// The level sums: v holds left magnitudes in the low halves of its 32-bit
// lanes, right ones in the high halves.
inline void AddLevels(__m128i v, __m128i* left, __m128i* right) {
    *left = _mm_add_epi32(*left, _mm_and_si128(v, _mm_set1_epi32(0xFFFF)));
    *right = _mm_add_epi32(*right, _mm_srli_epi32(v, 16));
}

// The block's levels as ConvertMix returns them, from the sums.
inline uint32_t BlockLevels(__m128i left, __m128i right) {
    left = _mm_add_epi32(left, _mm_shuffle_epi32(left, 0x4E));
    right = _mm_add_epi32(right, _mm_shuffle_epi32(right, 0x4E));
    left = _mm_add_epi32(left, _mm_shuffle_epi32(left, 0xB1));
    right = _mm_add_epi32(right, _mm_shuffle_epi32(right, 0xB1));
    uint32_t leftSum = uint32_t(_mm_cvtsi128_si32(left));
    uint32_t rightSum = uint32_t(_mm_cvtsi128_si32(right));
    return (leftSum / MIX_FRAMES) * 65536u + rightSum / MIX_FRAMES;
}

}  // namespace

#endif
